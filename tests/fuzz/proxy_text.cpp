// The proxy's texts, which come from the registry and client.ini: any bytes are read without
// harm; a proxy that the Windows settings name is always one that client.ini's strict reading
// takes as it is; a proxy's options split back into exactly their arguments; "*" bypasses every
// URL with a host; a stored user's configuration line reads back, as curl reads it, to exactly
// the user and password.
#include "network/proxy_text.h"
#include "fetch/fetch_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>
#include <vector>

namespace {

// The parts of the input, split at NULs: ProxyServer, ProxyOverride, a URL, a user, a password.
std::vector<std::string_view> Parts(std::string_view text)
{
    std::vector<std::string_view> parts;
    while (parts.size() < 4) {
        const std::size_t nul = text.find('\0');
        parts.push_back(text.substr(0, nul));
        text = nul == std::string_view::npos ? std::string_view() : text.substr(nul + 1);
    }
    parts.push_back(text);
    return parts;
}

// curl's reading of a quoted configuration value (tool_parsecfg.c's unslashquote).
std::string Unquoted(std::string_view quoted)
{
    std::string value;
    for (std::size_t i = 0; i < quoted.size() && quoted[i] != '"'; ++i) {
        char c = quoted[i];
        if (c == '\\' && i + 1 < quoted.size()) {
            c = quoted[++i];
            c = c == 't' ? '\t' : c == 'n' ? '\n' : c == 'r' ? '\r' : c == 'v' ? '\v' : c;
        }
        value += c;
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::vector<std::string_view> parts = Parts(fuzz::AsText(data, size));
    const std::string_view server = parts[0], bypass = parts[1], url = parts[2];
    const std::string_view user = parts[3], password = parts[4];

    for (const char* scheme : {"http", "https"}) {
        bool refused = false;
        const std::string proxy = WindowsProxyFor(server, scheme, refused);
        FUZZ_REQUIRE(!(refused && !proxy.empty()));
        if (!proxy.empty())
            FUZZ_REQUIRE(ParseProxyUrl(proxy) == proxy);
    }
    for (std::string_view text : {server, bypass, url}) {
        const std::string proxy = ParseProxyUrl(text);
        FUZZ_REQUIRE(proxy.empty() || proxy == text);
        if (proxy.empty())
            continue;
        FUZZ_REQUIRE(ProxyHostPort(proxy).find(':') != std::string_view::npos);
        const std::string line = DownloadCommandLine("C:\\G\\server.ini", "http://a/server.ini",
                                                     7, 1, false, ProxyOptions(proxy, false));
        for (const fuzz::CodePage& page : fuzz::kCodePages) {
            const std::vector<std::string> args = fuzz::SplitCommandLine(line, page.isLeadByte);
            std::size_t at = 0;
            while (at < args.size() && args[at] != "--proxy")
                ++at;
            FUZZ_REQUIRE(at + 1 < args.size() && args[at + 1] == proxy);
            FUZZ_REQUIRE(args.back() == "http://a/server.ini");
        }
    }

    const bool bypassed = IsBypassed(bypass, url);
    if (!PartsOfUrl(url).host.empty())
        FUZZ_REQUIRE(IsBypassed(std::string(bypass) + ";*", url));
    // An entry more never takes a bypassed URL back to the proxy (but <-loopback>, which is
    // there to do so).
    if (bypassed && server.find('<') == std::string_view::npos)
        FUZZ_REQUIRE(IsBypassed(std::string(bypass) + ";" + std::string(server), url));

    CSecretText config(ProxyUserConfigRoom(user, password));
    if (AppendProxyUserConfig(user, password, config)) {
        const std::string_view line = config.View();
        const std::string_view head = "proxy-user = \"";
        FUZZ_REQUIRE(line.substr(0, head.size()) == head);
        FUZZ_REQUIRE(line.size() >= head.size() + 2 && line.substr(line.size() - 2) == "\"\n");
        // One line: curl reads its configuration line by line.
        FUZZ_REQUIRE(line.find('\n') == line.size() - 1);
        FUZZ_REQUIRE(Unquoted(line.substr(head.size())) ==
                     std::string(user) + ":" + std::string(password));
    } else {
        FUZZ_REQUIRE(user.find(':') != std::string_view::npos ||
                     user.find('\0') != std::string_view::npos ||
                     password.find('\0') != std::string_view::npos);
    }
    return 0;
}
