#pragma once
// The signed release statement of server.ini, its key handovers and the key of client.ini, as
// text: the strict readings of their fields, the exact bytes that are signed, and whether a key
// is a point of the P-256 curve. Free of the system (also compiled natively for fuzzing).
//
// A statement is signed over these lines, each ending in "\n":
//   updater.exe signed release, format 1
//   ver=<version>      signed 32-bit, canonical decimal
//   length=<bytes>     1 to 2^53, canonical decimal
//   sha256=<digest>    64 lowercase hexadecimal digits
// A delta's statement (the files that changed since the base version) is signed over these:
//   updater.exe signed delta, format 1
//   from=<version>     the base version, as ver=
//   ver=<version>      the version that the delta makes of the base
//   length=<bytes>     the delta's own length and digest, as above
//   sha256=<digest>
// A release's manifest (every file of it with its size and SHA-256, served beside the package so
// that an updater fetches only the files it lacks) is signed over these:
//   updater.exe signed manifest, format 1
//   ver=<version>      the release it lists
//   length=<bytes>     the manifest's own length and digest, as above
//   sha256=<digest>
// A key handover (the old key naming the key that takes over from it) is signed by the old key
// over these:
//   updater.exe signed key handover, format 1
//   old=<key>          the old key's 128 hexadecimal digits, lowercase, as client.ini holds it
//   new=<key>          the new key's, likewise
// Their first lines differ, so that no signature of one kind verifies as another.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The largest package length a statement can name.
inline constexpr uint64_t kMaxReleaseLength = uint64_t{1} << 53;

// The first line of every statement; a later format changes it.
inline constexpr std::string_view kStatementHeader = "updater.exe signed release, format 1\n";
inline constexpr std::string_view kDeltaStatementHeader = "updater.exe signed delta, format 1\n";
inline constexpr std::string_view kManifestStatementHeader =
    "updater.exe signed manifest, format 1\n";
inline constexpr std::string_view kHandoverStatementHeader =
    "updater.exe signed key handover, format 1\n";

// The most handovers that server.ini's chain of keys holds and that a client follows.
inline constexpr int kMostKeyHandovers = 8;

using ReleaseDigest = std::array<uint8_t, 32>;
// Two P-256 numbers of 32 big-endian bytes each: a key's x then y, or a signature's r then s.
using ReleasePair = std::array<uint8_t, 64>;

// What server.ini states about a release, and the signature over that statement.
struct ReleaseStatement {
    int32_t version = 0;
    uint64_t length = 0;
    ReleaseDigest sha256{};
    ReleasePair signature{};
};

// What server.ini states about a delta: the version it applies to, and a statement of the
// version it makes, with the delta's own length, digest and signature.
struct DeltaStatement {
    int32_t base = 0;
    ReleaseStatement target;
};

// What server.ini states about a retired key: the key that it hands over to, signed by it.
struct KeyHandover {
    ReleasePair oldKey{};
    ReleasePair newKey{};
    ReleasePair signature{};
};

// `text` as a version: "-?(0|[1-9][0-9]*)" within the signed 32-bit range, nothing else (no
// blanks, no '+', no leading zeros, no trailing text).
std::optional<int32_t> ParseReleaseVersion(std::string_view text);

// `text` as a package length: "[1-9][0-9]*" up to kMaxReleaseLength, nothing else.
std::optional<uint64_t> ParseReleaseLength(std::string_view text);

// Fills `bytes` from `text`, which must be exactly two hexadecimal digits (either case) per
// byte; false, with `bytes` unspecified, for anything else.
bool ParseHexDigits(std::string_view text, std::span<uint8_t> bytes);

// The statement that server.ini's `ver`, `length`, `sha256` (64 hexadecimal digits) and
// `signature` (128) texts spell; nothing when any of them is not read strictly.
std::optional<ReleaseStatement> ParseReleaseStatement(std::string_view version,
                                                      std::string_view length,
                                                      std::string_view sha256,
                                                      std::string_view signature);

// The delta statement that server.ini's `from`, `ver`, `length`, `sha256` and `signature` texts
// of a delta spell, each read as ParseReleaseStatement reads them; nothing when any is not.
std::optional<DeltaStatement> ParseDeltaStatement(std::string_view base, std::string_view version,
                                                  std::string_view length,
                                                  std::string_view sha256,
                                                  std::string_view signature);

// The handover that server.ini's `old`, `new` (128 hexadecimal digits each) and `signature`
// (128) texts of a [key.N] section spell; nothing when any of them is not read strictly.
// Whether the keys are points of the curve is for the one who follows the chain.
std::optional<KeyHandover> ParseKeyHandover(std::string_view oldKey, std::string_view newKey,
                                            std::string_view signature);

// `bytes` as lowercase hexadecimal digits, two per byte.
std::string LowerHex(std::span<const uint8_t> bytes);

// The exact bytes that the statement's signature signs.
std::string StatementText(const ReleaseStatement& statement);
std::string StatementText(const DeltaStatement& statement);
std::string StatementText(const KeyHandover& handover);
// The exact bytes that a manifest statement's signature signs: `statement` holds the release's
// version and the manifest's length and digest.
std::string ManifestStatementText(const ReleaseStatement& statement);

// Whether a package whose `bytesRead` bytes have the SHA-256 `digest` is the one `statement`
// names.
bool PackageMatchesStatement(const ReleaseStatement& statement, uint64_t bytesRead,
                             const ReleaseDigest& digest);

// Whether `point` (x then y) is a point of the P-256 curve: both coordinates below the field
// prime and y^2 = x^3 - 3x + b there.
bool IsP256Point(const ReleasePair& point);

// client.ini's key text as a P-256 point: exactly 128 hexadecimal digits (either case) that
// form a point of the curve; nothing for anything else.
std::optional<ReleasePair> ParseReleaseKeyText(std::string_view text);
