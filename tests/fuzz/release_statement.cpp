// The release statement's strict readings agree with a second reading that goes the other way
// (a text is taken exactly when printing its number gives the text back), and an accepted
// statement's signed text is its four lines in canonical form, which read back to the same
// statement.
#include "release/release_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// An empty text passes, so callers check for emptiness or length themselves.
bool OnlyBytes(std::string_view text, std::string_view allowed)
{
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

std::optional<int32_t> ReferenceVersion(std::string_view text)
{
    // The one accepted text that does not print back: it reads as 0, which prints as "0", so the
    // round trip below would refuse it.
    if (text == "-0")
        return 0;
    // Eleven characters hold the longest value, "-2147483648", and keep strtoll far from overflow.
    // One leading minus is skipped; a lone "-" gets past here, but reads as 0 and fails the round
    // trip.
    if (text.empty() || text.size() > 11 || !OnlyBytes(text.substr(text[0] == '-'), "0123456789"))
        return std::nullopt;
    const long long value = std::strtoll(std::string(text).c_str(), nullptr, 10);
    // Printing back refuses spare zeros: "007" reads as 7, which prints as "7".
    if (value < INT32_MIN || value > INT32_MAX || std::to_string(value) != text)
        return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<uint64_t> ReferenceLength(std::string_view text)
{
    // 2^53 is 9007199254740992, sixteen digits, so longer texts can only be too large or
    // zero-padded.
    if (text.empty() || text.size() > 16 || !OnlyBytes(text, "0123456789"))
        return std::nullopt;
    const unsigned long long value = std::strtoull(std::string(text).c_str(), nullptr, 10);
    if (value < 1 || value > (1ull << 53) || std::to_string(value) != text)
        return std::nullopt;
    return value;
}

bool IsHexText(std::string_view text, std::size_t digits)
{
    return text.size() == digits && OnlyBytes(text, "0123456789abcdefABCDEF");
}

std::string Lower(std::string_view text)
{
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + ('a' - 'A'));
    }
    return lower;
}

// The value after "name=" on line `index` of `text`.
std::string_view LineValue(std::string_view text, int index, std::string_view name)
{
    for (int i = 0; i < index; ++i)
        text.remove_prefix(text.find('\n') + 1);
    text = text.substr(0, text.find('\n'));
    // Also guarantees that the substr below starts within the line. The result is a view into the
    // caller's text, which must outlive it.
    FUZZ_REQUIRE(text.substr(0, name.size() + 1) == std::string(name) + "=");
    return text.substr(name.size() + 1);
}

}  // namespace

// Four fields split at the first three NUL bytes: ver, length, sha256, signature.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    std::string_view rest = fuzz::AsText(data, size);
    std::vector<std::string_view> fields;
    // With fewer than three NULs the remaining fields are empty: "5", NUL, "100" gives "5", "100",
    // "", "". Later NULs stay in the signature field.
    for (int i = 0; i < 3; ++i) {
        const std::size_t nul = rest.find('\0');
        fields.push_back(rest.substr(0, nul));
        rest = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
    }
    fields.push_back(rest);

    const std::optional<int32_t> version = ParseReleaseVersion(fields[0]);
    FUZZ_REQUIRE(version == ReferenceVersion(fields[0]));
    const std::optional<uint64_t> length = ParseReleaseLength(fields[1]);
    FUZZ_REQUIRE(length == ReferenceLength(fields[1]));
    ReleaseDigest digest;
    FUZZ_REQUIRE(ParseHexDigits(fields[2], digest) == IsHexText(fields[2], 64));
    ReleasePair signature;
    FUZZ_REQUIRE(ParseHexDigits(fields[3], signature) == IsHexText(fields[3], 128));

    const std::optional<ReleaseStatement> statement =
        ParseReleaseStatement(fields[0], fields[1], fields[2], fields[3]);
    const bool allRead = version && length && IsHexText(fields[2], 64) && IsHexText(fields[3], 128);
    // A statement is read exactly when all four fields are, so version and length hold values past
    // the return below.
    FUZZ_REQUIRE(statement.has_value() == allRead);
    if (!statement)
        return 0;
    FUZZ_REQUIRE(statement->version == *version && statement->length == *length);
    FUZZ_REQUIRE(statement->sha256 == digest && statement->signature == signature);

    const std::string text = StatementText(*statement);
    // Built from the numbers and lowercased hex, so "-0" is signed as "ver=0" and uppercase digits
    // leave no trace.
    FUZZ_REQUIRE(text == std::string(kStatementHeader) + "ver=" + std::to_string(*version) +
                             "\nlength=" + std::to_string(*length) + "\nsha256=" +
                             Lower(fields[2]) + "\n");
    FUZZ_REQUIRE(OnlyBytes(text, "abcdefghijklmnopqrstuvwxyz0123456789 .,=-\n"));
    // The signature is not part of the signed text, so the original field is passed again.
    const std::optional<ReleaseStatement> again =
        ParseReleaseStatement(LineValue(text, 1, "ver"), LineValue(text, 2, "length"),
                              LineValue(text, 3, "sha256"), fields[3]);
    FUZZ_REQUIRE(again && StatementText(*again) == text && again->sha256 == statement->sha256);
    return 0;
}
