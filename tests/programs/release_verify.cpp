// Checks a published release the way an updater that holds a release key does, for the tests
// of the publishing scripts: openssl's signatures must check out in Windows' own cryptography.
//   release_verify CLIENT_INI SERVER_INI PACKAGE
// Prints one line per check (key, statement, signature, package, sig); exits 0 when the key is
// usable, the statement reads strictly, its signature checks out and the package is the one it
// names, 1 otherwise, 2 on a wrong call.
#include "platform/locked_file.h"
#include "platform/profile.h"
#include "tests/support/legacy_signature.h"
#include "release/release_check.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

const char* KeyStateName(ReleaseKeyState state)
{
    switch (state) {
    case ReleaseKeyState::Absent:
        return "absent";
    case ReleaseKeyState::Unusable:
        return "unusable";
    case ReleaseKeyState::Usable:
        return "usable";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const char* clientIni = argv[1];
    const char* serverIni = argv[2];
    const ReleaseKey key =
        ReadReleaseKey(platform::ReadProfileTextIfPresent("upgrade", "pubkey", clientIni));
    std::printf("key: %s\n", KeyStateName(key.state));

    const std::optional<ReleaseStatement> statement = ParseReleaseStatement(
        platform::ReadProfileText("upgrade", "ver", serverIni),
        platform::ReadProfileText("upgrade", "length", serverIni),
        platform::ReadProfileText("upgrade", "sha256", serverIni),
        platform::ReadProfileText("upgrade", "signature", serverIni));
    std::printf("statement: %s\n", statement ? "read" : "refused");
    const bool signatureGood = statement && VerifyReleaseStatement(key, *statement);
    std::printf("signature: %s\n", signatureGood ? "good" : "bad");

    platform::CLockedFile package;
    platform::Sha256Digest digest{};
    uint64_t bytesRead = 0;
    const bool packageRead = package.Open(argv[3]) && package.GetSha256(digest, bytesRead);
    const bool packageMatches =
        packageRead && statement && PackageMatchesStatement(*statement, bytesRead, digest);
    std::printf("package: %s\n", packageMatches ? "matches" : "differs");
    package.Close();

    // The package-only signature that updaters predating the statement check.
    std::vector<uint8_t> keyBytes(key.point.begin(), key.point.end());
    std::vector<uint8_t> sig(64);
    const std::string sigText = platform::ReadProfileText("upgrade", "sig", serverIni);
    const bool sigGood = key.state == ReleaseKeyState::Usable && ParseHexDigits(sigText, sig) &&
                         platform::VerifyFileSignature(argv[3], keyBytes, sig);
    std::printf("sig: %s\n", sigGood ? "good" : "bad");

    return key.state == ReleaseKeyState::Usable && signatureGood && packageMatches ? 0 : 1;
}
