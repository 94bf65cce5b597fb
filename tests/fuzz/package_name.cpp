// Package names: never one that leaves the program folder, names a stream, breaks the quoted
// path, or lands on one of the updater's own files; otherwise exactly the URL's last part.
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

bool Usable(std::string_view name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        if (c == '\\' || c == ':' || c == '"')
            return false;
    }
    return !NamesOwnFile(name);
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
