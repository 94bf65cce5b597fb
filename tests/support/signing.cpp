/*
 * Makes ECDSA P-256 signatures and wraps them in the INI sections that tests serve to the updater.
 * Signing starts from bytes or a pair of keys: a statement is built from them, turned into text,
 * hashed with SHA-256 and signed through the system's BCrypt functions, and the result travels on
 * as hexadecimal text. The section builders then only join such texts, so signing comes first and
 * its result is passed to them. Variants without a key argument use the fixed test key. When a
 * system call fails, the key or signature comes back empty.
 */
#include "tests/support/signing.h"

#include "platform/crypto.h"
#include "platform/crypto_handles.h"
#include "release/release_text.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

// The header's extern declaration gives this constant external linkage; a const at namespace scope
// would otherwise be visible in this source only.
const char kTestPublicKeyHex[] =
    "bc8fc8a03570a2c39082947d002b8e390964e5bb15ac038da4f07565feb6a6d0"
    "6070d61998dea456b458e0a8e58baea0f9930420faa568253f05dc7488012495";

namespace {

// Forms a pair with the public key above: SignHexWith imports both in one blob, so neither can be
// replaced alone.
const char kTestPrivateKeyHex[] =
    "fe22636e18956b5adac025978d6235e84dfb1219fb4f48b371799c491b13a03d";

// Reads two digits per byte, so "bc8f" gives 0xBC, 0x8F. A single digit left at the end is
// dropped, and a pair such as "zz" makes std::stoi throw.
std::vector<UCHAR> FromHex(const char* hex)
{
    std::vector<UCHAR> bytes;
    for (size_t i = 0; hex[i] != '\0' && hex[i + 1] != '\0'; i += 2)
        bytes.push_back(static_cast<UCHAR>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return bytes;
}

}  // namespace

std::string TestDataFolder()
{
    const char* folder = std::getenv("UPDATER_TEST_DATA");
    // EXPECT_NE records the failure but lets the function go on, so the null case still needs its
    // own result below: std::string cannot be built from a null pointer.
    EXPECT_NE(folder, nullptr) << "UPDATER_TEST_DATA is not set";
    return folder != nullptr ? std::string(folder) + "\\" : std::string();
}

std::string FixtureKeyHex()
{
    std::string line = ReadTextFile(TestDataFolder() + "release-key.pubkey");
    // Line ends are cut off first, LF or CR LF alike, or they would count as part of the key's
    // digits.
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    EXPECT_EQ(line.rfind("pubkey=", 0), 0u) << line;
    // In "pubkey=ab" the '=' is at 6 and the digits start at 7. Without any '=', npos + 1 wraps to
    // 0 and the whole line is returned.
    return line.substr(line.find('=') + 1);
}

TestKey FixedTestKey()
{
    return {kTestPublicKeyHex, kTestPrivateKeyHex};
}

TestKey NewTestKey()
{
    BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
    if (::BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0)
        return {};
    platform::CUniqueAlgorithm algorithm(rawAlgorithm);
    BCRYPT_KEY_HANDLE rawKey = nullptr;
    if (::BCryptGenerateKeyPair(algorithm.get(), &rawKey, 256, 0) != 0)
        return {};
    platform::CUniqueKey key(rawKey);
    // The private blob: its header, then x, y and the private scalar, 32 bytes each.
    UCHAR blob[sizeof(BCRYPT_ECCKEY_BLOB) + 96];
    ULONG length = 0;
    // A generated key must be finalized before it can be exported, and || keeps that order. The
    // length check makes sure that the whole blob was filled before it is cut up by position.
    if (::BCryptFinalizeKeyPair(key.get(), 0) != 0 ||
        ::BCryptExportKey(key.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob, sizeof(blob), &length,
                          0) != 0 ||
        length != sizeof(blob))
        return {};
    // Bytes 0 to 63 after the header are x and y, bytes 64 to 95 the private scalar.
    const std::span<const uint8_t> numbers(blob + sizeof(BCRYPT_ECCKEY_BLOB), 96);
    return {LowerHex(numbers.first(64)), LowerHex(numbers.last(32))};
}

std::string SignHexWith(const TestKey& testKey, const std::string& bytes)
{
    // BCryptSignHash signs a finished digest and does not hash by itself, so the SHA-256 is
    // computed first.
    UCHAR digest[32];
    BCRYPT_ALG_HANDLE rawSha = nullptr;
    if (::BCryptOpenAlgorithmProvider(&rawSha, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
        return "";
    platform::CUniqueAlgorithm sha(rawSha);
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    if (::BCryptCreateHash(sha.get(), &rawHash, nullptr, 0, nullptr, 0, 0) != 0)
        return "";
    platform::CUniqueHash hash(rawHash);
    if (::BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())),
                         static_cast<ULONG>(bytes.size()), 0) != 0 ||
        ::BCryptFinishHash(hash.get(), digest, sizeof(digest), 0) != 0)
        return "";
    BCRYPT_ALG_HANDLE rawAlgorithm = nullptr;
    if (::BCryptOpenAlgorithmProvider(&rawAlgorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0) != 0)
        return "";
    platform::CUniqueAlgorithm algorithm(rawAlgorithm);

    std::vector<UCHAR> pub = FromHex(testKey.publicHex.c_str());
    std::vector<UCHAR> priv = FromHex(testKey.privateHex.c_str());
    // That is 128 and 64 hexadecimal digits. The empty key that NewTestKey returns on failure ends
    // here, with an empty signature.
    if (pub.size() != 64 || priv.size() != 32)
        return "";
    // The 32 is the size in bytes of each number that follows. Import expects header, x, y and
    // scalar without gaps: 8 + 64 + 32 = 104 bytes.
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PRIVATE_P256_MAGIC, 32};
    std::vector<UCHAR> blob(sizeof(header));
    std::memcpy(blob.data(), &header, sizeof(header));
    blob.insert(blob.end(), pub.begin(), pub.end());
    blob.insert(blob.end(), priv.begin(), priv.end());
    BCRYPT_KEY_HANDLE rawKey = nullptr;
    if (::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, &rawKey,
                              blob.data(), static_cast<ULONG>(blob.size()), 0) != 0)
        return "";
    platform::CUniqueKey key(rawKey);
    UCHAR signature[64];
    ULONG length = 0;
    // r and s take 32 bytes each, so a complete signature fills the 64 bytes exactly.
    if (::BCryptSignHash(key.get(), nullptr, digest, sizeof(digest), signature, sizeof(signature),
                         &length, 0) != 0 ||
        length != sizeof(signature))
        return "";
    return LowerHex(signature);
}

std::string SignHex(const std::string& bytes)
{
    return SignHexWith(FixedTestKey(), bytes);
}

// Joins the texts unchecked, so a section with a mismatched key or signature can be built too.
// Number 1 gives the heading [key.1].
std::string HandoverSection(int number, const std::string& oldHex, const std::string& newHex,
                            const std::string& signature)
{
    return "[key." + std::to_string(number) + "]\r\nold=" + oldHex + "\r\nnew=" + newHex +
           "\r\nsignature=" + signature + "\r\n";
}

std::string HandoverSection(int number, const TestKey& from, const std::string& toHex)
{
    // The signature covers the statement made from the parsed keys, while the section carries the
    // hexadecimal texts as they were passed.
    KeyHandover handover;
    const bool read = ParseHexDigits(from.publicHex, handover.oldKey) &&
                      ParseHexDigits(toHex, handover.newKey);
    EXPECT_TRUE(read) << "no keys: " << from.publicHex << " " << toHex;
    return HandoverSection(number, from.publicHex, toHex,
                           SignHexWith(from, StatementText(handover)));
}

namespace {

// The statement of `bytes` announced as `version`, unsigned.
ReleaseStatement StatementOf(int version, const std::string& bytes)
{
    ReleaseStatement statement;
    statement.version = version;
    statement.length = bytes.size();
    const std::optional<platform::Sha256Digest> digest = platform::Sha256Of(bytes);
    if (digest)
        statement.sha256 = *digest;
    return statement;
}

// The signed text is passed separately because releases, deltas and manifests share these four
// fields but each derive the text to sign in their own way.
SignedReleaseText TextOf(const ReleaseStatement& statement, const std::string& signedText,
                         const TestKey& key)
{
    SignedReleaseText text;
    text.version = std::to_string(statement.version);
    text.length = std::to_string(statement.length);
    text.sha256 = LowerHex(statement.sha256);
    text.signature = SignHexWith(key, signedText);
    return text;
}

}  // namespace

SignedReleaseText SignReleaseWith(const TestKey& key, int version, const std::string& package)
{
    const ReleaseStatement statement = StatementOf(version, package);
    return TextOf(statement, StatementText(statement), key);
}

SignedReleaseText SignRelease(int version, const std::string& package)
{
    return SignReleaseWith(FixedTestKey(), version, package);
}

SignedReleaseText SignDeltaWith(const TestKey& key, int base, int version,
                                const std::string& delta)
{
    // The base enters the signed text but not the returned fields. SignedDeltaSection therefore
    // takes it again, and it must be the same number for the signature to match: signed with base
    // 1, the section must be [delta.1] with from=1.
    const DeltaStatement statement{base, StatementOf(version, delta)};
    return TextOf(statement.target, StatementText(statement), key);
}

SignedReleaseText SignDelta(int base, int version, const std::string& delta)
{
    return SignDeltaWith(FixedTestKey(), base, version, delta);
}

std::string SignedDeltaSection(int base, const SignedReleaseText& delta, const std::string& url)
{
    const std::string from = std::to_string(base);
    return "[delta." + from + "]\r\nfrom=" + from + "\r\nver=" + delta.version + "\r\nurl=" +
           url + "\r\nlength=" + delta.length + "\r\nsha256=" + delta.sha256 +
           "\r\nsignature=" + delta.signature + "\r\n";
}

SignedReleaseText SignManifestWith(const TestKey& key, int version, const std::string& manifest)
{
    const ReleaseStatement statement = StatementOf(version, manifest);
    // Signs ManifestStatementText, where a release signs StatementText, over the same kind of
    // version, length and digest.
    return TextOf(statement, ManifestStatementText(statement), key);
}

SignedReleaseText SignManifest(int version, const std::string& manifest)
{
    return SignManifestWith(FixedTestKey(), version, manifest);
}

std::string SignedFilesSection(const SignedReleaseText& manifest, const std::string& url)
{
    return "[files]\r\nver=" + manifest.version + "\r\nurl=" + url + "\r\nlength=" +
           manifest.length + "\r\nsha256=" + manifest.sha256 + "\r\nsignature=" +
           manifest.signature + "\r\n";
}

// The URL is not among the signed values, so the same signed release can be announced at another
// address without signing again.
std::string SignedServerIni(const SignedReleaseText& release, const std::string& packageUrl)
{
    return "[upgrade]\r\nver=" + release.version + "\r\nurl=" + packageUrl + "\r\nlength=" +
           release.length + "\r\nsha256=" + release.sha256 + "\r\nsignature=" +
           release.signature + "\r\n";
}
