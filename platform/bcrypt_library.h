#pragma once
// Windows' cryptography (CNG, bcrypt.dll), loaded from the system folder at first use instead
// of imported: bcrypt.dll is not a KnownDLL, so an import would be looked for in the program
// folder first. Only platform/ uses these.
#include <windows.h>

#include <bcrypt.h>

namespace platform {

// The bcrypt.dll functions the updater calls, by their names without the "BCrypt" prefix.
struct BcryptFunctions {
    decltype(&::BCryptOpenAlgorithmProvider) OpenAlgorithmProvider;
    decltype(&::BCryptCloseAlgorithmProvider) CloseAlgorithmProvider;
    decltype(&::BCryptCreateHash) CreateHash;
    decltype(&::BCryptHashData) HashData;
    decltype(&::BCryptFinishHash) FinishHash;
    decltype(&::BCryptDestroyHash) DestroyHash;
    decltype(&::BCryptImportKeyPair) ImportKeyPair;
    decltype(&::BCryptDestroyKey) DestroyKey;
    decltype(&::BCryptVerifySignature) VerifySignature;
    // Not needed for the checks above: null where the library lacks it.
    decltype(&::BCryptGenRandom) GenRandom;
};

// bcrypt.dll's functions from the system folder, loaded once and kept for the process's
// lifetime; null when the library or one of its functions cannot be had.
const BcryptFunctions* Bcrypt();

}  // namespace platform
