// Keeps a user and password in the current user's credential store as `cmdkey /generic:TARGET
// /user:USER /pass:PASSWORD` does (Wine has no cmdkey): a generic credential, the password as
// UTF-16 without its NUL, kept for the logon session and beyond.
//   store_credential add TARGET USER PASSWORD
//   store_credential delete TARGET
#include <windows.h>

#include <wincred.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv)
{
    if (argc == 5 && std::wcscmp(argv[1], L"add") == 0) {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = argv[2];
        credential.UserName = argv[3];
        credential.CredentialBlob = reinterpret_cast<BYTE*>(argv[4]);
        credential.CredentialBlobSize = static_cast<DWORD>(std::wcslen(argv[4]) * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        return ::CredWriteW(&credential, 0) ? 0 : 1;
    }
    if (argc == 3 && std::wcscmp(argv[1], L"delete") == 0)
        return ::CredDeleteW(argv[2], CRED_TYPE_GENERIC, 0) ? 0 : 1;
    return 2;
}
