#pragma once
// SHA-256 digests and ECDSA P-256 signature checks with Windows' own cryptography (CNG).
#include "platform/crypto_handles.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

using Sha256Digest = std::array<uint8_t, 32>;

// Two P-256 numbers of 32 big-endian bytes each: a public key (x then y) or a signature (r
// then s).
using P256Pair = std::array<uint8_t, 64>;

// A SHA-256 digest of bytes given piece by piece.
class CSha256 {
public:
    // Starts a new digest, dropping any unfinished one; false when the system cannot.
    bool Start();
    bool Add(const void* bytes, std::size_t count);
    // The digest of everything added since Start; a new Start is needed after it.
    bool Finish(Sha256Digest& digest);

private:
    CUniqueAlgorithm m_hAlgorithm;
    CUniqueHash m_hHash;
};

// The SHA-256 digest of `bytes`; empty when the system cannot make one.
std::optional<Sha256Digest> Sha256Of(std::string_view bytes);

// Whether CNG takes `point` as a P-256 public key. Windows refuses a point off the curve here;
// Wine 8 does not, so a caller that must refuse those checks the curve itself as well.
bool ImportsAsP256PublicKey(const P256Pair& point);

// True when `signature` is a valid ECDSA P-256 signature of `digest` under `publicKey`; false
// for any other signature, a key that does not import, and when the system cannot check.
bool VerifyP256Signature(const P256Pair& publicKey, const Sha256Digest& digest,
                         const P256Pair& signature);

// Fills `bytes` with `count` random bytes from the system's generator (the one it prefers for
// keys); false when it cannot.
bool RandomBytes(void* bytes, std::size_t count);

}  // namespace platform
