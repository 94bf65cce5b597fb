// Loads bcrypt.dll and reports which one it got, for tests that lay a stand-in bcrypt.dll
// beside this program.
//   plain       LoadLibraryW, the default search
//   restricted  platform::RestrictLibrarySearch, then LoadLibraryW
//   system      platform::LoadSystemLibrary
//   digest      platform::Sha256Of("abc") through the product's own loading of bcrypt.dll
// Prints the loaded module's path. Exit status: 0 the system's bcrypt.dll, 1 the stand-in,
// 2 none could be loaded, 3 the digest is wrong, 4 unknown mode.
#include "platform/crypto.h"
#include "platform/system_library.h"

#include <windows.h>

#include <cstdio>
#include <cstring>

namespace {

int Report(HMODULE module)
{
    if (module == nullptr) {
        std::printf("no bcrypt.dll (error %lu)\n", ::GetLastError());
        return 2;
    }
    wchar_t path[MAX_PATH] = L"";
    ::GetModuleFileNameW(module, path, MAX_PATH);
    std::printf("%ls\n", path);
    return ::GetProcAddress(module, "PlantedMarker") != nullptr ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* mode = argc >= 2 ? argv[1] : "";
    if (std::strcmp(mode, "plain") == 0)
        return Report(::LoadLibraryW(L"bcrypt.dll"));
    if (std::strcmp(mode, "restricted") == 0) {
        if (!platform::RestrictLibrarySearch())
            std::printf("RestrictLibrarySearch failed\n");
        return Report(::LoadLibraryW(L"bcrypt.dll"));
    }
    if (std::strcmp(mode, "system") == 0) {
        platform::CUniqueLibrary library = platform::LoadSystemLibrary(L"bcrypt.dll");
        return Report(library.get());
    }
    if (std::strcmp(mode, "digest") == 0) {
        // SHA-256("abc"), the first example of FIPS 180-2.
        const platform::Sha256Digest expected = {
            0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
            0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
            0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
        const std::optional<platform::Sha256Digest> digest = platform::Sha256Of("abc");
        const int status = Report(::GetModuleHandleW(L"bcrypt.dll"));
        if (!digest)
            return 2;
        return *digest == expected ? status : 3;
    }
    return 4;
}
