#pragma once
// The proxy that the current user's Windows settings name, as WinHTTP reads them (winhttp.dll,
// loaded from the system folder at first use: it is not a KnownDLL, so an import would be looked
// for in the program folder first), and the proxy variables of the environment.
#include <string>

namespace platform {

// The static proxy of the current user's settings and its bypass list, in ASCII (any other
// character of the bypass list as 0x7F, which no host of a URL holds).
struct UserProxySettings {
    // ProxyServer: "HOST:PORT", or "http=HOST:PORT;https=..."; empty when none is set.
    std::string proxy;
    // ProxyOverride: the hosts that are reached directly.
    std::string bypass;
    // Read from the values ProxyEnable, ProxyServer and ProxyOverride of the key Internet
    // Settings, since WinHTTP named none (Wine's WinHTTP reads only the key's binary
    // Connections\DefaultConnectionSettings, where Windows keeps the same in another form).
    bool fromValues = false;
    // The proxy is set, but holds a character other than ASCII: none is used.
    bool refused = false;
    // The settings name a configuration script (a PAC file), which is not read.
    bool script = false;
};

// WinHttpGetIEProxyConfigForCurrentUser, and where it names no static proxy, the registry values
// that Windows keeps beside it.
UserProxySettings ReadUserProxySettings();

// Whether one of the proxy variables that curl.exe reads is set in the environment: http_proxy,
// https_proxy or all_proxy (Windows' names match in any case).
bool IsProxyEnvironmentSet();

}  // namespace platform
