#include "network/proxy_choice.h"

#include "log/run_log.h"
#include "platform/credentials.h"
#include "platform/internet_settings.h"
#include "platform/profile.h"
#include "process/name_match.h"

namespace {

// The user stored for `proxy`, and its configuration line for the tool in `config`.
platform::CredentialRead StoredUser(std::string_view proxy, std::string& user,
                                    CSecretText& config)
{
    CSecretText password(platform::kMostPasswordBytes);
    platform::CredentialRead read =
        platform::ReadGenericCredential(ProxyHostPort(proxy), user, password);
    // A user name that the tool would split makes no usable line.
    if (read == platform::CredentialRead::Found &&
        !AppendProxyUserConfig(user, password.View(), config)) {
        config.Wipe();
        read = platform::CredentialRead::Unusable;
    }
    return read;
}

void LogCredential(std::string_view proxy, CRunLog& log)
{
    std::string user;
    CSecretText config(RequestRoute::kRouteInputRoom);
    const bool stored =
        !proxy.empty() && StoredUser(proxy, user, config) == platform::CredentialRead::Found;
    if (stored || IsHttpProxy(proxy))
        log.Write({"proxy: ", ProxyHostPort(proxy),
                   stored ? ": the user stored for it, " : ": no usable user stored for it; the "
                                                           "Windows logon if it asks",
                   stored ? std::string_view(user) : ""});
}

}  // namespace

CProxyChoice::CProxyChoice(ProxySource source, std::string forHttp, std::string forHttps,
                           std::string bypass)
    : m_source(source), m_forHttp(std::move(forHttp)), m_forHttps(std::move(forHttps)),
      m_bypass(std::move(bypass))
{
}

CProxyChoice CProxyChoice::ForRun(const std::string& clientIni, CRunLog& log)
{
    CProxyChoice choice;
    const std::string value =
        platform::ReadProfileTextIfPresent(kProxySection, kProxyKey, clientIni.c_str())
            .value_or(std::string());
    const char* why = "nothing names one";
    choice.m_forHttp = ParseProxyUrl(value);
    if (value == kDirectWord) {
        choice.m_source = ProxySource::ClientIniDirect;
        why = "[air] proxy=direct in client.ini";
    } else if (!choice.m_forHttp.empty()) {
        choice.m_source = ProxySource::ClientIni;
        choice.m_forHttps = choice.m_forHttp;
        why = "[air] proxy= in client.ini";
    } else {
        if (!value.empty())
            log.Write("settings: [air] proxy= is not direct, http://HOST:PORT or "
                      "socks5h://HOST:PORT; ignored");
        platform::UserProxySettings windows = platform::ReadUserProxySettings();
        bool refused = windows.refused;
        bool refusedHttps = false;
        choice.m_forHttp = WindowsProxyFor(windows.proxy, "http", refused);
        choice.m_forHttps = WindowsProxyFor(windows.proxy, "https", refusedHttps);
        if (refused || refusedHttps) {
            log.Write("proxy: the Windows settings' proxy is not HOST[:PORT]; ignored");
            choice.m_forHttp.clear();
            choice.m_forHttps.clear();
        }
        if (!choice.m_forHttp.empty() || !choice.m_forHttps.empty()) {
            choice.m_source = ProxySource::WindowsSettings;
            choice.m_bypass = std::move(windows.bypass);
            why = windows.fromValues ? "the Windows settings (registry values; WinHTTP named none)"
                                     : "the Windows settings";
        } else if (platform::IsProxyEnvironmentSet()) {
            choice.m_source = ProxySource::Environment;
            why = "curl.exe reads the environment's http_proxy, https_proxy or all_proxy";
        } else if (windows.script) {
            why = "the Windows settings' configuration script is not read";
        }
    }
    const auto named = [](const std::string& proxy) {
        return proxy.empty() ? std::string_view("none") : std::string_view(proxy);
    };
    const bool bypass = !choice.m_bypass.empty();
    log.Write({"proxy: ", named(choice.m_forHttp), " for http, ", named(choice.m_forHttps),
               " for https", bypass ? " (bypassed for \"" : "", choice.m_bypass,
               bypass ? "\")" : "", ": ", why});
    LogCredential(choice.m_forHttp, log);
    if (choice.m_forHttps != choice.m_forHttp)
        LogCredential(choice.m_forHttps, log);
    return choice;
}

std::string_view CProxyChoice::ProxyFor(std::string_view url) const
{
    if (m_source == ProxySource::WindowsSettings && IsBypassed(m_bypass, url))
        return {};
    return ImageNamesMatch(PartsOfUrl(url).scheme, "https") ? m_forHttps : m_forHttp;
}

void CProxyChoice::RouteFor(std::string_view url, RequestRoute& route) const
{
    route.input.Wipe();
    route.options.clear();
    if (m_source == ProxySource::None || m_source == ProxySource::Environment)
        return;
    const std::string_view proxy = ProxyFor(url);
    std::string user;
    const bool stored =
        !proxy.empty() && StoredUser(proxy, user, route.input) == platform::CredentialRead::Found;
    route.options = ProxyOptions(proxy, stored);
}
