#pragma once
// Owners for the handles of Windows' cryptography (CNG): providers, hashes and keys. A handle
// exists only when bcrypt.dll was loaded, so closing goes through the same loaded library.
#include "platform/bcrypt_library.h"
#include "platform/handles.h"

namespace platform {

struct AlgorithmTraits {
    using pointer = BCRYPT_ALG_HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { Bcrypt()->CloseAlgorithmProvider(h, 0); }
};

struct HashTraits {
    using pointer = BCRYPT_HASH_HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { Bcrypt()->DestroyHash(h); }
};

struct KeyTraits {
    using pointer = BCRYPT_KEY_HANDLE;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { Bcrypt()->DestroyKey(h); }
};

using CUniqueAlgorithm = CUniqueResource<AlgorithmTraits>;
using CUniqueHash = CUniqueResource<HashTraits>;
using CUniqueKey = CUniqueResource<KeyTraits>;

}  // namespace platform
