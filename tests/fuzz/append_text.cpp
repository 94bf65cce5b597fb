// Text concatenation: both forms give the first operand's bytes followed by the second's, with
// the lengths adding up, and leave their operands as they were; the combined length is
// refused exactly when it would pass 2147483647.
#include "settings/path_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstring>
#include <stdexcept>
#include <string>

namespace {

uint64_t ReadUint64(std::string_view bytes, std::size_t offset)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        unsigned char byte = offset + i < bytes.size() ? static_cast<unsigned char>(bytes[offset + i]) : 0;
        value |= static_cast<uint64_t>(byte) << (8 * i);
    }
    return value;
}

// Two lengths from the input, raw or moved near the limit so that both sides of it are met.
void CheckCombinedLength(unsigned char mode, std::string_view bytes)
{
    uint64_t first = ReadUint64(bytes, 0);
    uint64_t second = ReadUint64(bytes, 8);
    switch (mode % 4) {
    case 0:
        break;
    case 1:
        first &= 0xFFFFFFFFu;
        second &= 0xFFFFFFFFu;
        break;
    case 2:
        first = INT32_MAX - (first & 0xFFFF);
        second &= 0x1FFFF;
        break;
    default:
        first &= 0xFFFF;
        second = UINT64_MAX - (second & 0xFFFF);
        break;
    }
    const unsigned __int128 sum = static_cast<unsigned __int128>(first) + second;
    const bool fits = sum <= static_cast<unsigned __int128>(INT32_MAX);
    bool refused = false;
    int length = -1;
    try {
        length = CombinedTextLength(static_cast<std::size_t>(first), static_cast<std::size_t>(second));
    } catch (const std::invalid_argument&) {
        refused = true;
    }
    FUZZ_REQUIRE(refused == !fits);
    if (fits)
        FUZZ_REQUIRE(static_cast<unsigned __int128>(length) == sum);
}

}  // namespace

// The first byte places the split between the two texts and picks how the lengths of the
// combined-length check are drawn from the rest.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view rest = fuzz::AsText(data + 1, size - 1);
    const std::size_t split = rest.empty() ? 0 : data[0] % (rest.size() + 1);
    const std::string first(rest.substr(0, split));
    const std::string second(rest.substr(split));
    const std::string firstBefore = first;
    const std::string secondBefore = second;

    // The C string form reads the second operand up to its NUL.
    const std::size_t cLength = std::strlen(second.c_str());
    const std::string withCString = AppendText(first, second.c_str());
    FUZZ_REQUIRE(withCString.size() == first.size() + cLength);
    FUZZ_REQUIRE(std::memcmp(withCString.data(), first.data(), first.size()) == 0);
    FUZZ_REQUIRE(std::memcmp(withCString.data() + first.size(), second.data(), cLength) == 0);
    FUZZ_REQUIRE(withCString.c_str()[withCString.size()] == '\0');

    const std::string withNull = AppendText(first, static_cast<const char*>(nullptr));
    FUZZ_REQUIRE(withNull == first);
    const std::string withEmpty = AppendText(first, "");
    FUZZ_REQUIRE(withEmpty == first);

    // The text form goes by the lengths, embedded NULs included.
    const std::string joined = AppendText(first, second);
    FUZZ_REQUIRE(joined.size() == first.size() + second.size());
    FUZZ_REQUIRE(std::memcmp(joined.data(), first.data(), first.size()) == 0);
    FUZZ_REQUIRE(std::memcmp(joined.data() + first.size(), second.data(), second.size()) == 0);
    FUZZ_REQUIRE(AppendText(std::string(), second) == second);
    FUZZ_REQUIRE(AppendText(AppendText(first, second), first) ==
                 AppendText(first, AppendText(second, first)));

    FUZZ_REQUIRE(first == firstBefore);
    FUZZ_REQUIRE(second == secondBefore);

    CheckCombinedLength(data[0] >> 4, rest);
    return 0;
}
