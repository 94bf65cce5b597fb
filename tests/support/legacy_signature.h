#pragma once
// The package-only signature that updaters before the signed release statement check
// (server.ini's sig=), which scripts/sign-package.sh still prints for them: an ECDSA P-256
// signature of the package's SHA-256 digest, checked with Windows' own cryptography.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// True when `signature` (r then s, 32 bytes each) is a valid ECDSA P-256 signature of the
// SHA-256 digest of the file at `path` under `publicKey` (x then y, 32 bytes each). False for
// a bad signature, a malformed key or signature, and a file that cannot be read.
bool VerifyFileSignature(const std::string& path, const std::vector<uint8_t>& publicKey,
                         const std::vector<uint8_t>& signature);

}  // namespace platform
