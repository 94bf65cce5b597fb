// Package names: never one that leaves the program folder, names a stream or a device, breaks
// the quoted path, or lands on anything but an archive name; otherwise exactly the URL's last
// part.
#include "app/update_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>

namespace {

constexpr std::string_view kOwnNames[] = {
    "client.ini", "server.ini", "curl.exe", "7za.exe", "tallowmere.exe", "temp",
};

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

// Whether the file system would take `name` for one of the updater's own files or folders:
// it drops trailing dots and blanks from a name and compares ASCII letters in either case.
bool NamesOwnFile(std::string_view name)
{
    std::size_t kept = name.size();
    while (kept > 0 && (name[kept - 1] == '.' || name[kept - 1] == ' '))
        --kept;
    const std::string lower = LowerAscii(name.substr(0, kept));
    for (std::string_view own : kOwnNames) {
        if (lower == own)
            return true;
    }
    return false;
}

constexpr std::string_view kArchiveExtensions[] = {
    ".zip", ".7z", ".tar", ".tgz", ".tbz", ".tbz2", ".txz", ".gz", ".bz2", ".xz", ".lzma", ".cab",
};

bool IsArchiveName(std::string_view name)
{
    const std::string lower = LowerAscii(name);
    for (std::string_view extension : kArchiveExtensions) {
        if (lower.size() > extension.size() &&
            lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0)
            return true;
    }
    return false;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 before the first dot, blanks dropped.
bool IsDevice(std::string_view name)
{
    std::string stem = LowerAscii(name.substr(0, name.find('.')));
    while (!stem.empty() && stem.back() == ' ')
        stem.pop_back();
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul")
        return true;
    return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

bool Usable(std::string_view name)
{
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return false;
    for (char c : name) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos)
            return false;
    }
    return IsArchiveName(name) && !IsDevice(name) && !NamesOwnFile(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view url = fuzz::AsText(data, size);
    const std::string name = PackageNameFromUrl(url);

    FUZZ_REQUIRE(!name.empty());
    FUZZ_REQUIRE(name != "." && name != "..");
    FUZZ_REQUIRE(name.find('\\') == std::string::npos);
    FUZZ_REQUIRE(name.find(':') == std::string::npos);
    FUZZ_REQUIRE(name.find('"') == std::string::npos);
    FUZZ_REQUIRE(name.find('/') == std::string::npos);
    FUZZ_REQUIRE(!NamesOwnFile(name));
    FUZZ_REQUIRE(IsArchiveName(name));
    FUZZ_REQUIRE(!IsDevice(name));

    // The text after the last '/', when there is one and it is usable; "test.zip" otherwise.
    std::size_t slash = std::string_view::npos;
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] == '/')
            slash = i;
    }
    if (slash != std::string_view::npos && Usable(url.substr(slash + 1)))
        FUZZ_REQUIRE(name == url.substr(slash + 1));
    else
        FUZZ_REQUIRE(name == "test.zip");
    return 0;
}
