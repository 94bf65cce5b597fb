#include "platform/credentials.h"

#include "platform/wide_path.h"

#include <windows.h>

#include <wincred.h>

namespace platform {

namespace {

// A credential as the store hands it over, its password bytes overwritten before it is freed.
struct CCredential {
    PCREDENTIALW credential = nullptr;
    CCredential() = default;
    CCredential(const CCredential&) = delete;
    CCredential& operator=(const CCredential&) = delete;
    ~CCredential()
    {
        if (credential == nullptr)
            return;
        ::SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        ::CredFree(credential);
    }
};

// `count` UTF-16 units in UTF-8, appended to `out`; false for a unit that is half a pair. The
// buffer that the conversion passes through is overwritten after it.
bool AppendUtf8(const wchar_t* units, std::size_t count, CSecretText& out)
{
    char bytes[kMostPasswordBytes];
    const int size = count == 0 ? 0
                                : ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, units,
                                                        static_cast<int>(count), bytes,
                                                        sizeof(bytes), nullptr, nullptr);
    const bool converted = (size > 0 || count == 0) && out.Append(std::string_view(bytes, size));
    ::SecureZeroMemory(bytes, sizeof(bytes));
    return converted;
}

}  // namespace

CredentialRead ReadGenericCredential(std::string_view target, std::string& user,
                                     CSecretText& password)
{
    user.clear();
    const std::wstring name = WideFromAnsi(target);
    CCredential stored;
    if (!::CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &stored.credential))
        return CredentialRead::None;
    const PCREDENTIALW credential = stored.credential;
    const wchar_t* userName = credential->UserName != nullptr ? credential->UserName : L"";
    CSecretText userText(kMostPasswordBytes);
    // The password as cmdkey stores it: UTF-16 units, without a terminating NUL.
    if (credential->CredentialBlobSize % sizeof(wchar_t) != 0 ||
        !AppendUtf8(userName, wcslen(userName), userText) ||
        !AppendUtf8(reinterpret_cast<const wchar_t*>(credential->CredentialBlob),
                    credential->CredentialBlobSize / sizeof(wchar_t), password)) {
        password.Wipe();
        return CredentialRead::Unusable;
    }
    user = userText.View();
    return CredentialRead::Found;
}

}  // namespace platform
