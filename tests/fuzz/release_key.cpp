// The P-256 point check: never a coordinate at or beyond the field prime; a point and its
// negation (x, p - y) are on the curve together; and the key text, in either case, is taken
// exactly when it is 128 digits of a point on the curve. (Whether the arithmetic is right is
// for the unit tests' points: random inputs almost never lie on the curve.)
#include "release/release_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <algorithm>
#include <string>

namespace {

constexpr ReleaseDigest kPrime = {
    0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};

bool BelowPrime(const uint8_t* number)
{
    return std::lexicographical_compare(number, number + 32, kPrime.begin(), kPrime.end());
}

// p - number, for 0 < number < p, big-endian.
void Negate(uint8_t* number)
{
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
        int difference = kPrime[i] - number[i] - borrow;
        borrow = difference < 0;
        number[i] = static_cast<uint8_t>(difference + (borrow ? 256 : 0));
    }
}

std::string HexText(const ReleasePair& point, const char* digits)
{
    std::string text;
    for (uint8_t byte : point) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Any text: taken only as 128 digits that spell a point of the curve.
    const std::string_view text = fuzz::AsText(data, size);
    const std::optional<ReleasePair> parsed = ParseReleaseKeyText(text);
    if (parsed) {
        FUZZ_REQUIRE(text.size() == 128);
        FUZZ_REQUIRE(IsP256Point(*parsed));
    }

    if (size < 64)
        return 0;
    ReleasePair point;
    std::copy(data, data + 64, point.begin());
    const bool onCurve = IsP256Point(point);
    if (!BelowPrime(point.data()) || !BelowPrime(point.data() + 32))
        FUZZ_REQUIRE(!onCurve);

    const bool yIsZero =
        std::all_of(point.begin() + 32, point.end(), [](uint8_t b) { return b == 0; });
    if (BelowPrime(point.data()) && BelowPrime(point.data() + 32) && !yIsZero) {
        ReleasePair negated = point;
        Negate(negated.data() + 32);
        FUZZ_REQUIRE(BelowPrime(negated.data() + 32));
        FUZZ_REQUIRE(IsP256Point(negated) == onCurve);
    }

    for (const char* digits : {"0123456789abcdef", "0123456789ABCDEF"}) {
        const std::optional<ReleasePair> read = ParseReleaseKeyText(HexText(point, digits));
        FUZZ_REQUIRE(read.has_value() == onCurve);
        if (read)
            FUZZ_REQUIRE(*read == point);
    }
    return 0;
}
