#include "platform/internet_settings.h"

#include "platform/system_library.h"

#include <winhttp.h>

namespace platform {

namespace {

// The strings WinHTTP hands over, freed with GlobalFree.
struct CProxyConfig {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
    CProxyConfig() = default;
    CProxyConfig(const CProxyConfig&) = delete;
    CProxyConfig& operator=(const CProxyConfig&) = delete;
    ~CProxyConfig()
    {
        for (LPWSTR text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass})
            if (text != nullptr)
                ::GlobalFree(text);
    }
};

// `text` in ASCII, every other character as `other`.
std::string Ascii(const wchar_t* text, char other, bool& clean)
{
    std::string ascii;
    for (; text != nullptr && *text != 0; ++text) {
        clean = clean && *text < 0x80;
        ascii += *text < 0x80 ? static_cast<char>(*text) : other;
    }
    return ascii;
}

constexpr const wchar_t* kSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::wstring ReadSettingsText(const wchar_t* name)
{
    wchar_t value[2048] = L"";
    DWORD size = sizeof(value);
    if (::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, name, RRF_RT_REG_SZ, nullptr, value,
                       &size) != ERROR_SUCCESS)
        return std::wstring();
    return value;
}

}  // namespace

UserProxySettings ReadUserProxySettings()
{
    UserProxySettings settings;
    bool clean = true;
    bool ignored = true;
    CProxyConfig ie;
    const CUniqueLibrary library = LoadSystemLibrary(L"winhttp.dll");
    const auto read = LibraryFunction<decltype(&::WinHttpGetIEProxyConfigForCurrentUser)>(
        library, "WinHttpGetIEProxyConfigForCurrentUser");
    if (read != nullptr && read(&ie.config)) {
        settings.script = ie.config.lpszAutoConfigUrl != nullptr;
        if (ie.config.lpszProxy != nullptr) {
            settings.proxy = Ascii(ie.config.lpszProxy, '?', clean);
            settings.bypass = Ascii(ie.config.lpszProxyBypass, '\x7f', ignored);
        }
    }
    DWORD enable = 0;
    DWORD size = sizeof(enable);
    if (settings.proxy.empty() &&
        ::RegGetValueW(HKEY_CURRENT_USER, kSettingsKey, L"ProxyEnable", RRF_RT_REG_DWORD, nullptr,
                       &enable, &size) == ERROR_SUCCESS &&
        enable == 1) {
        settings.proxy = Ascii(ReadSettingsText(L"ProxyServer").c_str(), '?', clean);
        settings.bypass = Ascii(ReadSettingsText(L"ProxyOverride").c_str(), '\x7f', ignored);
        settings.fromValues = !settings.proxy.empty();
    }
    settings.refused = !clean;
    if (settings.refused)
        settings.proxy.clear();
    return settings;
}

bool IsProxyEnvironmentSet()
{
    for (const wchar_t* name : {L"http_proxy", L"https_proxy", L"all_proxy"})
        if (::GetEnvironmentVariableW(name, nullptr, 0) > 1)
            return true;
    return false;
}

}  // namespace platform
