// Package names: always the updater's own name with one archive extension, whatever the URL;
// the extension is the one the URL's last part ends in (in any case), else ".zip".
#include "app/update_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>

namespace {

constexpr std::string_view kArchiveExtensions[] = {
    ".zip", ".7z", ".tar", ".tgz", ".tbz", ".tbz2", ".txz", ".gz", ".bz2", ".xz", ".lzma", ".cab",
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

// The extension of the table that `segment` ends in after at least one other byte, or ".zip".
std::string_view ExpectedExtension(std::string_view segment)
{
    const std::string lower = LowerAscii(segment);
    std::string_view found;
    for (std::string_view extension : kArchiveExtensions) {
        if (lower.size() > extension.size() &&
            lower.compare(lower.size() - extension.size(), extension.size(), extension) == 0)
            found = extension.size() > found.size() ? extension : found;
    }
    return found.empty() ? ".zip" : found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view url = fuzz::AsText(data, size);
    const std::string name = ArchiveExtensionOfUrl(url);

    const std::size_t slash = url.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    FUZZ_REQUIRE(name == ExpectedExtension(segment));
    return 0;
}
