#pragma once
// Which proxy the requests of a run go through, chosen once when the run begins: client.ini's
// [air] proxy=, else the static proxy of the current user's Windows settings (with its bypass
// list), else whatever curl.exe reads from the environment, else none. And, for each request,
// how the download tool is told it, with the proxy's user and password, where the credential
// store holds them, for its standard input only.
#include "network/proxy_text.h"
#include "platform/secret_text.h"

#include <string>
#include <string_view>

class CRunLog;

// client.ini's key for the proxy: the player's, since it belongs to the machine's network and not
// to a release (one of the keys an update keeps as the player left them).
inline constexpr const char* kProxySection = "air";
inline constexpr const char* kProxyKey = "proxy";

// How one request goes out.
struct RequestRoute {
    // The download tool's options for it, from a blank on; empty: the tool's own choice (the
    // environment's variables).
    std::string options;
    // What the tool reads from its standard input (--config -): the proxy's user and password.
    CSecretText input{kRouteInputRoom};

    // A user name of the store's 513 characters and a password of its 1280, in UTF-8, each
    // byte escaped at most once.
    static constexpr std::size_t kRouteInputRoom = 2 * (513 * 3 + 1280 * 3) + 24;
};

enum class ProxySource {
    None,             // nothing set anywhere: the tool connects directly
    Environment,      // the tool's own reading of its environment
    ClientIniDirect,  // proxy=direct: no proxy at all
    ClientIni,        // proxy=URL
    WindowsSettings,  // the current user's settings, as WinHTTP reads them
};

class CProxyChoice {
public:
    // No choice of the updater's: the tool reads its environment, as it always has.
    CProxyChoice() = default;
    // The choice of `source`: the proxies for http and https URLs (the same for client.ini's;
    // none: directly), and for the Windows settings the bypass list of their ProxyOverride.
    CProxyChoice(ProxySource source, std::string forHttp, std::string forHttps,
                 std::string bypass = {});

    // The choice for a run of the program folder whose client.ini is at `clientIni`, and why,
    // written to `log` (never a password).
    static CProxyChoice ForRun(const std::string& clientIni, CRunLog& log);

    ProxySource Source() const { return m_source; }

    // The proxy that a request of `url` goes through; empty when it goes directly, or the
    // tool chooses.
    std::string_view ProxyFor(std::string_view url) const;

    // How a request of `url` goes out, into `route`.
    void RouteFor(std::string_view url, RequestRoute& route) const;

private:
    ProxySource m_source = ProxySource::None;
    std::string m_forHttp;
    std::string m_forHttps;
    std::string m_bypass;
};
