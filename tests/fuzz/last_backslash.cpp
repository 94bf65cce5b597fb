// The last-backslash search in a code page's characters: the result is -1 or a 0x5C byte that
// is no double-byte character's second byte, with no such byte after it before the first NUL;
// the folder of a path is the prefix through that byte.
#include "settings/path_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>

namespace {

// Whether the byte at `index` is the second byte of a double-byte character, found by looking
// back instead of stepping forward: the byte before a run of lead-byte values cannot be a lead
// byte, so a character starts right after it, and the run pairs up from there.
bool IsSecondByte(std::string_view path, std::size_t index, LeadByteTest isLeadByte)
{
    std::size_t leads = 0;
    while (leads < index && isLeadByte(static_cast<unsigned char>(path[index - 1 - leads])))
        ++leads;
    return leads % 2 == 1;
}

}  // namespace

// The first byte picks the code page; the rest is the path.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const fuzz::CodePage& page = fuzz::CodePageFor(data[0]);
    const std::string_view path = fuzz::AsText(data + 1, size - 1);

    const int found = FindLastBackslash(path, page.isLeadByte);

    const std::size_t nul = path.find('\0');
    const std::size_t searched = nul == std::string_view::npos ? path.size() : nul;
    int expected = -1;
    for (std::size_t i = 0; i < searched; ++i) {
        if (path[i] == '\\' && !IsSecondByte(path, i, page.isLeadByte))
            expected = static_cast<int>(i);
    }
    FUZZ_REQUIRE(found == expected);
    if (found >= 0) {
        FUZZ_REQUIRE(static_cast<std::size_t>(found) < searched);
        FUZZ_REQUIRE(path[static_cast<std::size_t>(found)] == '\\');
    }
    if (page.isLeadByte == &fuzz::NoLeadBytes) {
        const std::size_t plain = path.substr(0, searched).rfind('\\');
        FUZZ_REQUIRE(found == (plain == std::string_view::npos ? -1 : static_cast<int>(plain)));
    }

    const std::string folder = FolderOfPath(path, page.isLeadByte);
    FUZZ_REQUIRE(folder.size() == static_cast<std::size_t>(found + 1));
    FUZZ_REQUIRE(path.substr(0, folder.size()) == folder);
    FUZZ_REQUIRE(folder.empty() || folder.back() == '\\');
    // The folder of a folder is itself.
    FUZZ_REQUIRE(FolderOfPath(folder, page.isLeadByte) == folder);
    return 0;
}
