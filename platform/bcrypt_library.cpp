#include "platform/bcrypt_library.h"

#include "platform/system_library.h"

#include <type_traits>

namespace platform {

namespace {

struct CLoadedBcrypt {
    CUniqueLibrary library;
    BcryptFunctions functions{};
    bool complete = false;
};

CLoadedBcrypt LoadBcrypt()
{
    CLoadedBcrypt loaded;
    loaded.library = LoadSystemLibrary(L"bcrypt.dll");
    if (!loaded.library)
        return loaded;
    auto find = [&loaded](auto& function, const char* name) {
        using Function = std::remove_reference_t<decltype(function)>;
        function = LibraryFunction<Function>(loaded.library, name);
        return function != nullptr;
    };
    BcryptFunctions& f = loaded.functions;
    loaded.complete = find(f.OpenAlgorithmProvider, "BCryptOpenAlgorithmProvider") &&
                      find(f.CloseAlgorithmProvider, "BCryptCloseAlgorithmProvider") &&
                      find(f.CreateHash, "BCryptCreateHash") &&
                      find(f.HashData, "BCryptHashData") &&
                      find(f.FinishHash, "BCryptFinishHash") &&
                      find(f.DestroyHash, "BCryptDestroyHash") &&
                      find(f.ImportKeyPair, "BCryptImportKeyPair") &&
                      find(f.DestroyKey, "BCryptDestroyKey") &&
                      find(f.VerifySignature, "BCryptVerifySignature");
    find(f.GenRandom, "BCryptGenRandom");
    return loaded;
}

}  // namespace

const BcryptFunctions* Bcrypt()
{
    // C++ initializes a local static once, even with concurrent first callers; a failed load is
    // therefore remembered and not retried.
    static const CLoadedBcrypt loaded = LoadBcrypt();
    return loaded.complete ? &loaded.functions : nullptr;
}

}  // namespace platform
