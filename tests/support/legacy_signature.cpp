/*
 * Checks a raw key and signature against a file's digest; the first step that fails, from the
 * sizes to the opening, hashing and verifying, makes the answer false.
 */
#include "tests/support/legacy_signature.h"

#include "platform/crypto.h"
#include "platform/locked_file.h"

#include <algorithm>

namespace platform {

bool VerifyFileSignature(const std::string& path, const std::vector<uint8_t>& publicKey,
                         const std::vector<uint8_t>& signature)
{
    P256Pair key;
    P256Pair signatureBytes;
    // std::copy does not check its destination, so a longer vector would write past these fixed
    // arrays.
    if (publicKey.size() != key.size() || signature.size() != signatureBytes.size())
        return false;
    std::copy(publicKey.begin(), publicKey.end(), key.begin());
    std::copy(signature.begin(), signature.end(), signatureBytes.begin());

    CLockedFile file;
    Sha256Digest digest;
    uint64_t bytesRead = 0;
    return file.Open(path) && file.GetSha256(digest, bytesRead) &&
           VerifyP256Signature(key, digest, signatureBytes);
}

}  // namespace platform
