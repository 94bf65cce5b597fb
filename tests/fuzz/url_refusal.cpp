// URL refusal: the refused set is exactly what the rule names, and every accepted URL reaches
// the download tool as one argument, byte for byte, after the same options, in every code page
// tried.
#include "app/update_text.h"
#include "fetch/transfer_watch.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>

namespace {

const std::string kOutputPath = "C:\\Program Files\\Game\\server.ini";

// The rule written out once more, byte by byte.
bool HasPrefixIgnoringAsciiCase(std::string_view url, std::string_view prefix)
{
    if (url.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool ShouldRefuse(std::string_view url)
{
    if (url.empty())
        return false;
    if (!HasPrefixIgnoringAsciiCase(url, "http://") && !HasPrefixIgnoringAsciiCase(url, "https://"))
        return true;
    // Last bytes that would take the closing quote along, in some code page.
    unsigned int last = static_cast<unsigned char>(url[url.size() - 1]);
    if (last == 0x5C || (last >= 0x81 && last <= 0xFE))
        return true;
    for (std::size_t i = 0; i < url.size(); ++i) {
        unsigned int byte = static_cast<unsigned char>(url[i]);
        if (byte <= 0x1F || byte == 0x20 || byte == 0x22 || byte == 0x7F)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view url = fuzz::AsText(data, size);
    const bool refused = IsUrlRefused(url);
    FUZZ_REQUIRE(refused == ShouldRefuse(url));
    if (refused)
        return 0;

    const std::string commandLine = DownloadCommandLine(kOutputPath, url, kMaxSettingsBytes, 1);
    for (const fuzz::CodePage& page : fuzz::kCodePages) {
        const std::vector<std::string> args = fuzz::SplitCommandLine(commandLine, page.isLeadByte);
        FUZZ_REQUIRE(args.size() >= 4);
        FUZZ_REQUIRE(args[0] == "curl.exe");
        FUZZ_REQUIRE(args[args.size() - 3] == "-o");
        FUZZ_REQUIRE(args[args.size() - 2] == kOutputPath);
        FUZZ_REQUIRE(args.back() == url);
        // Read by the tool as an address, never as an option.
        FUZZ_REQUIRE(args.back().empty() || args.back()[0] != '-');
    }
    return 0;
}
