#pragma once
// Checks that a file was signed by the holder of an ECDSA P-256 key, with Windows' own
// cryptography (CNG).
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
