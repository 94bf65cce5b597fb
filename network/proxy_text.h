#pragma once
// The texts of a proxy that depend on nothing but their inputs: client.ini's proxy= value, the
// proxy that Windows' settings name for a URL, Windows' bypass list, and what curl.exe reads
// from its standard input for a proxy's user and password. Free of the system (also compiled
// natively for fuzzing).
#include "platform/secret_text.h"

#include <string>
#include <string_view>

// A proxy is handed around as the download tool is told it, "http://HOST:PORT" or
// "socks5h://HOST:PORT" (for --proxy); an empty text is none.

// "HOST:PORT" of the proxy `proxyUrl`: the name of its user and password in Windows' credential
// store, as `cmdkey /generic:HOST:PORT` names them.
inline std::string_view ProxyHostPort(std::string_view proxyUrl)
{
    return proxyUrl.substr(proxyUrl.find(':') + 3);
}

// Whether `proxyUrl` is an HTTP proxy, whose authentication the tool negotiates; else SOCKS.
inline bool IsHttpProxy(std::string_view proxyUrl)
{
    return proxyUrl.substr(0, 5) == "http:";
}

// client.ini's [air] proxy= read strictly: "http://HOST:PORT" or "socks5h://HOST:PORT" (the
// scheme in lowercase, nothing after the port), HOST a name of letters, digits, '-', '.' and
// '_', or an IPv6 address in brackets, PORT 1 to 65535 without a sign or leading zero; nothing
// for any other text. (socks5h: the proxy resolves the names, as a network that needs a proxy
// usually needs; socks5 would resolve them here.) Empty for any other text.
std::string ParseProxyUrl(std::string_view text);

// client.ini's word for no proxy at all, the environment's included.
inline constexpr std::string_view kDirectWord = "direct";

// The proxy that Windows' ProxyServer text (the static proxy of the settings, as WinHTTP gives
// it) names for URLs of `scheme` ("http" or "https", in any case): "HOST[:PORT]" for every
// scheme, or entries "SCHEME=HOST[:PORT]" separated by ';' (the entry of the URL's scheme first,
// else one without a scheme), each address with or without "http://" before it; port 80 when it
// names none, as Windows takes it. Unusable (`refused`) is an entry of that scheme whose address
// is not one that ParseProxyUrl would take after "http://"; nothing when the text names no proxy
// for the scheme (socks= entries, which WinHTTP does not use either, included): "http://HOST:PORT",
// or empty when there is none or it is refused.
std::string WindowsProxyFor(std::string_view proxyServer, std::string_view scheme, bool& refused);

// Whether Windows sends `url` past its proxy, by the bypass list `bypass` (ProxyOverride):
// entries separated by ';' or blanks, each "<local>" (a host name without a period), or
// "[SCHEME://]HOST[:PORT]" where HOST may hold '*' for any run of characters and is matched
// against the URL's whole host in any ASCII case; the URL's scheme and port must be the entry's
// where it names them. A loopback host (localhost, 127.x.x.x, [::1]) is never sent to a proxy
// unless the list holds "<-loopback>", as Windows does since Internet Explorer 9.
bool IsBypassed(std::string_view bypass, std::string_view url);

// The parts of `url` that a proxy's choice looks at, within `url`: its scheme and its host (in
// brackets for an IPv6 address) as written, and its port (the scheme's default when it names
// none, 0 for an unknown scheme or a port that is none). Empty host when `url` is not
// "SCHEME://...".
struct UrlParts {
    std::string_view scheme;
    std::string_view host;
    unsigned port = 0;
};
UrlParts PartsOfUrl(std::string_view url);

// The line of curl.exe's configuration (read from its standard input, --config -) that gives the
// proxy's user and password: proxy-user = "USER:PASSWORD", with backslash, double quote, tab,
// line feed, carriage return and vertical tab escaped as curl reads them. Nothing when the user
// holds ':' (curl would split there) or either text holds a NUL, or `config` has no room left.
bool AppendProxyUserConfig(std::string_view user, std::string_view password, CSecretText& config);

// The room AppendProxyUserConfig needs at most.
inline std::size_t ProxyUserConfigRoom(std::string_view user, std::string_view password)
{
    return 2 * (user.size() + password.size()) + 24;
}

// The download tool's options for a request that goes through `proxy`, or, when it is empty,
// directly past every proxy, the environment's too (--noproxy "*"). Through a proxy: --proxy
// "URL" and --noproxy "" (the environment's no_proxy does not apply); for an HTTP proxy also
// --proxy-anyauth (the tool takes the strongest scheme the proxy offers) and, without a stored
// user, --proxy-user ":" (the Windows logon, through SSPI, where the proxy asks for Negotiate or
// NTLM); with `storedUser`, --config - (the user and password come on standard input).
std::string ProxyOptions(std::string_view proxy, bool storedUser);
