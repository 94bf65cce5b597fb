// Image name matching: symmetric, reflexive, blind to the case of ASCII letters only, and in
// agreement with a plain comparison of folded bytes; the last component follows the last
// backslash.
#include "process/name_match.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>

namespace {

std::string Fold(std::string_view text)
{
    std::string folded;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        folded += static_cast<char>(byte >= 0x41 && byte <= 0x5A ? byte | 0x20 : byte);
    }
    return folded;
}

std::string UpperAscii(std::string_view text)
{
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - ('a' - 'A'));
    }
    return upper;
}

void CheckLastComponent(std::string_view name)
{
    const std::string_view last = LastNameComponent(name);
    FUZZ_REQUIRE(last.size() <= name.size());
    FUZZ_REQUIRE(name.substr(name.size() - last.size()) == last);
    FUZZ_REQUIRE(last.find('\\') == std::string_view::npos);
    if (last.size() < name.size())
        FUZZ_REQUIRE(name[name.size() - last.size() - 1] == '\\');
    else
        FUZZ_REQUIRE(name.find('\\') == std::string_view::npos);
}

}  // namespace

// The input is two names separated by the first NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::AsText(data, size);
    const std::size_t nul = input.find('\0');
    const std::string_view first = input.substr(0, nul);
    const std::string_view second =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    const bool match = ImageNamesMatch(first, second);
    FUZZ_REQUIRE(match == ImageNamesMatch(second, first));
    FUZZ_REQUIRE(match == (Fold(first) == Fold(second)));
    FUZZ_REQUIRE(ImageNamesMatch(first, first));
    FUZZ_REQUIRE(ImageNamesMatch(first, UpperAscii(first)));
    FUZZ_REQUIRE(ImageNamesMatch(Fold(first), first));

    CheckLastComponent(first);
    CheckLastComponent(second);
    const std::string_view firstLast = LastNameComponent(first);
    const std::string_view secondLast = LastNameComponent(second);
    FUZZ_REQUIRE(ImageNamesMatch(firstLast, secondLast) ==
                 ImageNamesMatch(secondLast, firstLast));
    return 0;
}
