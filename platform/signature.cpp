/*
 * Decides whether a file matches a signature by hashing it with SHA-256 and letting CNG check the
 * digest against the key. The two lengths are tested first, then HashFile reads the file, and the
 * ECDSA provider is opened only once a digest exists. Each failing step returns false, so the
 * caller cannot tell a bad signature from an unreadable file.
 */
#include "platform/signature.h"

#include "platform/crypto_handles.h"

#include <cstring>

namespace platform {

namespace {

constexpr size_t kCoordinateSize = 32;
constexpr size_t kDigestSize = 32;

CUniqueAlgorithm OpenAlgorithm(const wchar_t* name)
{
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0)))
        return CUniqueAlgorithm();
    return CUniqueAlgorithm(algorithm);
}

// `digest` is filled only by the last call, so its bytes mean nothing when the result is false.
bool HashFile(const std::string& path, UCHAR (&digest)[kDigestSize])
{
    CUniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    CUniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
    if (!file || !algorithm)
        return false;
    BCRYPT_HASH_HANDLE rawHash = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptCreateHash(algorithm.get(), &rawHash, nullptr, 0, nullptr, 0, 0)))
        return false;
    // Declared after `algorithm`, so it is destroyed first: the hash goes before the provider it
    // was made from.
    CUniqueHash hash(rawHash);
    // Read in pieces so that memory use does not grow with the file: 150,000 bytes arrive as
    // 65,536, 65,536 and 18,928.
    std::vector<UCHAR> buffer(1 << 16);
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return false;
        // A successful read of 0 bytes is the end of the file; an empty file comes here at once
        // and gets the digest of no data.
        if (got == 0)
            break;
        if (!BCRYPT_SUCCESS(::BCryptHashData(hash.get(), buffer.data(), got, 0)))
            return false;
    }
    return BCRYPT_SUCCESS(::BCryptFinishHash(hash.get(), digest, kDigestSize, 0));
}

}  // namespace

bool VerifyFileSignature(const std::string& path, const std::vector<uint8_t>& publicKey,
                         const std::vector<uint8_t>& signature)
{
    if (publicKey.size() != 2 * kCoordinateSize || signature.size() != 2 * kCoordinateSize)
        return false;
    UCHAR digest[kDigestSize];
    if (!HashFile(path, digest))
        return false;

    CUniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!algorithm)
        return false;
    // CNG takes the key as a header with x and y right behind it: 8 + 64 = 72 bytes.
    std::vector<UCHAR> blob(sizeof(BCRYPT_ECCKEY_BLOB) + publicKey.size());
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, kCoordinateSize};
    std::memcpy(blob.data(), &header, sizeof(header));
    std::memcpy(blob.data() + sizeof(header), publicKey.data(), publicKey.size());
    BCRYPT_KEY_HANDLE rawKey = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                              &rawKey, blob.data(),
                                              static_cast<ULONG>(blob.size()), 0)))
        return false;
    CUniqueKey key(rawKey);
    std::vector<UCHAR> signatureBytes(signature.begin(), signature.end());
    // Compared with 0 because BCRYPT_SUCCESS would accept any status that is not negative.
    return ::BCryptVerifySignature(key.get(), nullptr, digest, kDigestSize, signatureBytes.data(),
                                   static_cast<ULONG>(signatureBytes.size()), 0) == 0;
}

}  // namespace platform
