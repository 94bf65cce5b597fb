// The signed release statement and its key: the strict readings, the exact signed bytes, the
// verification with Windows' own cryptography (also of a release that openssl signed), and the
// locked package file whose bytes the statement names.
#include "platform/locked_file.h"
#include "platform/profile.h"
#include "tests/support/legacy_signature.h"
#include "release/release_check.h"
#include "release/release_text.h"
#include "tests/support/files.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

// Pins down how texts from a server become statements and keys, and which of them verify. The
// statement tests share one path: parse the hex and decimal fields, rebuild the text that was
// signed, sign it at run time with a test key, then alter one field, key or signature at a time
// and expect a refusal. The chain tests link such signed handovers together and follow them from a
// starting key. The file tests write packages into a temporary folder, hold them open, hash them
// and try to disturb them. Small helpers convert between hex and bytes, so that expected values
// can be written and compared as text.
std::string Hex(std::span<const uint8_t> bytes)
{
    return LowerHex(bytes);
}

// A text that does not parse marks the test as failed but does not stop it, because EXPECT_TRUE
// goes on where ASSERT_TRUE would return. The caller then works on with a pair that began as
// zeros, so the later failures follow from this first one.
ReleasePair PairFromHex(const std::string& hex)
{
    ReleasePair pair{};
    EXPECT_TRUE(ParseHexDigits(hex, pair)) << hex;
    return pair;
}

// Only a to f change, so an x or a g in a deliberately bad text would survive. Applied to both
// sides of a comparison it makes the case of hex digits irrelevant; applied to an input it shows
// that capitals are accepted.
std::string Upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'f')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The SHA-256 of the 460 byte fixture package release-7.zip. The parsing tests borrow it as a
// well-formed digest, and the fixture test compares it with the digest of the file itself.
const std::string kDigestHex = "d25458eee30999aba465f6db8b9c6ee6eea75b25a66d729b97462770678b2645";

// Canonical means one spelling for a number: no plus, no leading zero, no blanks, no exponent. The
// one exception is -0, which is taken and gives the same version as 0.
TEST(ReleaseVersionTest, ReadsOnlyCanonicalSigned32BitDecimals)
{
    struct Case {
        std::string text;
        std::optional<int32_t> version;
    };
    // The limits come in pairs with their neighbours: 2147483647 is read and 2147483648 is not,
    // and likewise -2147483648 and -2147483649. The text with a NUL inside is built with an
    // explicit length of 2, since a plain literal would end at the NUL and become the valid text
    // 1.
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"7", 7},
        {"10", 10},
        {"-1", -1},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"--1", std::nullopt},
        {"+1", std::nullopt},
        {"01", std::nullopt},
        {"00", std::nullopt},
        {"-01", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"\t1", std::nullopt},
        {"1\n", std::nullopt},
        {std::string("1\0", 2), std::nullopt},
        {"1a", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"4294967303", std::nullopt},  // 7 once wrapped to 32 bits
        {"99999999999999999999", std::nullopt},
        {"\xD9\xA1", std::nullopt},  // a digit of another script
    };
    for (const Case& c : cases) {
        // The brackets make a blank, a tab or an empty text visible in the failure message.
        SCOPED_TRACE("version: [" + c.text + "]");
        // Both sides are optionals, so one comparison covers both outcomes: a refused text equals
        // nullopt, and a text wrongly read as 0 does not.
        EXPECT_EQ(ParseReleaseVersion(c.text), c.version);
    }
}

// Zero is refused although it is a canonical decimal, so a statement cannot name an empty package.
TEST(ReleaseLengthTest, ReadsOnlyCanonicalDecimalsFromOneTo2Pow53)
{
    struct Case {
        std::string text;
        std::optional<uint64_t> length;
    };
    // 2^53 is 9007199254740992, which also fixes the value of kMaxReleaseLength; one more is
    // refused. The limit lies far below 2^64, so the two texts above 2^64 test that the reader
    // notices overflow before it compares with the limit.
    const Case cases[] = {
        {"1", 1},
        {"460", 460},
        {"9007199254740992", kMaxReleaseLength},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {"01", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"9007199254740993", std::nullopt},
        {"18446744073709551616", std::nullopt},  // 2^64: 0 once wrapped
        {"18446744073709552076", std::nullopt},  // 460 once wrapped
        {"4.6e2", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("length: [" + c.text + "]");
        EXPECT_EQ(ParseReleaseLength(c.text), c.length);
    }
}

TEST(ReleaseStatementTest, ReadsEachFieldStrictlyOrNothing)
{
    // 128 digits are 64 bytes, the two 32 byte numbers r and s. Parsing looks at the form alone,
    // so a signature that verifies nothing serves here.
    const std::string signature(128, 'a');
    // The digest goes in with capitals and is expected back in lowercase below: the case of the
    // input is lost once it has become bytes.
    const std::optional<ReleaseStatement> good =
        ParseReleaseStatement("7", "460", Upper(kDigestHex), signature);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->version, 7);
    EXPECT_EQ(good->length, 460u);
    EXPECT_EQ(Hex(good->sha256), kDigestHex);
    EXPECT_EQ(Hex(good->signature), signature);

    struct Case {
        const char* name;
        std::string version, length, sha256, signature;
    };
    // Except in the last row, one field is bad and the other three are good, so a refusal can be
    // traced to that field. Where a foreign character is put in, as many digits are cut off: 0x
    // plus substr(2) is still 64 characters long, so a check of the length alone would let it
    // through.
    const Case cases[] = {
        {"version with a blank", "7 ", "460", kDigestHex, signature},
        {"version with a plus", "+7", "460", kDigestHex, signature},
        {"length zero", "7", "0", kDigestHex, signature},
        {"length with a leading zero", "7", "0460", kDigestHex, signature},
        {"digest one digit short", "7", "460", kDigestHex.substr(1), signature},
        {"digest one digit long", "7", "460", kDigestHex + "0", signature},
        {"digest with a non-digit", "7", "460", "g" + kDigestHex.substr(1), signature},
        {"digest with a sign", "7", "460", "-" + kDigestHex.substr(1), signature},
        {"digest with 0x", "7", "460", "0x" + kDigestHex.substr(2), signature},
        {"digest with a blank", "7", "460", " " + kDigestHex.substr(1), signature},
        {"signature one digit short", "7", "460", kDigestHex, signature.substr(1)},
        {"signature one digit long", "7", "460", kDigestHex, signature + "a"},
        {"signature with a blank inside", "7", "460", kDigestHex, "a " + signature.substr(2)},
        {"signature missing", "7", "460", kDigestHex, ""},
        {"all missing", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One bad field voids the whole statement; there is no partly filled result for a caller
        // to use by mistake.
        EXPECT_FALSE(ParseReleaseStatement(c.version, c.length, c.sha256, c.signature));
    }
}

TEST(ReleaseStatementTest, TextIsTheFourLinesInCanonicalForm)
{
    struct Case {
        std::string version, length, sha256;
        std::string text;
    };
    const std::string upperDigest = Upper(kDigestHex);
    // The text is built from the values read, not from the spelling received: version -0 is
    // written as ver=0 and a digest in capitals comes out in lowercase. Signer and verifier must
    // agree on these bytes exactly, down to the line feed after the last line.
    const Case cases[] = {
        {"7", "460", upperDigest,
         "updater.exe signed release, format 1\nver=7\nlength=460\nsha256=" + kDigestHex + "\n"},
        {"-0", "1", kDigestHex,
         "updater.exe signed release, format 1\nver=0\nlength=1\nsha256=" + kDigestHex + "\n"},
        {"-2147483648", "9007199254740992", std::string(64, 'F'),
         "updater.exe signed release, format 1\nver=-2147483648\nlength=9007199254740992\n"
         "sha256=" + std::string(64, 'f') + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The signature of zeros is enough because the text leaves the signature out; it could not
        // contain the signature that is made over it.
        const std::optional<ReleaseStatement> statement =
            ParseReleaseStatement(c.version, c.length, c.sha256, std::string(128, '0'));
        ASSERT_TRUE(statement);
        EXPECT_EQ(StatementText(*statement), c.text);
    }
}

// A point of the curve whose y is 1 (x worked out with Python's integers by solving
// x^3 - 3x + b = 1 modulo the field prime p), and the same x with y + p, a number of the same
// 256 bits that stands for 1 once reduced.
const std::string kPointWithYOne =
    "09e78d4ef60d05f750f6636209092bc43cbdd6b47e11a9de20a9feb2a50bb96c"
    "0000000000000000000000000000000000000000000000000000000000000001";
// Adding p to 1 gives these digits: the low 96 bits of p are all ones, so the 1 carries through
// them, leaves 24 zero digits and raises the digit in front of them to 1.
const std::string kPointWithYOnePlusPrime =
    "09e78d4ef60d05f750f6636209092bc43cbdd6b47e11a9de20a9feb2a50bb96c"
    "ffffffff00000001000000000000000000000001000000000000000000000000";

// Points worked out with Python's integers: random points of the curve, each with its
// negation (x, p - y) and with y + 1, which is off the curve.
TEST(P256PointTest, AgreesWithPointsWorkedOutElsewhere)
{
    struct Case {
        std::string hex;
        bool onCurve;
    };
    // A point and its negation share x and both lie on the curve, since y and p - y have the same
    // square. With y + 1 the equation no longer holds, so a check that looked only at x or at the
    // ranges would fail on the third row of a group.
    const Case cases[] = {
        {"6b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c296"
         "4fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ececbb6406837bf51f5", true},  // generator
        {"2a3da60d3d12bb7409b9083ee1a96f461280f160579783c24e00e572178f3196"
         "eda429a742412ac20a080fa43d5876348bff0413dc333b9ee8b527eb6f752496", true},
        {"2a3da60d3d12bb7409b9083ee1a96f461280f160579783c24e00e572178f3196"
         "125bd657bdbed53ef5f7f05bc2a789cb7400fbed23ccc461174ad814908adb69", true},
        {"2a3da60d3d12bb7409b9083ee1a96f461280f160579783c24e00e572178f3196"
         "eda429a742412ac20a080fa43d5876348bff0413dc333b9ee8b527eb6f752497", false},
        {"0f9ee7de8df85ba8d0f147414ca21aea14d6aa1faf73bb3fe8626c4bf58e207a"
         "0b485af18ce860b2e2b46cd430a5f8f45c3871cda4f4d85f8dd94d2b270f55f2", true},
        {"0f9ee7de8df85ba8d0f147414ca21aea14d6aa1faf73bb3fe8626c4bf58e207a"
         "f4b7a50d73179f4e1d4b932bcf5a070ba3c78e335b0b27a07226b2d4d8f0aa0d", true},
        {"0f9ee7de8df85ba8d0f147414ca21aea14d6aa1faf73bb3fe8626c4bf58e207a"
         "0b485af18ce860b2e2b46cd430a5f8f45c3871cda4f4d85f8dd94d2b270f55f3", false},
        {"e0d57fc7c8e89bd9ac3d756b07d487812fddc90a1b0f5d2d2b95773910e54e8f"
         "80f833bc6d6b70f3d15d1304a40d4abafc43614db709219b9ebcddec71ba804e", true},
        {"e0d57fc7c8e89bd9ac3d756b07d487812fddc90a1b0f5d2d2b95773910e54e8f"
         "7f07cc4292948f0d2ea2ecfb5bf2b54503bc9eb348f6de64614322138e457fb1", true},
        {"e0d57fc7c8e89bd9ac3d756b07d487812fddc90a1b0f5d2d2b95773910e54e8f"
         "80f833bc6d6b70f3d15d1304a40d4abafc43614db709219b9ebcddec71ba804f", false},
        {"73fa610e5066c9561c3ffc49a2c2c265916d78c33301545ba9bcf933374b28ac"
         "2c4ca3c542b3afa0ddc2f9f6bdcc898470d8c54c574220d494010ffcb4921fd3", true},
        {"73fa610e5066c9561c3ffc49a2c2c265916d78c33301545ba9bcf933374b28ac"
         "d3b35c39bd4c5060223d06094233767b8f273ab4a8bddf2b6bfef0034b6de02c", true},
        {"73fa610e5066c9561c3ffc49a2c2c265916d78c33301545ba9bcf933374b28ac"
         "2c4ca3c542b3afa0ddc2f9f6bdcc898470d8c54c574220d494010ffcb4921fd4", false},
        // x = 0 is a coordinate of the curve; the field prime, the same number once reduced,
        // is none.
        {"0000000000000000000000000000000000000000000000000000000000000000"
         "66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4", true},
        {"ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"
         "66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4", false},
        // Likewise y: x solves the curve's cubic for y = 1, and y + p, which is 1 once reduced,
        // is no coordinate.
        {kPointWithYOne, true},
        {kPointWithYOnePlusPrime, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        // Checks the bare point first, on bytes already parsed. The second expectation goes
        // through the text reader, so the two entry points cannot drift apart in what they accept.
        EXPECT_EQ(IsP256Point(PairFromHex(c.hex)), c.onCurve);
        // The key text reads exactly the points of the curve.
        EXPECT_EQ(ParseReleaseKeyText(c.hex).has_value(), c.onCurve);
    }
}

// Three outcomes are kept apart: no value at all is Absent, while a value that is there but cannot
// serve, even an empty one, is Unusable. A damaged key entry therefore does not look like an
// installation that never had a key.
TEST(ReleaseKeyTest, AbsentUnusableOrUsable)
{
    const std::string good = kTestPublicKeyHex;
    std::string offCurve = good;
    // Takes 4 if the last digit is 5 and 5 otherwise, so the digit changes whatever the key is.
    // With the same x only y and p - y are on the curve, and this small change of y reaches
    // neither.
    offCurve.back() = offCurve.back() == '5' ? '4' : '5';
    // x = 0 lies on the curve; x = the field prime stands for the same number but is no
    // coordinate at all.
    const std::string beyondField =
        "ffffffff00000001000000000000000000000000ffffffffffffffffffffffff"
        "66485c780e2f83d72433bd5d84a06bb6541c2af31dae871728bf856a174f93f4";
    std::string notHex = good;
    // The length stays at 128, so the refusal has to come from the digit.
    notHex[40] = 'g';

    struct Case {
        const char* name;
        std::optional<std::string> value;
        ReleaseKeyState state;
    };
    // Nothing is trimmed or skipped: a blank in front, a 0x or a trailing comment makes the key
    // unusable rather than being tolerated. The rows with whole bytes missing or added and the row
    // with an odd number of digits are separate ways to get the length wrong.
    const Case cases[] = {
        {"absent", std::nullopt, ReleaseKeyState::Absent},
        {"empty", "", ReleaseKeyState::Unusable},
        {"blank", "   ", ReleaseKeyState::Unusable},
        {"not hexadecimal", notHex, ReleaseKeyState::Unusable},
        {"two digits short", good.substr(2), ReleaseKeyState::Unusable},
        {"two digits long", good + "00", ReleaseKeyState::Unusable},
        {"one digit short", good.substr(1), ReleaseKeyState::Unusable},
        {"with 0x", "0x" + good, ReleaseKeyState::Unusable},
        {"with a comment", good + " ; release key", ReleaseKeyState::Unusable},
        {"with a blank before", " " + good, ReleaseKeyState::Unusable},
        {"not on the curve", offCurve, ReleaseKeyState::Unusable},
        {"x beyond the field", beyondField, ReleaseKeyState::Unusable},
        {"y beyond the field", kPointWithYOnePlusPrime, ReleaseKeyState::Unusable},
        {"y = 1", kPointWithYOne, ReleaseKeyState::Usable},
        {"all zeros", std::string(128, '0'), ReleaseKeyState::Unusable},
        {"all ones", std::string(128, 'f'), ReleaseKeyState::Unusable},
        {"good", good, ReleaseKeyState::Usable},
        {"good in capitals", Upper(good), ReleaseKeyState::Usable},
        {"the fixture's key", FixtureKeyHex(), ReleaseKeyState::Usable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseKey key = ReadReleaseKey(c.value);
        EXPECT_EQ(key.state, c.state);
        // The point is compared only when the key is usable. Those rows all have a value, so
        // dereferencing the optional is sound here. Capitals on both sides let the row given in
        // capitals pass as the same key.
        if (c.state == ReleaseKeyState::Usable) {
            EXPECT_EQ(Upper(Hex(key.point)), Upper(*c.value));
        }
    }
}

// Starts from one statement that verifies and changes a single thing per row. The good row matters
// as much as the others: without it, a verifier that refused everything would pass.
TEST(ReleaseVerificationTest, OnlyTheSignedStatementUnderItsKeyChecksOut)
{
    const std::string package = "release package bytes\n";
    const std::optional<platform::Sha256Digest> digest = platform::Sha256Of(package);
    ASSERT_TRUE(digest);
    ReleaseStatement signedStatement;
    signedStatement.version = 7;
    signedStatement.length = package.size();
    signedStatement.sha256 = *digest;
    // Version, length and digest must be set before this line, because the text to be signed is
    // made from them. The signature is filled in afterwards and does not alter the text.
    const std::string signatureHex = SignHex(StatementText(signedStatement));
    // Stops here if signing failed, so that the rows expecting false cannot pass merely because
    // there was no proper signature.
    ASSERT_EQ(signatureHex.size(), 128u);
    signedStatement.signature = PairFromHex(signatureHex);

    const ReleaseKey key = ReadReleaseKey(kTestPublicKeyHex);
    ASSERT_EQ(key.state, ReleaseKeyState::Usable);
    ReleaseKey otherKey = ReadReleaseKey(FixtureKeyHex());
    ASSERT_EQ(otherKey.state, ReleaseKeyState::Usable);
    // Keeps the good point and changes nothing but the state. A verifier that used the point
    // without looking at the state would accept the signature and fail the row.
    ReleaseKey unusable = key;
    unusable.state = ReleaseKeyState::Unusable;
    ReleaseKey absent = key;
    absent.state = ReleaseKeyState::Absent;

    // Works on a copy, so the changes of one row do not leak into the next and signedStatement
    // stays as it was signed.
    auto changed = [&](auto change) {
        ReleaseStatement statement = signedStatement;
        change(statement);
        return statement;
    };
    // The signature that servers gave before the statement: over the package alone.
    const ReleaseStatement packageOnly =
        changed([&](ReleaseStatement& s) { s.signature = PairFromHex(SignHex(package)); });

    struct Case {
        const char* name;
        // Refers to the keys declared above, which outlive the table.
        const ReleaseKey& key;
        ReleaseStatement statement;
        bool valid;
    };
    // The first rows alter what was signed and leave the signature alone: a server cannot raise
    // version 7 to 8 or to INT_MAX and reuse the signature. The r and s rows flip one bit in the
    // first and in the second half of the signature, so both halves are shown to count.
    const Case cases[] = {
        {"as signed", key, signedStatement, true},
        {"a higher version", key, changed([](ReleaseStatement& s) { s.version = 8; }), false},
        {"the highest version", key,
         changed([](ReleaseStatement& s) { s.version = INT_MAX; }), false},
        {"a longer package", key, changed([](ReleaseStatement& s) { ++s.length; }), false},
        {"another digest", key, changed([](ReleaseStatement& s) { s.sha256[31] ^= 1; }), false},
        {"a changed r", key, changed([](ReleaseStatement& s) { s.signature[0] ^= 0x80; }), false},
        {"a changed s", key, changed([](ReleaseStatement& s) { s.signature[63] ^= 1; }), false},
        {"the package-only signature", key, packageOnly, false},
        {"another key", otherKey, signedStatement, false},
        {"an unusable key", unusable, signedStatement, false},
        {"no key", absent, signedStatement, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyReleaseStatement(c.key, c.statement), c.valid);
    }
}

// A delta's statement: its base read as strictly as a version, its text the release lines under
// a first line of its own, and a signature that checks out only as the kind of statement it was
// made for, with the base and the target it names.
TEST(DeltaStatementTest, ReadsStrictlyAndSignsItsOwnText)
{
    const std::string signature(128, '0');
    // The base -0 is read as 0 and written as from=0, by the same rule as a version.
    const std::optional<DeltaStatement> read =
        ParseDeltaStatement("-0", "7", "460", Upper(kDigestHex), signature);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->base, 0);
    EXPECT_EQ(StatementText(*read), "updater.exe signed delta, format 1\nfrom=0\nver=7\n"
                                    "length=460\nsha256=" + kDigestHex + "\n");
    // 2147483648 is one more than a signed 32 bit number holds; the others break the spelling of a
    // base that would otherwise be 6.
    for (const char* base : {"", "06", "+6", "6 ", "2147483648", "six"}) {
        SCOPED_TRACE(std::string("from: [") + base + "]");
        EXPECT_FALSE(ParseDeltaStatement(base, "7", "460", kDigestHex, signature));
    }
    // The release fields inside a delta keep their own rules, shown here by the length of zero.
    EXPECT_FALSE(ParseDeltaStatement("6", "7", "0", kDigestHex, signature));

    const std::string delta = "delta bytes\n";
    const std::optional<platform::Sha256Digest> digest = platform::Sha256Of(delta);
    ASSERT_TRUE(digest);
    // Base 6 with an empty target. The signature lives in the target, beside the version, length
    // and digest of the delta file, and is set last because the text signed is made from the rest.
    DeltaStatement signedDelta{6, {}};
    signedDelta.target.version = 7;
    signedDelta.target.length = delta.size();
    signedDelta.target.sha256 = *digest;
    signedDelta.target.signature = PairFromHex(SignHex(StatementText(signedDelta)));
    const ReleaseKey key = ReadReleaseKey(kTestPublicKeyHex);
    ASSERT_EQ(key.state, ReleaseKeyState::Usable);

    auto changed = [&](auto change) {
        DeltaStatement statement = signedDelta;
        change(statement);
        return statement;
    };
    // The release statement of the same version, length and digest, signed as a release.
    ReleaseStatement release = signedDelta.target;
    // Signed over the release text, which has another first line and no from line. Version, length
    // and digest are those of the delta, so what differs is the kind of statement.
    release.signature = PairFromHex(SignHex(StatementText(release)));
    struct Case {
        const char* name;
        DeltaStatement statement;
        bool valid;
    };
    // In the last row the whole target is replaced by the release. Its version, length and digest
    // equal the delta's, so in effect only the signature is exchanged.
    const Case cases[] = {
        {"as signed", signedDelta, true},
        {"another base", changed([](DeltaStatement& s) { s.base = 5; }), false},
        {"another target", changed([](DeltaStatement& s) { s.target.version = 8; }), false},
        {"a longer delta", changed([](DeltaStatement& s) { ++s.target.length; }), false},
        {"another digest", changed([](DeltaStatement& s) { s.target.sha256[0] ^= 1; }), false},
        {"a release's signature", changed([&](DeltaStatement& s) { s.target = release; }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyDeltaStatement(key, c.statement), c.valid);
    }
    // Shows that the release signature is good in its own role. Its refusal in the table above is
    // then due to the kind of statement and not to a signature that was bad anyway.
    EXPECT_TRUE(VerifyReleaseStatement(key, release));
    EXPECT_FALSE(VerifyReleaseStatement(key, signedDelta.target))
        << "a delta's signature checks out as a release's";
    // The unchanged delta under a different usable key, so the refusal depends on the key alone.
    EXPECT_FALSE(VerifyDeltaStatement(ReadReleaseKey(FixtureKeyHex()), signedDelta));
}

// A key handover: its keys and signature read strictly, its text the two keys in lowercase under
// a first line of its own, and a signature that checks out only under the old key it names, as
// the kind of statement it was made for.
TEST(KeyHandoverTest, ReadsStrictlyAndSignsItsOwnText)
{
    const TestKey oldKey = FixedTestKey();
    const TestKey newKey = NewTestKey();
    ASSERT_EQ(newKey.publicHex.size(), 128u) << "the system cannot make a key";
    const std::string signature(128, 'a');
    // The old key goes in with capitals, and the text below must show it in lowercase: the signed
    // bytes do not depend on how a key was spelled.
    const std::optional<KeyHandover> read =
        ParseKeyHandover(Upper(oldKey.publicHex), newKey.publicHex, signature);
    ASSERT_TRUE(read);
    EXPECT_EQ(StatementText(*read), "updater.exe signed key handover, format 1\nold=" +
                                        oldKey.publicHex + "\nnew=" + newKey.publicHex + "\n");
    struct Bad {
        const char* name;
        std::string oldKey, newKey, signature;
    };
    // The keys are held to the strictness of a release key, with no blank or comment behind them.
    // The row with 0x drops two digits to keep 128 characters, so the x has to be noticed.
    const Bad bad[] = {
        {"old key one digit short", oldKey.publicHex.substr(1), newKey.publicHex, signature},
        {"new key one digit long", oldKey.publicHex, newKey.publicHex + "0", signature},
        {"new key with a blank behind it", oldKey.publicHex, newKey.publicHex + " ", signature},
        {"new key with a comment", oldKey.publicHex, newKey.publicHex + ";new", signature},
        {"old key with 0x", "0x" + oldKey.publicHex.substr(2), newKey.publicHex, signature},
        {"new key missing", oldKey.publicHex, "", signature},
        {"signature one digit short", oldKey.publicHex, newKey.publicHex, signature.substr(1)},
        {"signature not hexadecimal", oldKey.publicHex, newKey.publicHex, std::string(128, 'g')},
        {"all missing", "", "", ""},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ParseKeyHandover(c.oldKey, c.newKey, c.signature));
    }

    // Takes over the two keys just parsed and replaces the placeholder signature by a real one
    // from the old key. The text does not contain the signature, so it is the same before and
    // after.
    KeyHandover handover = *read;
    handover.signature = PairFromHex(SignHexWith(oldKey, StatementText(handover)));
    auto changed = [&](auto change) {
        KeyHandover changedHandover = handover;
        change(changedHandover);
        return changedHandover;
    };
    // The same two keys' lines signed under a release statement's first line, and a release
    // statement signed under the handover's.
    std::string asRelease = StatementText(handover);
    // Swaps the first line and leaves the old= and new= lines as they are. The signature over the
    // result comes from the right key and covers the right keys, yet must not pass for a handover.
    asRelease.replace(0, kHandoverStatementHeader.size(), kStatementHeader);
    ReleaseStatement release;
    release.version = 7;
    release.length = 460;
    std::string releaseAsHandover = StatementText(release);
    releaseAsHandover.replace(0, kStatementHeader.size(), kHandoverStatementHeader);
    // The opposite case: the lines of a release under the first line of a handover, with the
    // signature stored in a release statement.
    release.signature = PairFromHex(SignHexWith(oldKey, releaseAsHandover));

    const ReleaseKey key = ReadReleaseKey(oldKey.publicHex);
    const ReleaseKey keyOfNew = ReadReleaseKey(newKey.publicHex);
    ASSERT_EQ(keyOfNew.state, ReleaseKeyState::Usable);
    struct Case {
        const char* name;
        const ReleaseKey& key;
        KeyHandover handover;
        bool valid;
    };
    // The new key cannot vouch for itself: the handover verifies under the old key and not under
    // keyOfNew. Flipping a bit in either key changes the signed text, so the signature ties the
    // pair together and neither end can be exchanged.
    const Case cases[] = {
        {"as signed", key, handover, true},
        {"under the new key", keyOfNew, handover, false},
        {"another new key", key, changed([](KeyHandover& h) { h.newKey[63] ^= 1; }), false},
        {"another old key", key, changed([](KeyHandover& h) { h.oldKey[0] ^= 1; }), false},
        {"a changed s", key, changed([](KeyHandover& h) { h.signature[63] ^= 1; }), false},
        {"signed as a release statement", key,
         changed([&](KeyHandover& h) { h.signature = PairFromHex(SignHexWith(oldKey, asRelease)); }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VerifyKeyHandover(c.key, c.handover), c.valid);
    }
    EXPECT_FALSE(VerifyReleaseStatement(key, release))
        << "a release statement signed as a handover checks out";
}

namespace {

// A handover from `from` to the key `toHex`, signed by `signer`.
KeyHandover Handover(const TestKey& from, const std::string& toHex, const TestKey& signer)
{
    KeyHandover handover;
    EXPECT_TRUE(ParseHexDigits(from.publicHex, handover.oldKey));
    EXPECT_TRUE(ParseHexDigits(toHex, handover.newKey));
    // Signed after both keys are in place, because the text is made from them.
    handover.signature = PairFromHex(SignHexWith(signer, StatementText(handover)));
    return handover;
}

// The proper form, in which the starting key signs its own handover. With this overload a row
// shows at a glance that its signatures are good and that a fault must have another cause.
KeyHandover Handover(const TestKey& from, const TestKey& to)
{
    return Handover(from, to.publicHex, from);
}

}  // namespace

// Where handovers lead from the key held: each step the one handover from the key reached,
// verified under it, to a usable key not passed yet, at most 8 steps; anything else is a fault.
TEST(KeyChainFollowTest, FollowsOnlyAnOrderlyChainFromTheKeyHeld)
{
    const TestKey a = FixedTestKey();
    // Index 0 is b, 1 is c, 2 is x, and 3 to 11 are k1 to k9.
    std::vector<TestKey> keys;  // b, c, x, then k1 to k9
    for (int i = 0; i < 12; ++i) {
        keys.push_back(NewTestKey());
        ASSERT_EQ(keys.back().publicHex.size(), 128u) << "the system cannot make a key";
    }
    // These references, and the pointers in the table below, point into the vector. They hold
    // because nothing is added to it after the loop above.
    const TestKey& b = keys[0];
    const TestKey& c = keys[1];
    const TestKey& x = keys[2];
    // The chain runs from a to k1 and then through keys[3] to keys[11]: one handover here and
    // eight from the loop, nine in all.
    std::vector<KeyHandover> nine = {Handover(a, keys[3])};
    for (int i = 3; i < 11; ++i)
        nine.push_back(Handover(keys[i], keys[i + 1]));
    // The first eight handovers end at keys[10], handed over by keys[9], which is what the row
    // with eight steps expects. The same chain with one more link is over the limit.
    const std::vector<KeyHandover> eight(nine.begin(), nine.begin() + 8);
    // Keeps x and writes 2 for y, which is neither 1 nor p - 1, the two values that belong to this
    // x.
    std::string offCurve = kPointWithYOne;  // y = 2 for y = 1
    offCurve.back() = '2';

    struct Case {
        const char* name;
        std::vector<KeyHandover> handovers;
        int steps;
        const TestKey* last;         // with steps, the key reached
        const TestKey* handingOver;  // and the one before it
        const char* fault;
    };
    // The order of the list does not matter, and a handover from a key that is never reached is
    // ignored. Too long a chain is refused outright and is not cut off after the eighth step. The
    // handovers to unusable points carry good signatures, so the fault lies in the key they name.
    // Two handovers from one key are a fault even though both verify, since nothing says which one
    // to follow.
    const Case cases[] = {
        {"no handover", {}, 0, &a, nullptr, nullptr},
        {"none from the key held", {Handover(x, b), Handover(b, c)}, 0, &a, nullptr, nullptr},
        {"one step", {Handover(a, b)}, 1, &b, &a, nullptr},
        {"two steps", {Handover(a, b), Handover(b, c)}, 2, &c, &b, nullptr},
        {"two steps, listed the other way", {Handover(b, c), Handover(a, b)}, 2, &c, &b, nullptr},
        {"a step that leads nowhere further", {Handover(a, b), Handover(x, c)}, 1, &b, &a, nullptr},
        {"eight steps", eight, 8, &keys[10], &keys[9], nullptr},
        {"nine steps", nine, 0, nullptr, nullptr, "the chain of key handovers is longer than 8"},
        {"signed by another key", {Handover(a, b.publicHex, x)}, 0, nullptr, nullptr,
         "a key handover does not verify under the key it starts from"},
        {"signed by the new key", {Handover(a, b.publicHex, b)}, 0, nullptr, nullptr,
         "a key handover does not verify under the key it starts from"},
        {"the second step signed by the first key", {Handover(a, b), Handover(b, c.publicHex, a)},
         0, nullptr, nullptr, "a key handover does not verify under the key it starts from"},
        {"to a point off the curve", {Handover(a, offCurve, a)}, 0, nullptr, nullptr,
         "a key handover names a key that cannot be used"},
        {"to a point given with y + p", {Handover(a, kPointWithYOnePlusPrime, a)}, 0, nullptr,
         nullptr, "a key handover names a key that cannot be used"},
        {"to all zeros", {Handover(a, std::string(128, '0'), a)}, 0, nullptr, nullptr,
         "a key handover names a key that cannot be used"},
        {"to the key itself", {Handover(a, a)}, 0, nullptr, nullptr,
         "the key handovers lead back to a key already passed"},
        {"a loop A to B to A", {Handover(a, b), Handover(b, a)}, 0, nullptr, nullptr,
         "the key handovers lead back to a key already passed"},
        {"back to the middle", {Handover(a, b), Handover(b, c), Handover(c, b)}, 0, nullptr,
         nullptr, "the key handovers lead back to a key already passed"},
        {"two from the key held", {Handover(a, b), Handover(a, c)}, 0, nullptr, nullptr,
         "two key handovers start from the same key"},
        {"two from the second key", {Handover(a, b), Handover(b, c), Handover(b, x)}, 0, nullptr,
         nullptr, "two key handovers start from the same key"},
    };
    const ReleaseKey held = ReadReleaseKey(a.publicHex);
    ASSERT_EQ(held.state, ReleaseKeyState::Usable);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KeyChain chain = FollowKeyChain(held, c.handovers);
        // With a fault only its text is compared, and the loop goes on: those rows have null
        // pointers for the keys, which the lines below would dereference.
        if (c.fault != nullptr) {
            EXPECT_STREQ(chain.fault, c.fault);
            continue;
        }
        EXPECT_EQ(chain.fault, nullptr) << chain.fault;
        EXPECT_EQ(chain.steps, c.steps);
        EXPECT_EQ(chain.last.state, ReleaseKeyState::Usable);
        EXPECT_EQ(Hex(chain.last.point), c.last->publicHex);
        // Without a step no key has handed over, so that key is Absent while the last key is the
        // one held. For the chain a to b to c the last key is c and the one handing over is b, not
        // a.
        if (c.handingOver == nullptr) {
            EXPECT_EQ(chain.handingOver.state, ReleaseKeyState::Absent);
        } else {
            EXPECT_EQ(chain.handingOver.state, ReleaseKeyState::Usable);
            EXPECT_EQ(Hex(chain.handingOver.point), c.handingOver->publicHex);
        }
    }
}

// The fixture came out of scripts/publish.sh and sign-package.sh (openssl): its statement and
// its old package-only signature must check out here, read from its server.ini as the updater
// reads that file.
TEST(ReleaseVerificationTest, OpensslSignedFixtureChecksOutInCng)
{
    const std::string serverIni = TestDataFolder() + "release-7.ini";
    const std::string package = TestDataFolder() + "release-7.zip";
    // Reads one entry of the upgrade section. The values go to the parser as they come, so this
    // also tests that the profile reader leaves nothing in them that the strict parser would
    // refuse.
    auto read = [&](const char* key) {
        return platform::ReadProfileText("upgrade", key, serverIni.c_str());
    };
    const ReleaseKey key = ReadReleaseKey(FixtureKeyHex());
    ASSERT_EQ(key.state, ReleaseKeyState::Usable);
    const std::optional<ReleaseStatement> statement =
        ParseReleaseStatement(read("ver"), read("length"), read("sha256"), read("signature"));
    ASSERT_TRUE(statement);
    // The text is compared before the signature is checked: if they differ, the failure shows
    // which line is wrong, where a failed signature would say nothing more.
    EXPECT_EQ(StatementText(*statement), "updater.exe signed release, format 1\nver=7\n"
                                         "length=460\nsha256=" + kDigestHex + "\n");
    EXPECT_TRUE(VerifyReleaseStatement(key, *statement));

    platform::CLockedFile file;
    ASSERT_TRUE(file.Open(package));
    uint64_t size = 0;
    uint64_t bytesRead = 0;
    platform::Sha256Digest digest{};
    ASSERT_TRUE(file.GetSize(size));
    // Gives the digest along with the number of bytes that went into it. The match below uses that
    // number and not the size asked for before, so length and digest describe the same bytes.
    ASSERT_TRUE(file.GetSha256(digest, bytesRead));
    EXPECT_EQ(size, 460u);
    EXPECT_TRUE(PackageMatchesStatement(*statement, bytesRead, digest));
    file.Close();

    std::vector<uint8_t> keyBytes(key.point.begin(), key.point.end());
    // 64 bytes for r and s, sized before the digits are parsed into it.
    std::vector<uint8_t> sig(64);
    ASSERT_TRUE(ParseHexDigits(read("sig"), sig));
    // This signature covers the bytes of the file and says nothing about version or length, unlike
    // the one in the statement.
    EXPECT_TRUE(platform::VerifyFileSignature(package, keyBytes, sig));
    // ... and the old signature is no statement signature.
    ReleaseStatement withSig = *statement;
    // Puts the old signature into a statement that is otherwise right. It was made by the same key
    // for the same package, so it must fail because it was made over other bytes.
    std::copy(sig.begin(), sig.end(), withSig.signature.begin());
    EXPECT_FALSE(VerifyReleaseStatement(key, withSig));
}

// The match knows no key and looks at no signature; the statement here does not even have one set.
// A caller must therefore verify the statement as well, or the length and digest it compares with
// mean nothing.
TEST(PackageMatchTest, TakesOnlyTheNamedLengthAndDigest)
{
    ReleaseStatement statement;
    statement.length = 460;
    ASSERT_TRUE(ParseHexDigits(kDigestHex, statement.sha256));
    ReleaseDigest other = statement.sha256;
    other[0] ^= 1;
    EXPECT_TRUE(PackageMatchesStatement(statement, 460, statement.sha256));
    // One byte less and one byte more are tried with the right digest, and then one flipped bit
    // with the right length, so neither check can stand in for the other.
    EXPECT_FALSE(PackageMatchesStatement(statement, 459, statement.sha256));
    EXPECT_FALSE(PackageMatchesStatement(statement, 461, statement.sha256));
    EXPECT_FALSE(PackageMatchesStatement(statement, 460, other));
}

// Bytes that no read buffer holds at once (the file is read 64 KiB at a time).
std::string LargeContent()
{
    // 300000 bytes take five reads: four full ones of 65536 bytes and a last one of 37856, so both
    // a full and a partly filled buffer are hashed.
    std::string content(300000, '\0');
    // The shifted term keeps neighbouring runs of 256 bytes from being equal: byte 0 is 0, but
    // byte 256 is 1, since 256 * 131 ends in a zero byte and 1 is added.
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131 + (i >> 8)) & 0xff);
    return content;
}

// The digest is compared with a value computed elsewhere and with the digest of the same bytes in
// memory, so an error common to both of our own routines would still show.
TEST(LockedFileTest, DigestCoversEveryByteFromTheFirst)
{
    // SHA-256 of LargeContent(), from Python's hashlib.
    const std::string signedDigest =
        "9058258b8f5de63c0f43a32e5d0bea80bc8a82e4860f45b9eb89889b8502894b";
    const std::string emptyDigest =
        "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const std::string content = LargeContent();
    std::string farChanged = content;
    // Offset 200000 lies in the fourth block of 64 KiB, which starts at 196608. A digest that
    // stopped after the first buffer would not see the change.
    farChanged[200000] ^= 1;
    std::string lastChanged = content;
    lastChanged.back() ^= 0x80;

    struct Case {
        const char* name;
        std::string content;
        bool isSigned;
    };
    const Case cases[] = {
        {"the signed bytes", content, true},
        {"one byte changed far past the first buffer", farChanged, false},
        {"the last byte changed", lastChanged, false},
        {"one byte short", content.substr(0, content.size() - 1), false},
        {"empty", "", false},
    };
    CTestFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file. That works because the locked file below is declared
        // inside the loop and lets go at the end of each pass; a hold that lasted longer would
        // refuse this write.
        WriteTextFile(folder / "package.zip", c.content);
        platform::CLockedFile file;
        ASSERT_TRUE(file.Open(folder / "package.zip"));
        uint64_t size = 0;
        ASSERT_TRUE(file.GetSize(size));
        EXPECT_EQ(size, c.content.size());
        // Twice: each digest starts at the first byte, whatever was read before.
        for (int round = 0; round < 2; ++round) {
            platform::Sha256Digest digest{};
            // Starts at 1 so that the empty file proves something: the call has to set the count
            // to 0 and cannot just leave it alone.
            uint64_t bytesRead = 1;
            ASSERT_TRUE(file.GetSha256(digest, bytesRead));
            EXPECT_EQ(bytesRead, c.content.size());
            // Compares two truth values, so a row that should differ fails if the digests agree,
            // and the other way round.
            EXPECT_EQ(Hex(digest) == signedDigest, c.isSigned);
            EXPECT_EQ(Hex(digest), Hex(*platform::Sha256Of(c.content)));
            if (c.content.empty()) {
                EXPECT_EQ(Hex(digest), emptyDigest);
            }
        }
    }
}

// What another program may do to a package while the updater holds it: ERROR_SUCCESS when it
// could, else the error read right after the call that failed.
struct Attempt {
    const char* name;
    // Takes the path and returns a Windows error code, so that quite different operations fit into
    // one table and one loop.
    DWORD (*run)(const std::string& path);
    DWORD refusal;  // the error while the file is held
};

// Shares reading, writing and deleting, so this open makes no demands of its own on others. If it
// is refused for sharing, the cause is the mode in which the file is already held.
DWORD OpenWith(const std::string& path, DWORD access, DWORD disposition)
{
    platform::CUniqueFileHandle file(::CreateFileA(
        path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        disposition, 0, nullptr));
    // The error is read while the return value is formed, before the handle's destructor runs. A
    // handle that did open is closed on return, so an attempt leaves nothing open behind it.
    return file ? ERROR_SUCCESS : ::GetLastError();
}

// Opens and closes without writing a byte, so the content is unchanged if it succeeds.
DWORD OpenForWriting(const std::string& path)
{
    return OpenWith(path, GENERIC_WRITE, OPEN_EXISTING);
}

// TRUNCATE_EXISTING needs write access. When it succeeds the file is left with length zero, which
// the calling test has to repair.
DWORD Truncate(const std::string& path)
{
    return OpenWith(path, GENERIC_WRITE, TRUNCATE_EXISTING);
}

DWORD OpenForReading(const std::string& path)
{
    return OpenWith(path, GENERIC_READ, OPEN_EXISTING);
}

// Moves a second file over the package, the usual way to exchange a file without opening it for
// writing. If it succeeds, the path holds the other bytes.
DWORD Replace(const std::string& path)
{
    const std::string other = path + ".other";
    WriteTextFile(other, "other bytes");
    const BOOL replaced = ::MoveFileExA(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
    // Read before the clean-up below, because DeleteFileA may set an error of its own. After a
    // successful move there is no other file left to delete, and that failure must not be
    // reported.
    const DWORD error = replaced ? ERROR_SUCCESS : ::GetLastError();
    ::DeleteFileA(other.c_str());
    return error;
}

// Moves the file back after a success, so the caller finds it under its old name.
DWORD Rename(const std::string& path)
{
    const std::string moved = path + ".moved";
    if (!::MoveFileExA(path.c_str(), moved.c_str(), 0))
        return ::GetLastError();
    ::MoveFileExA(moved.c_str(), path.c_str(), 0);
    return ERROR_SUCCESS;
}

// Writes the file anew after a success, so that what follows still has a package to work on.
DWORD Delete(const std::string& path)
{
    if (!::DeleteFileA(path.c_str()))
        return ::GetLastError();
    WriteTextFile(path, "package bytes");
    return ERROR_SUCCESS;
}

TEST(LockedFileTest, RefusesWritersDeletesAndRenamesWhileHeldButNotReaders)
{
    // Replacing is refused with another code than the rest: Windows reports the held target of a
    // replacing move as access denied, and the direct attempts as a sharing violation.
    const Attempt attempts[] = {
        {"open for writing", &OpenForWriting, ERROR_SHARING_VIOLATION},
        {"truncate", &Truncate, ERROR_SHARING_VIOLATION},
        {"replace by a rename over it", &Replace, ERROR_ACCESS_DENIED},
        {"rename", &Rename, ERROR_SHARING_VIOLATION},
        {"delete", &Delete, ERROR_SHARING_VIOLATION},
    };
    CTestFolder folder;
    const std::string path = folder / "package.zip";
    WriteTextFile(path, "package bytes");
    for (const Attempt& attempt : attempts) {
        SCOPED_TRACE(attempt.name);
        {
            // The inner block sets how long the file is held: the destructor releases it at the
            // closing brace, without a call to Close.
            platform::CLockedFile file;
            ASSERT_TRUE(file.Open(path));
            EXPECT_EQ(attempt.run(path), attempt.refusal);
            // Reading stays possible during the hold, which another process needs if it is to
            // unpack the package. The cast gives both sides the same unsigned type.
            EXPECT_EQ(OpenForReading(path), static_cast<DWORD>(ERROR_SUCCESS));
            // A refused attempt must also have had no effect, so the content is compared while the
            // file is still held.
            EXPECT_EQ(ReadTextFile(path), "package bytes");
        }
        // Released with its owner.
        EXPECT_EQ(attempt.run(path), static_cast<DWORD>(ERROR_SUCCESS));
        // Truncating and replacing have changed the content by now, so it is restored for the next
        // attempt.
        WriteTextFile(path, "package bytes");
    }
}

TEST(LockedFileTest, CannotHoldWhatSomeoneWritesOrWhatIsMissing)
{
    CTestFolder folder;
    const std::string path = folder / "package.zip";
    WriteTextFile(path, "package bytes");
    platform::CLockedFile file;
    {
        // The writer shares reading and writing, so it would not itself keep a reader out. The
        // refusal comes from the other side: the locked file does not put up with a handle that
        // can still write, since its bytes could change after they were checked.
        platform::CUniqueFileHandle writer(::CreateFileA(path.c_str(), GENERIC_WRITE,
                                                         FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                         nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(writer);
        EXPECT_FALSE(file.Open(path));
    }
    // The same object can be used again after a failed open, as soon as the writer is gone.
    EXPECT_TRUE(file.Open(path));
    // The object still holds package.zip at this point. The failed open gives up that hold too, as
    // the next line shows, so after a failure a caller must not count on the earlier file still
    // being locked.
    EXPECT_FALSE(file.Open(folder / "missing.zip"));
    EXPECT_FALSE(file.IsOpen());
    // The folder exists, but it is not a file that can be held.
    EXPECT_FALSE(file.Open(folder.Path()));
    uint64_t size = 0;
    platform::Sha256Digest digest{};
    // With nothing open both calls report failure, so a caller has to look at the result before
    // using the size or the digest.
    EXPECT_FALSE(file.GetSize(size));
    EXPECT_FALSE(file.GetSha256(digest, size));
}

// The update pass holds the checked package until 7za.exe has unpacked it.
TEST(LockedFileTest, ArchiveToolExtractsTheHeldPackage)
{
    CTestFolder folder;
    const std::string package = folder / "release-2.zip";
    // Holds a file at the top, an entry for the folder itself and a file inside it, so that
    // unpacking also has to create a folder.
    WriteTextFile(package, MakeZip({{"app.dat", "release 2 data"},
                                    {"bin/", ""},
                                    {"bin/engine.dll", "engine 2"}}));
    platform::CLockedFile file;
    ASSERT_TRUE(file.Open(package));

    // The paths are in quotes because they may contain blanks. The -o switch takes its folder
    // without a space between, and -y answers the tool's questions, which nobody could do here.
    const std::string line = "\"" + ToolsFolder() + "7za.exe\" x -o\"" + (folder / "Temp") +
                             "\" -y \"" + package + "\"";
    platform::CUniqueHandle tool = StartProcess(line, folder.Path());
    ASSERT_TRUE(tool) << line;
    // Waits two minutes at most, so a tool that hangs fails the test and does not block the run.
    ASSERT_EQ(::WaitForSingleObject(tool.get(), 120000), WAIT_OBJECT_0);
    // Starts at 1, so a value never filled in could not pass for success.
    DWORD exitCode = 1;
    ASSERT_TRUE(::GetExitCodeProcess(tool.get(), &exitCode));
    EXPECT_EQ(exitCode, 0u);
    // The listing has one entry for each file with its content. The folder entry of the archive
    // has no line of its own and shows only in the path of the file inside it.
    EXPECT_EQ(TreeListing(folder / "Temp"),
              (std::vector<std::string>{"app.dat=release 2 data", "bin\\engine.dll=engine 2"}));
    // Still held after the tool is done.
    EXPECT_EQ(Delete(package), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    // Writing is tried as well as deleting: the tool's own opening and closing of the package must
    // not have loosened the hold in either respect.
    EXPECT_EQ(OpenForWriting(package), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

}  // namespace
