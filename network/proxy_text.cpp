#include "network/proxy_text.h"

#include "process/name_match.h"

#include <algorithm>
#include <cstddef>

namespace {

// The next entry of `list` (up to one of `separators`), with the blanks around it dropped; the
// list is left after it.
std::string_view NextEntry(std::string_view& list, std::string_view separators)
{
    const std::size_t end = std::min(list.find_first_of(separators), list.size());
    std::string_view entry = list.substr(0, end);
    list.remove_prefix(std::min(end + 1, list.size()));
    const std::size_t first = entry.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return entry.substr(first, entry.find_last_not_of(" \t") + 1 - first);
}

// A port as a URL or a setting writes it: 1 to 65535, no sign, no leading zero; 0 for any other
// text.
unsigned ParsePort(std::string_view text)
{
    unsigned port = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || port > 6553 || (port == 0 && c == '0'))
            return 0;
        port = port * 10 + static_cast<unsigned>(c - '0');
    }
    return port <= 65535 ? port : 0;
}

// A host that may be handed on: a name of letters, digits, '-', '.' and '_', or an IPv6 address
// (hexadecimal digits, ':' and '.') in brackets.
bool IsHost(std::string_view host)
{
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (bracketed)
        host = host.substr(1, host.size() - 2);
    const std::string_view allowed = bracketed ? "0123456789abcdefABCDEF:."
                                               : "0123456789abcdefghijklmnopqrstuvwxyz"
                                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ-._";
    return !host.empty() && host.size() <= 253 &&
           host.find_first_not_of(allowed) == std::string_view::npos;
}

// Where the port of "HOST:PORT" begins (its ':'), after the brackets of an IPv6 host; npos when
// it names none.
std::size_t PortColon(std::string_view text)
{
    const std::size_t colon = text.rfind(':');
    const std::size_t bracket = text.rfind(']');
    return colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)
               ? colon
               : std::string_view::npos;
}

// "SCHEME://HOST:PORT" from "HOST:PORT", or from "HOST" with a `defaultPort` (not empty); empty
// when it is not one.
std::string AddressOf(std::string_view scheme, std::string_view hostPort,
                                      std::string_view defaultPort)
{
    const std::size_t colon = PortColon(hostPort);
    if (!IsHost(hostPort.substr(0, colon)) ||
        (colon == std::string_view::npos ? defaultPort.empty()
                                         : ParsePort(hostPort.substr(colon + 1)) == 0))
        return std::string();
    std::string address;
    address.append(scheme).append("://").append(hostPort);
    if (colon == std::string_view::npos)
        address.append(":").append(defaultPort);
    return address;
}

// Whether `text` matches `pattern`, whose '*' stands for any run of characters, in any ASCII
// case. On a mismatch only the last '*' takes one more character, so that no pattern of many
// stars costs more than the two lengths multiplied.
bool WildcardMatch(std::string_view pattern, std::string_view text)
{
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && ImageNamesMatch(pattern.substr(p, 1), text.substr(t, 1))) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    return pattern.find_first_not_of('*', p) == std::string_view::npos;
}

bool IsLoopback(std::string_view host)
{
    return ImageNamesMatch(host, "localhost") || host == "[::1]" ||
           (host.substr(0, 4) == "127." &&
            host.find_first_not_of("0123456789.") == std::string_view::npos);
}

// Whether one entry of the bypass list (not empty) takes the URL of `url`.
bool EntryMatches(std::string_view entry, const UrlParts& url)
{
    if (ImageNamesMatch(entry, "<local>"))
        return url.host.find_first_of(".:") == std::string_view::npos;
    const std::size_t schemeEnd = entry.find("://");
    if (schemeEnd != std::string_view::npos) {
        if (!ImageNamesMatch(entry.substr(0, schemeEnd), url.scheme))
            return false;
        entry.remove_prefix(schemeEnd + 3);
    }
    // A port after the host (after the brackets of an IPv6 address) must be the URL's.
    const std::size_t colon = PortColon(entry);
    if (colon != std::string_view::npos && entry.substr(colon + 1) != "*" &&
        ParsePort(entry.substr(colon + 1)) != url.port)
        return false;
    return WildcardMatch(entry.substr(0, colon), url.host);
}

}  // namespace

std::string ParseProxyUrl(std::string_view text)
{
    for (std::string_view scheme : {"http://", "socks5h://"}) {
        if (text.substr(0, scheme.size()) == scheme)
            return AddressOf(scheme.substr(0, scheme.size() - 3), text.substr(scheme.size()), {});
    }
    return std::string();
}

std::string WindowsProxyFor(std::string_view proxyServer, std::string_view scheme, bool& refused)
{
    refused = false;
    std::string_view forScheme;
    std::string_view forAll;
    while (!proxyServer.empty()) {
        const std::string_view entry = NextEntry(proxyServer, ";");
        const std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            if (forAll.empty())
                forAll = entry;
        } else if (forScheme.empty() && ImageNamesMatch(entry.substr(0, equals), scheme)) {
            forScheme = entry.substr(equals + 1);
        }
    }
    std::string_view address = forScheme.empty() ? forAll : forScheme;
    if (address.empty())
        return std::string();
    if (ImageNamesMatch(address.substr(0, 7), "http://"))
        address.remove_prefix(7);
    // A slash after the port, as some tools write it, names nothing more.
    if (!address.empty() && address.back() == '/')
        address.remove_suffix(1);
    std::string proxy = AddressOf("http", address, "80");
    refused = proxy.empty();
    return proxy;
}

UrlParts PartsOfUrl(std::string_view url)
{
    UrlParts parts;
    const std::size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos)
        return parts;
    parts.scheme = url.substr(0, schemeEnd);
    std::string_view authority = url.substr(schemeEnd + 3);
    authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    // A user and password before the host are no part of it.
    authority.remove_prefix(authority.rfind('@') + 1);
    const std::size_t colon = PortColon(authority);
    parts.host = authority.substr(0, colon);
    // "host:" is the default port, as URLs have it.
    if (colon != std::string_view::npos && colon + 1 < authority.size())
        parts.port = ParsePort(authority.substr(colon + 1));
    else if (ImageNamesMatch(parts.scheme, "http"))
        parts.port = 80;
    else if (ImageNamesMatch(parts.scheme, "https"))
        parts.port = 443;
    return parts;
}

bool IsBypassed(std::string_view bypass, std::string_view url)
{
    const UrlParts parts = PartsOfUrl(url);
    bool loopbackToProxy = false;
    bool matched = false;
    while (!bypass.empty()) {
        const std::string_view entry = NextEntry(bypass, "; \t\r\n");
        if (ImageNamesMatch(entry, "<-loopback>"))
            loopbackToProxy = true;
        else if (!entry.empty() && !parts.host.empty())
            matched = matched || EntryMatches(entry, parts);
    }
    return matched || (!loopbackToProxy && IsLoopback(parts.host));
}

bool AppendProxyUserConfig(std::string_view user, std::string_view password, CSecretText& config)
{
    if (user.find(':') != std::string_view::npos || user.find('\0') != std::string_view::npos ||
        password.find('\0') != std::string_view::npos || !config.Append("proxy-user = \""))
        return false;
    // curl's escapes within quotes: a backslash and the letter, or the character itself.
    constexpr std::string_view kEscaped = "\\\"\t\n\r\v";
    constexpr std::string_view kLetters = "\\\"tnrv";
    for (std::string_view text : {user, std::string_view(":"), password}) {
        for (char c : text) {
            const std::size_t escape = kEscaped.find(c);
            if (escape != std::string_view::npos ? !config.Append('\\') ||
                                                       !config.Append(kLetters[escape])
                                                 : !config.Append(c))
                return false;
        }
    }
    return config.Append("\"\n");
}

std::string ProxyOptions(std::string_view proxy, bool storedUser)
{
    if (proxy.empty())
        return " --noproxy \"*\"";
    std::string options = " --proxy \"";
    options.append(proxy).append("\" --noproxy \"\"");
    if (IsHttpProxy(proxy))
        options += storedUser ? " --proxy-anyauth --config -" : " --proxy-anyauth --proxy-user :";
    else if (storedUser)
        options += " --config -";
    return options;
}
