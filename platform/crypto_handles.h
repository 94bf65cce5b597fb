#pragma once
// Owners for the handles of Windows' cryptography (CNG): providers, hashes and keys.
#include "platform/handles.h"

#include <bcrypt.h>

namespace platform {

struct AlgorithmTraits {
    using pointer = BCRYPT_ALG_HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};

struct HashTraits {
    using pointer = BCRYPT_HASH_HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::BCryptDestroyHash(h); }
};

struct KeyTraits {
    using pointer = BCRYPT_KEY_HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::BCryptDestroyKey(h); }
};

using CUniqueAlgorithm = CUniqueResource<AlgorithmTraits>;
using CUniqueHash = CUniqueResource<HashTraits>;
using CUniqueKey = CUniqueResource<KeyTraits>;

}  // namespace platform
