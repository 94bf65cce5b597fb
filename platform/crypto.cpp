#include "platform/crypto.h"

#include <cstring>
#include <limits>

namespace platform {

namespace {

CUniqueAlgorithm OpenAlgorithm(const wchar_t* name)
{
    const BcryptFunctions* bcrypt = Bcrypt();
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    // An empty owner covers both a library that did not load and a provider that did not open.
    // Code holding a non-empty algorithm may therefore call Bcrypt() without a null check.
    if (bcrypt == nullptr ||
        !BCRYPT_SUCCESS(bcrypt->OpenAlgorithmProvider(&algorithm, name, nullptr, 0)))
        return CUniqueAlgorithm();
    return CUniqueAlgorithm(algorithm);
}

CUniqueKey ImportP256PublicKey(const CUniqueAlgorithm& algorithm, const P256Pair& point)
{
    // CNG expects a header with the curve's magic and the coordinate length, 32 bytes, directly
    // followed by x and y. That makes 8 + 64 = 72 bytes here.
    const BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDSA_PUBLIC_P256_MAGIC, 32};
    UCHAR blob[sizeof(header) + sizeof(point)];
    std::memcpy(blob, &header, sizeof(header));
    std::memcpy(blob + sizeof(header), point.data(), sizeof(point));
    BCRYPT_KEY_HANDLE key = nullptr;
    if (!BCRYPT_SUCCESS(Bcrypt()->ImportKeyPair(algorithm.get(), nullptr, BCRYPT_ECCPUBLIC_BLOB,
                                                &key, blob, sizeof(blob), 0)))
        return CUniqueKey();
    return CUniqueKey(key);
}

}  // namespace

bool CSha256::Start()
{
    m_hHash.reset();
    // The provider is kept between digests, so a reused object opens it once.
    if (!m_hAlgorithm)
        m_hAlgorithm = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
    if (!m_hAlgorithm)
        return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (!BCRYPT_SUCCESS(Bcrypt()->CreateHash(m_hAlgorithm.get(), &hash, nullptr, 0, nullptr, 0, 0)))
        return false;
    m_hHash.reset(hash);
    return true;
}

bool CSha256::Add(const void* bytes, std::size_t count)
{
    if (!m_hHash)
        return false;
    // CNG takes the input as a writable pointer but does not write it.
    auto* next = static_cast<UCHAR*>(const_cast<void*>(bytes));
    // HashData takes a 32-bit length, so larger input is split: 5 GiB goes in as 4294967295 bytes
    // and then 1073741825. A count of 0 succeeds without a call.
    while (count > 0) {
        const ULONG piece = static_cast<ULONG>(
            count < std::numeric_limits<ULONG>::max() ? count : std::numeric_limits<ULONG>::max());
        if (!BCRYPT_SUCCESS(Bcrypt()->HashData(m_hHash.get(), next, piece, 0)))
            return false;
        next += piece;
        count -= piece;
    }
    return true;
}

bool CSha256::Finish(Sha256Digest& digest)
{
    if (!m_hHash)
        return false;
    const bool finished = BCRYPT_SUCCESS(
        Bcrypt()->FinishHash(m_hHash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
    // A finished CNG hash takes no more data, so the handle is dropped even on failure, and Add
    // and Finish then return false until the next Start.
    m_hHash.reset();
    return finished;
}

std::optional<Sha256Digest> Sha256Of(std::string_view bytes)
{
    CSha256 sha;
    Sha256Digest digest;
    if (!sha.Start() || !sha.Add(bytes.data(), bytes.size()) || !sha.Finish(digest))
        return std::nullopt;
    return digest;
}

bool ImportsAsP256PublicKey(const P256Pair& point)
{
    CUniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    return algorithm && ImportP256PublicKey(algorithm, point);
}

bool VerifyP256Signature(const P256Pair& publicKey, const Sha256Digest& digest,
                         const P256Pair& signature)
{
    CUniqueAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
    if (!algorithm)
        return false;
    CUniqueKey key = ImportP256PublicKey(algorithm, publicKey);
    if (!key)
        return false;
    // VerifySignature takes non-const pointers, so it is given copies and the caller's constants
    // stay out of its reach.
    Sha256Digest digestCopy = digest;
    P256Pair signatureCopy = signature;
    // Only success counts: STATUS_INVALID_SIGNATURE and every other failure are a refusal.
    return Bcrypt()->VerifySignature(key.get(), nullptr, digestCopy.data(),
                                     static_cast<ULONG>(digestCopy.size()), signatureCopy.data(),
                                     static_cast<ULONG>(signatureCopy.size()), 0) == 0;
}

bool RandomBytes(void* bytes, std::size_t count)
{
    const BcryptFunctions* bcrypt = Bcrypt();
    return bcrypt != nullptr && bcrypt->GenRandom != nullptr &&
           count <= std::numeric_limits<ULONG>::max() &&
           BCRYPT_SUCCESS(bcrypt->GenRandom(nullptr, static_cast<PUCHAR>(bytes),
                                            static_cast<ULONG>(count),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace platform
