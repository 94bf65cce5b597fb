/*
 * Turns the text fields of release, delta and key handover statements into fixed-size values, and
 * writes such values back as the exact bytes that a signature covers. The signed text is rebuilt
 * from the parsed values, not copied from the input, so a digest given in capitals still yields
 * the same bytes. A key must also satisfy the curve equation, which the small field arithmetic
 * here works out. No signature is verified here: a parsed statement has the right shape and
 * nothing more.
 */
#include "release/release_text.h"

#include <charconv>
#include <system_error>

namespace {

// Decimal digits with no leading zero (but "0" itself).
bool IsCanonicalDigits(std::string_view text)
{
    // The empty case also catches a version of just "-", whose sign ParseReleaseVersion has
    // already taken off.
    if (text.empty() || (text.size() > 1 && text.front() == '0'))
        return false;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// `text` as a whole in `base`; from_chars itself takes no blanks, no '+' and no "0x".
template <typename Number>
std::optional<Number> WholeNumber(std::string_view text, int base = 10)
{
    Number value{};
    const char* end = text.data() + text.size();
    // from_chars reports success after any valid prefix, so "12x" is caught only because `stop`
    // falls short of `end`. A number too large for `Number` comes back as an error.
    const auto [stop, error] = std::from_chars(text.data(), end, value, base);
    if (error != std::errc() || stop != end)
        return std::nullopt;
    return value;
}

void AppendLowerHex(std::string& text, std::span<const uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
}

// P-256 field arithmetic on numbers below 2^256, as eight 32-bit limbs, least significant
// first. Only used to check that a key is a point of the curve, so plainness beats speed.
using Limbs = std::array<uint32_t, 8>;

// Listed from the least significant limb, so the top 32 bits stand last; the same holds for
// kCurveB.
constexpr Limbs kPrime = {0xffffffff, 0xffffffff, 0xffffffff, 0x00000000,
                          0x00000000, 0x00000000, 0x00000001, 0xffffffff};
constexpr Limbs kCurveB = {0x27d2604b, 0x3bce3c3e, 0xcc53b0f6, 0x651d06b0,
                           0x769886bc, 0xb3ebbd55, 0xaa3a93e7, 0x5ac635d8};

Limbs FromBigEndian(std::span<const uint8_t, 32> bytes)
{
    // Byte 0 is the most significant: it goes to limb 7, shifted by 24, while byte 31 goes to limb
    // 0 unshifted.
    Limbs number{};
    for (std::size_t i = 0; i < 32; ++i)
        number[(31 - i) / 4] |= uint32_t{bytes[i]} << (8 * ((31 - i) % 4));
    return number;
}

bool IsBelow(const Limbs& a, const Limbs& b)
{
    // The highest limb that differs decides. Equal numbers give false, so the prime itself does
    // not count as below the prime.
    for (std::size_t i = a.size(); i-- > 0;) {
        if (a[i] != b[i])
            return a[i] < b[i];
    }
    return false;
}

// a += b modulo 2^256; the carry out.
uint32_t AddInPlace(Limbs& a, const Limbs& b)
{
    uint64_t carry = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // At most 2 * (2^32 - 1) + 1, so the 64-bit sum cannot overflow and the carry is 0 or 1.
        const uint64_t sum = uint64_t{a[i]} + b[i] + carry;
        a[i] = static_cast<uint32_t>(sum);
        carry = sum >> 32;
    }
    return static_cast<uint32_t>(carry);
}

// a -= b modulo 2^256; the borrow out.
uint32_t SubtractInPlace(Limbs& a, const Limbs& b)
{
    uint64_t borrow = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const uint64_t difference = uint64_t{a[i]} - b[i] - borrow;
        a[i] = static_cast<uint32_t>(difference);
        // A limb that goes below zero wraps in 64 bits and sets the top bit: 0 - 1 leaves
        // 0xffffffff and a borrow of 1. Without a wrap the difference fits in 32 bits and that bit
        // is clear.
        borrow = difference >> 63;
    }
    return static_cast<uint32_t>(borrow);
}

// Both operands below the prime, and so the results.
Limbs AddMod(Limbs a, const Limbs& b)
{
    // The sum is below twice the prime, so one subtraction is enough. When the addition carried
    // out of 2^256, the subtraction's borrow cancels that carry, which is why its result is
    // ignored.
    if (AddInPlace(a, b) != 0 || !IsBelow(a, kPrime))
        SubtractInPlace(a, kPrime);
    return a;
}

Limbs SubtractMod(Limbs a, const Limbs& b)
{
    // A borrow means a < b and leaves a - b + 2^256; adding the prime wraps past 2^256 to a - b +
    // prime.
    if (SubtractInPlace(a, b) != 0)
        AddInPlace(a, kPrime);
    return a;
}

Limbs MultiplyMod(const Limbs& a, const Limbs& b)
{
    std::array<uint32_t, 16> product{};
    for (std::size_t i = 0; i < a.size(); ++i) {
        uint64_t carry = 0;
        for (std::size_t j = 0; j < b.size(); ++j) {
            // The largest case, (2^32 - 1)^2 + 2 * (2^32 - 1), is exactly 2^64 - 1, so a cell
            // cannot overflow.
            const uint64_t cell = uint64_t{a[i]} * b[j] + product[i + j] + carry;
            product[i + j] = static_cast<uint32_t>(cell);
            carry = cell >> 32;
        }
        // Earlier rows reach no further than index i + 7, so this limb is still zero and can be
        // assigned rather than added to.
        product[i + b.size()] = static_cast<uint32_t>(carry);
    }
    // Long division by the prime, one bit of the product at a time from the top.
    Limbs remainder{};
    for (std::size_t bit = 512; bit-- > 0;) {
        uint32_t carry = (product[bit / 32] >> (bit % 32)) & 1;
        for (uint32_t& limb : remainder) {
            const uint32_t out = limb >> 31;
            limb = (limb << 1) | carry;
            carry = out;
        }
        // The remainder was below the prime before it was doubled and given one more bit, so it is
        // now below twice the prime and one subtraction brings it back. `carry` is its bit 256,
        // which the limbs cannot hold.
        if (carry != 0 || !IsBelow(remainder, kPrime))
            SubtractInPlace(remainder, kPrime);
    }
    return remainder;
}

}  // namespace

std::string LowerHex(std::span<const uint8_t> bytes)
{
    std::string text;
    AppendLowerHex(text, bytes);
    return text;
}

std::optional<int32_t> ParseReleaseVersion(std::string_view text)
{
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-')
        digits.remove_prefix(1);
    if (!IsCanonicalDigits(digits))
        return std::nullopt;
    // The sign is dropped only for the digit check. The whole text is converted, so -2147483648 is
    // read although its digits alone would overflow.
    return WholeNumber<int32_t>(text);
}

std::optional<uint64_t> ParseReleaseLength(std::string_view text)
{
    if (!IsCanonicalDigits(text) || text == "0")
        return std::nullopt;
    const std::optional<uint64_t> length = WholeNumber<uint64_t>(text);
    // 9007199254740992 (2^53) is still taken and 9007199254740993 is not; digits too many for 64
    // bits have already failed in WholeNumber.
    if (!length || *length > kMaxReleaseLength)
        return std::nullopt;
    return length;
}

bool ParseHexDigits(std::string_view text, std::span<uint8_t> bytes)
{
    // With the size settled first, each substr below yields exactly two characters.
    if (text.size() != 2 * bytes.size())
        return false;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Both characters must be consumed, so "0x" fails after its "0". from_chars reads a minus
        // sign only for signed types, so "-1" fails too.
        const std::optional<uint8_t> byte = WholeNumber<uint8_t>(text.substr(2 * i, 2), 16);
        if (!byte)
            return false;
        bytes[i] = *byte;
    }
    return true;
}

std::optional<ReleaseStatement> ParseReleaseStatement(std::string_view version,
                                                      std::string_view length,
                                                      std::string_view sha256,
                                                      std::string_view signature)
{
    ReleaseStatement statement;
    const std::optional<int32_t> parsedVersion = ParseReleaseVersion(version);
    const std::optional<uint64_t> parsedLength = ParseReleaseLength(length);
    if (!parsedVersion || !parsedLength || !ParseHexDigits(sha256, statement.sha256) ||
        !ParseHexDigits(signature, statement.signature))
        return std::nullopt;
    statement.version = *parsedVersion;
    statement.length = *parsedLength;
    return statement;
}

std::optional<DeltaStatement> ParseDeltaStatement(std::string_view base, std::string_view version,
                                                  std::string_view length,
                                                  std::string_view sha256,
                                                  std::string_view signature)
{
    const std::optional<int32_t> parsedBase = ParseReleaseVersion(base);
    // The last four fields go through the release parser. How the base and the target version
    // relate is not checked here.
    std::optional<ReleaseStatement> target =
        ParseReleaseStatement(version, length, sha256, signature);
    if (!parsedBase || !target)
        return std::nullopt;
    return DeltaStatement{*parsedBase, *target};
}

std::optional<KeyHandover> ParseKeyHandover(std::string_view oldKey, std::string_view newKey,
                                            std::string_view signature)
{
    KeyHandover handover;
    if (!ParseHexDigits(oldKey, handover.oldKey) || !ParseHexDigits(newKey, handover.newKey) ||
        !ParseHexDigits(signature, handover.signature))
        return std::nullopt;
    return handover;
}

namespace {

// The lines from "ver=" on, which both kinds of statement sign.
void AppendReleaseLines(std::string& text, const ReleaseStatement& statement)
{
    // Field order, names and line ends are all signed bytes: changing any of them makes existing
    // signatures fail.
    text += "ver=";
    text += std::to_string(statement.version);
    text += "\nlength=";
    text += std::to_string(statement.length);
    text += "\nsha256=";
    AppendLowerHex(text, statement.sha256);
    text += "\n";
}

}  // namespace

std::string StatementText(const ReleaseStatement& statement)
{
    std::string text(kStatementHeader);
    AppendReleaseLines(text, statement);
    return text;
}

std::string ManifestStatementText(const ReleaseStatement& statement)
{
    // A manifest uses the same type as a release, so the compiler cannot tell a mix-up; only the
    // function chosen, and with it the header, separates the two.
    std::string text(kManifestStatementHeader);
    AppendReleaseLines(text, statement);
    return text;
}

std::string StatementText(const DeltaStatement& statement)
{
    std::string text(kDeltaStatementHeader);
    text += "from=";
    text += std::to_string(statement.base);
    text += '\n';
    AppendReleaseLines(text, statement.target);
    return text;
}

std::string StatementText(const KeyHandover& handover)
{
    std::string text(kHandoverStatementHeader);
    text += "old=";
    AppendLowerHex(text, handover.oldKey);
    text += "\nnew=";
    AppendLowerHex(text, handover.newKey);
    text += "\n";
    return text;
}

bool PackageMatchesStatement(const ReleaseStatement& statement, uint64_t bytesRead,
                             const ReleaseDigest& digest)
{
    return bytesRead == statement.length && digest == statement.sha256;
}

bool IsP256Point(const ReleasePair& point)
{
    const std::span<const uint8_t, 64> bytes(point);
    const Limbs x = FromBigEndian(bytes.first<32>());
    const Limbs y = FromBigEndian(bytes.last<32>());
    // The field functions need operands below the prime. This also refuses a second spelling of a
    // coordinate, such as x + prime where that fits in 32 bytes.
    if (!IsBelow(x, kPrime) || !IsBelow(y, kPrime))
        return false;
    const Limbs threeX = AddMod(AddMod(x, x), x);
    const Limbs right = AddMod(SubtractMod(MultiplyMod(MultiplyMod(x, x), x), threeX), kCurveB);
    return MultiplyMod(y, y) == right;
}

std::optional<ReleasePair> ParseReleaseKeyText(std::string_view text)
{
    ReleasePair point;
    // The order matters: `point` has no set contents until ParseHexDigits has succeeded.
    if (!ParseHexDigits(text, point) || !IsP256Point(point))
        return std::nullopt;
    return point;
}
