// The proxy of a run: client.ini's proxy= read strictly, the Windows settings' proxy and bypass
// list as Windows means them, the tool's options and its standard input for a stored user, and
// the choice of a run against the real registry of the Wine prefix (WinHTTP's reading and the
// values beside it) and the real credential store. Whole updates through a real proxy are
// tests/proxy_test.py's.
#include "fetch/fetch_text.h"
#include "log/run_log.h"
#include "network/proxy_choice.h"
#include "platform/credentials.h"
#include "platform/internet_settings.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <wincred.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(ProxyTextTest, ClientIniProxyIsReadStrictly)
{
    struct Case {
        std::string value;
        std::string proxy;  // empty: refused
    };
    const Case cases[] = {
        {"http://proxy.example.com:3128", "http://proxy.example.com:3128"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://[::1]:3128", "http://[::1]:3128"},
        {"http://Proxy_1.corp-net:1", "http://Proxy_1.corp-net:1"},
        {"socks5h://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
        {"http://proxy:65535", "http://proxy:65535"},
        {"http://proxy", ""},            // no port: curl would take 1080
        {"http://proxy:", ""},
        {"http://proxy:0", ""},
        {"http://proxy:65536", ""},
        {"http://proxy:080", ""},
        {"http://proxy:+80", ""},
        {"http://proxy:80/", ""},
        {"http://proxy:80 ; office", ""},
        {"http://user:pw@proxy:80", ""},  // a password never stands in client.ini
        {"HTTP://proxy:80", ""},
        {"https://proxy:443", ""},
        {"socks5://proxy:1080", ""},      // names resolved here, not by the proxy
        {"socks4://proxy:1080", ""},
        {"proxy:80", ""},
        {"http://:80", ""},
        {"http://pro\"xy:80", ""},
        {"http://pro xy:80", ""},
        {"http://[::1:80", ""},
        {"http://[g::1]:80", ""},
        {"direct", ""},                   // the choice reads the word before the address
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.value + "]");
        EXPECT_EQ(ParseProxyUrl(c.value), c.proxy);
    }
}

TEST(ProxyTextTest, WindowsProxyServerNamesTheProxyOfEachScheme)
{
    struct Case {
        std::string proxyServer;
        std::string forHttp;
        std::string forHttps;
        bool refused = false;  // for either
    };
    const Case cases[] = {
        {"127.0.0.1:3128", "http://127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"proxy.corp", "http://proxy.corp:80", "http://proxy.corp:80"},  // Windows' default port
        {"http://proxy.corp:8080", "http://proxy.corp:8080", "http://proxy.corp:8080"},
        {"http://proxy.corp:8080/", "http://proxy.corp:8080", "http://proxy.corp:8080"},
        {"http=web:80;https=secure:443", "http://web:80", "http://secure:443"},
        {"HTTPS=secure:443 ; HTTP=web:81", "http://web:81", "http://secure:443"},
        {"http=web:80;ftp=files:21", "http://web:80", ""},
        {"https=secure:443", "", "http://secure:443"},
        {"socks=tunnel:1080", "", ""},  // WinHTTP does not use SOCKS either
        {"fallback:3128;https=secure:443", "http://fallback:3128", "http://secure:443"},
        // More than one for a scheme: the first, the one Windows tries first.
        {"http=first:8080;https=secure:443;http=second:8081", "http://first:8080",
         "http://secure:443"},
        {"one:3128;two:3129", "http://one:3128", "http://one:3128"},
        {"", "", ""},
        {";;", "", ""},
        {"proxy:99999", "", "", true},
        {"user:pw@proxy:80", "", "", true},
        {"http=web:80;https=bad host:1", "http://web:80", "", true},
        {"http=http://;https=http:///", "", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.proxyServer + "]");
        bool refusedHttp = false;
        bool refusedHttps = false;
        EXPECT_EQ(WindowsProxyFor(c.proxyServer, "http", refusedHttp), c.forHttp);
        EXPECT_EQ(WindowsProxyFor(c.proxyServer, "https", refusedHttps), c.forHttps);
        EXPECT_EQ(refusedHttp || refusedHttps, c.refused);
    }
}

TEST(ProxyTextTest, BypassListIsMatchedAsWindowsMatchesIt)
{
    struct Case {
        std::string bypass;
        std::string url;
        bool bypassed;
    };
    const Case cases[] = {
        // <local>: a host name without a period.
        {"<local>", "http://intranet/server.ini", true},
        {"<LOCAL>", "http://intranet:8080/server.ini", true},
        {"<local>", "http://updates.example.com/server.ini", false},
        {"<local>", "http://10.0.0.1/server.ini", false},
        {"<local>", "http://[fe80::1]/server.ini", false},
        // A name without a wildcard is the whole host, in any case, not its subdomains.
        {"example.com", "http://example.com/a", true},
        {"example.com", "http://EXAMPLE.com/a", true},
        {"example.com", "http://cdn.example.com/a", false},
        {"example.com", "http://example.com.evil.net/a", false},
        // '*' is any run of characters, anywhere.
        {"*.example.com", "https://cdn.example.com/a", true},
        {"*.example.com", "https://a.b.example.com/a", true},
        {"*.example.com", "https://example.com/a", false},
        {"*example.com", "https://example.com/a", true},
        {"*example.com", "https://badexample.com/a", true},
        {"10.*", "http://10.1.2.3/a", true},
        {"10.*", "http://100.1.2.3/a", false},
        {"192.168.*.1", "http://192.168.7.1/a", true},
        {"192.168.*.1", "http://192.168.7.2/a", false},
        {"*.corp.*", "http://files.corp.local/a", true},
        {"upd*tes.example.com", "http://updates.example.com/a", true},
        {"*", "https://anything.example.org/a", true},
        // Separators: ';', blanks; empty entries are nothing.
        {"foo;  bar.example.com ;baz", "http://bar.example.com/a", true},
        {"foo bar.example.com", "http://bar.example.com/a", true},
        {";;", "http://bar.example.com/a", false},
        {"", "http://bar.example.com/a", false},
        // A scheme or a port in the entry must be the URL's.
        {"https://secure.example.com", "https://secure.example.com/a", true},
        {"https://secure.example.com", "http://secure.example.com/a", false},
        {"example.com:8080", "http://example.com:8080/a", true},
        {"example.com:8080", "http://example.com/a", false},
        {"example.com:80", "http://example.com/a", true},
        {"example.com:443", "https://example.com/a", true},
        {"example.com:*", "https://example.com:4443/a", true},
        {"[2001:db8::1]", "http://[2001:db8::1]:8080/a", true},
        {"[2001:db8::1]:8080", "http://[2001:db8::1]:8080/a", true},
        // The host is the URL's: no user before it, no path, query or fragment after it.
        {"example.com", "http://user:pw@example.com/a", true},
        {"example.com", "http://example.com?x=1", true},
        {"evil.net", "http://example.com/evil.net", false},
        {"evil.net", "http://evil.net@example.com/", false},
        // Loopback never goes to a proxy, unless <-loopback> says so.
        {"", "http://localhost:8080/a", true},
        {"", "http://127.0.0.1:8080/a", true},
        {"", "http://127.1.2.3/a", true},
        {"", "http://[::1]:8080/a", true},
        {"<-loopback>", "http://127.0.0.1:8080/a", false},
        {"<-loopback>;127.0.0.1", "http://127.0.0.1:8080/a", true},
        {"", "http://127.0.0.1.example.com/a", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.bypass + "] " + c.url);
        EXPECT_EQ(IsBypassed(c.bypass, c.url), c.bypassed);
    }
    // The registry's text is anybody's: an entry of many stars against a long host is decided
    // in time (a walk that tried every place for every star would not end).
    std::string stars;
    for (int i = 0; i < 60; ++i)
        stars += "*a";
    const std::string host(240, 'a');
    EXPECT_FALSE(IsBypassed(stars + "b", "http://" + host + "/"));
    EXPECT_TRUE(IsBypassed(stars, "http://" + host + "/"));
}

TEST(ProxyTextTest, StoredUserReachesTheToolAsOneConfigurationLine)
{
    struct Case {
        std::string user;
        std::string password;
        std::string line;  // empty: refused
    };
    const Case cases[] = {
        {"alice", "secret", "proxy-user = \"alice:secret\"\n"},
        {"CORP\\alice", "a\"b\\c", "proxy-user = \"CORP\\\\alice:a\\\"b\\\\c\"\n"},
        {"bob", "tab\tnl\ncr\rvt\v", "proxy-user = \"bob:tab\\tnl\\ncr\\rvt\\v\"\n"},
        {"bob", "has:colons:", "proxy-user = \"bob:has:colons:\"\n"},
        {"bob", "", "proxy-user = \"bob:\"\n"},
        {"bob", "\xC3\xA9t\xC3\xA9 #;=", "proxy-user = \"bob:\xC3\xA9t\xC3\xA9 #;=\"\n"},
        {"a:b", "pw", ""},                      // curl splits at the first ':'
        {"bob", std::string("n\0l", 3), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.user + "]");
        CSecretText config(ProxyUserConfigRoom(c.user, c.password));
        EXPECT_EQ(AppendProxyUserConfig(c.user, c.password, config), !c.line.empty());
        if (!c.line.empty()) {
            EXPECT_EQ(config.View(), c.line);
        }
    }
    CSecretText small(8);
    EXPECT_FALSE(AppendProxyUserConfig("alice", "secret", small)) << "no room, no line";
}

TEST(ProxyTextTest, OptionsTellTheToolTheRouteAndNeverThePassword)
{
    EXPECT_EQ(ProxyOptions("", false), " --noproxy \"*\"");
    EXPECT_EQ(ProxyOptions("http://127.0.0.1:3128", false),
              " --proxy \"http://127.0.0.1:3128\" --noproxy \"\" --proxy-anyauth --proxy-user :");
    EXPECT_EQ(ProxyOptions("http://127.0.0.1:3128", true),
              " --proxy \"http://127.0.0.1:3128\" --noproxy \"\" --proxy-anyauth --config -");
    EXPECT_EQ(ProxyOptions("socks5h://127.0.0.1:1080", false),
              " --proxy \"socks5h://127.0.0.1:1080\" --noproxy \"\"");
    EXPECT_EQ(ProxyOptions("socks5h://127.0.0.1:1080", true),
              " --proxy \"socks5h://127.0.0.1:1080\" --noproxy \"\" --config -");
    EXPECT_EQ(DownloadCommandLine("C:\\G\\server.ini", "http://a/server.ini", 7, 1, false,
                                  ProxyOptions("http://p:1", false)),
              "\"curl.exe\" -q --globoff --proto =http,https --proto-redir =http,https --location "
              "--max-redirs 5 --connect-timeout 20 --speed-limit 1 --speed-time 30 --fail "
              "--max-filesize 7 --proxy \"http://p:1\" --noproxy \"\" --proxy-anyauth "
              "--proxy-user : --user-agent \"updater/1 (version 1)\" -o \"C:\\G\\server.ini\" "
              "\"http://a/server.ini\"");
    EXPECT_EQ(ProxyHostPort("socks5h://[::1]:1080"), "[::1]:1080");
}

// --- The choice of a run, against the prefix's registry and credential store ----------------

constexpr const wchar_t* kSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The current user's proxy settings as Windows keeps them, set for one test and removed after it
// (the prefix is shared by the test programs that follow).
class CUserProxySettings {
public:
    CUserProxySettings() { Clear(); }
    ~CUserProxySettings() { Clear(); }

    // ProxyEnable, ProxyServer and ProxyOverride of Internet Settings.
    void SetValues(DWORD enable, const std::wstring& server, const std::wstring& bypass)
    {
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE,
                                    nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key, L"ProxyEnable", 0, REG_DWORD, reinterpret_cast<BYTE*>(&enable),
                         sizeof(enable));
        SetText(key, L"ProxyServer", server);
        SetText(key, L"ProxyOverride", bypass);
        ::RegCloseKey(key);
    }

    // Connections\DefaultConnectionSettings, the record WinHTTP reads: its version, a counter,
    // the flags (1 direct, 2 a static proxy), then each text with its length before it.
    void SetConnectionRecord(DWORD flags, const std::string& server, const std::string& bypass)
    {
        std::vector<BYTE> record;
        const auto add = [&record](const void* bytes, std::size_t size) {
            record.insert(record.end(), static_cast<const BYTE*>(bytes),
                          static_cast<const BYTE*>(bytes) + size);
        };
        const DWORD head[] = {0x46, 1, flags};
        add(head, sizeof(head));
        for (const std::string& text : {server, bypass, std::string()}) {
            const DWORD size = static_cast<DWORD>(text.size());
            add(&size, sizeof(size));
            add(text.data(), text.size());
        }
        record.resize(record.size() + 32);
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER,
                                    (std::wstring(kSettingsKey) + L"\\Connections").c_str(), 0,
                                    nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ::RegSetValueExW(key, L"DefaultConnectionSettings", 0, REG_BINARY, record.data(),
                         static_cast<DWORD>(record.size()));
        ::RegCloseKey(key);
    }

private:
    static void SetText(HKEY key, const wchar_t* name, const std::wstring& text)
    {
        ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    static void Clear()
    {
        ::RegDeleteKeyW(HKEY_CURRENT_USER, (std::wstring(kSettingsKey) + L"\\Connections").c_str());
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS)
            return;
        for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"ProxyOverride"})
            ::RegDeleteValueW(key, name);
        ::RegCloseKey(key);
    }
};

// A generic credential as `cmdkey /generic:TARGET /user:USER /pass:PASSWORD` stores it (the
// password as UTF-16, without its NUL), deleted when the test leaves.
class CStoredCredential {
public:
    CStoredCredential(const std::wstring& target, const std::wstring& user,
                      const std::wstring& password)
        : m_target(target)
    {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(m_target.c_str());
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        credential.CredentialBlob =
            reinterpret_cast<BYTE*>(const_cast<wchar_t*>(password.c_str()));
        credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        EXPECT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
    }
    // One whose password is `blob` as it is, which cmdkey never stores (an odd length, half a
    // UTF-16 pair), as another program may.
    CStoredCredential(const std::wstring& target, const std::wstring& user, std::string blob)
        : m_target(target)
    {
        CREDENTIALW credential{};
        credential.Type = CRED_TYPE_GENERIC;
        credential.TargetName = const_cast<wchar_t*>(m_target.c_str());
        credential.UserName = const_cast<wchar_t*>(user.c_str());
        credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
        credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
        credential.Persist = CRED_PERSIST_ENTERPRISE;
        EXPECT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
    }
    ~CStoredCredential() { ::CredDeleteW(m_target.c_str(), CRED_TYPE_GENERIC, 0); }

private:
    std::wstring m_target;
};

// Sets (or, with null, removes) an environment variable for one test.
class CEnvironmentVariable {
public:
    CEnvironmentVariable(const wchar_t* name, const wchar_t* value) : m_name(name)
    {
        wchar_t old[4096];
        const DWORD size = ::GetEnvironmentVariableW(name, old, 4096);
        m_had = size != 0 && size < 4096;
        if (m_had)
            m_old = old;
        ::SetEnvironmentVariableW(name, value);
    }
    ~CEnvironmentVariable() { ::SetEnvironmentVariableW(m_name, m_had ? m_old.c_str() : nullptr); }

private:
    const wchar_t* m_name;
    bool m_had = false;
    std::wstring m_old;
};

class ProxyChoiceTest : public ::testing::Test {
protected:
    // The choice of a run whose client.ini holds `airLines` in [air], and the lines it logged.
    CProxyChoice Choose(const std::string& airLines)
    {
        const std::string clientIni = m_temp / "client.ini";
        WriteTextFile(clientIni, "[air]\r\nurl=http://origin.test/server.ini\r\n" + airLines +
                                     "[upgrade]\r\nver=1\r\n");
        const std::string logPath = m_temp / "updater.log";
        ::DeleteFileA(logPath.c_str());
        CRunLog log;
        log.Open(logPath);
        CProxyChoice choice = CProxyChoice::ForRun(clientIni, log);
        m_logged.clear();
        for (std::string line : ReadLines(logPath)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            m_logged += line.substr(line.find(' ', line.find(' ') + 1) + 1) + "\n";
        }
        return choice;
    }

    std::string OptionsFor(const CProxyChoice& choice, const std::string& url,
                           std::string* input = nullptr)
    {
        RequestRoute route;
        choice.RouteFor(url, route);
        if (input != nullptr)
            *input = std::string(route.input.View());
        return route.options;
    }

    CTestFolder m_temp;
    CUserProxySettings m_settings;
    std::string m_logged;
    // The machine's own proxy variables, which Wine passes on, are no part of these tests.
    CEnvironmentVariable m_http{L"http_proxy", nullptr};
    CEnvironmentVariable m_https{L"https_proxy", nullptr};
    CEnvironmentVariable m_all{L"all_proxy", nullptr};
};

TEST_F(ProxyChoiceTest, WinHttpReadsTheSettingsAndTheValuesBesideThemStandIn)
{
    // Wine's WinHTTP reads the connection record only; Windows keeps the values beside it.
    m_settings.SetConnectionRecord(3, "127.0.0.1:3128", "<local>;*.corp");
    platform::UserProxySettings read = platform::ReadUserProxySettings();
    EXPECT_EQ(read.proxy, "127.0.0.1:3128");
    EXPECT_EQ(read.bypass, "<local>;*.corp");
    EXPECT_FALSE(read.fromValues);

    m_settings.SetConnectionRecord(1, "", "");
    m_settings.SetValues(1, L"http=web:80;https=secure:443", L"*.example.com;<local>");
    read = platform::ReadUserProxySettings();
    EXPECT_EQ(read.proxy, "http=web:80;https=secure:443");
    EXPECT_EQ(read.bypass, "*.example.com;<local>");
    EXPECT_TRUE(read.fromValues);

    m_settings.SetValues(0, L"web:80", L"");
    read = platform::ReadUserProxySettings();
    EXPECT_EQ(read.proxy, "") << "ProxyEnable=0 turns the proxy off";

    m_settings.SetValues(1, L"pr\u00f6xy:80", L"caf\u00e9.example.com;x");
    read = platform::ReadUserProxySettings();
    EXPECT_EQ(read.proxy, "");
    EXPECT_TRUE(read.refused);
    EXPECT_EQ(read.bypass, "caf\x7f.example.com;x") << "never a host of a URL";
}

TEST_F(ProxyChoiceTest, ClientIniComesFirstThenTheWindowsSettingsThenTheEnvironment)
{
    m_settings.SetValues(1, L"winproxy:8080", L"<local>;*.intranet.example");
    // client.ini's proxy= overrides the settings.
    CProxyChoice choice = Choose("proxy=http://127.0.0.1:3128\r\n");
    EXPECT_EQ(choice.Source(), ProxySource::ClientIni);
    EXPECT_EQ(choice.ProxyFor("https://cdn.example.com/r.zip"), "http://127.0.0.1:3128");
    EXPECT_EQ(choice.ProxyFor("http://files.intranet.example/r.zip"), "http://127.0.0.1:3128");
    EXPECT_NE(m_logged.find("proxy: http://127.0.0.1:3128 for http, http://127.0.0.1:3128 for "
                            "https: [air] proxy= in client.ini\n"),
              std::string::npos)
        << m_logged;
    EXPECT_NE(m_logged.find("proxy: 127.0.0.1:3128: no usable user stored for it; the Windows "
                            "logon if it asks\n"),
              std::string::npos)
        << m_logged;

    // proxy=direct: none at all, the environment's included.
    CEnvironmentVariable environment(L"HTTPS_PROXY", L"http://127.0.0.1:9");
    choice = Choose("proxy=direct\r\n");
    EXPECT_EQ(choice.Source(), ProxySource::ClientIniDirect);
    EXPECT_EQ(m_logged, "proxy: none for http, none for https: [air] proxy=direct in client.ini\n");
    EXPECT_EQ(OptionsFor(choice, "https://cdn.example.com/r.zip"), " --noproxy \"*\"");

    // A refused value is logged and ignored: the settings apply, with their bypass list.
    for (const char* refused : {"proxy=127.0.0.1:3128\r\n", "proxy=http://a:1 x\r\n"}) {
        choice = Choose(refused);
        EXPECT_EQ(choice.Source(), ProxySource::WindowsSettings);
        EXPECT_NE(m_logged.find("settings: [air] proxy= is not direct"), std::string::npos);
        EXPECT_NE(m_logged.find("proxy: http://winproxy:8080 for http, http://winproxy:8080 for "
                                "https (bypassed for \"<local>;*.intranet.example\"): the "
                                "Windows settings (registry values; WinHTTP named none)\n"),
                  std::string::npos)
            << m_logged;
    }
    EXPECT_EQ(OptionsFor(choice, "https://cdn.example.com/r.zip"),
              " --proxy \"http://winproxy:8080\" --noproxy \"\" --proxy-anyauth --proxy-user :");
    EXPECT_EQ(OptionsFor(choice, "http://files.intranet.example/r.zip"), " --noproxy \"*\"");
    EXPECT_EQ(OptionsFor(choice, "http://buildserver/r.zip"), " --noproxy \"*\"");

    // Nothing set: the tool reads its environment, as it always has.
    m_settings.SetValues(0, L"", L"");
    choice = Choose("");
    EXPECT_EQ(choice.Source(), ProxySource::Environment);
    EXPECT_EQ(OptionsFor(choice, "https://cdn.example.com/r.zip"), "");
    EXPECT_NE(m_logged.find("proxy: none for http, none for https: curl.exe reads the "
                            "environment's http_proxy, https_proxy or all_proxy\n"),
              std::string::npos)
        << m_logged;
}

TEST_F(ProxyChoiceTest, NothingSetIsDirect)
{
    // An empty variable names no proxy, for curl.exe as for the log.
    const CEnvironmentVariable empty(L"http_proxy", L"");
    const CProxyChoice choice = Choose("proxy=\r\n");
    EXPECT_EQ(choice.Source(), ProxySource::None);
    EXPECT_EQ(OptionsFor(choice, "https://cdn.example.com/r.zip"), "");
    EXPECT_EQ(m_logged, "proxy: none for http, none for https: nothing names one\n");
}

TEST_F(ProxyChoiceTest, StoredUserGoesOnStandardInputAndNeverIntoTheLog)
{
    const std::wstring password = L"p\u00e4ss \"w\u00f6rd\" \\ 1";
    const CStoredCredential stored(L"127.0.0.1:3128", L"alice", password);
    m_settings.SetConnectionRecord(3, "127.0.0.1:3128", "");
    const CProxyChoice choice = Choose("");
    EXPECT_EQ(choice.Source(), ProxySource::WindowsSettings);
    std::string input;
    EXPECT_EQ(OptionsFor(choice, "http://origin.test/server.ini", &input),
              " --proxy \"http://127.0.0.1:3128\" --noproxy \"\" --proxy-anyauth --config -");
    EXPECT_EQ(input, "proxy-user = \"alice:p\xC3\xA4ss \\\"w\xC3\xB6rd\\\" \\\\ 1\"\n");
    EXPECT_NE(m_logged.find("proxy: 127.0.0.1:3128: the user stored for it, alice"),
              std::string::npos)
        << m_logged;
    EXPECT_EQ(m_logged.find("w\xC3\xB6rd"), std::string::npos) << m_logged;

    // Named after the proxy's host and port, in any case; another port is another proxy.
    const CStoredCredential other(L"PROXY.corp:8080", L"bob", L"x");
    std::string user;
    CSecretText read(platform::kMostPasswordBytes);
    EXPECT_EQ(platform::ReadGenericCredential("proxy.CORP:8080", user, read),
              platform::CredentialRead::Found);
    EXPECT_EQ(user, "bob");
    EXPECT_EQ(read.View(), "x");
    CSecretText none(platform::kMostPasswordBytes);
    EXPECT_EQ(platform::ReadGenericCredential("proxy.corp:3128", user, none),
              platform::CredentialRead::None);

    // A user name that the tool would split is passed over: the logon is offered instead.
    const CStoredCredential split(L"127.0.0.2:3128", L"a:b", L"x");
    const CProxyChoice splitChoice(ProxySource::ClientIni, "http://127.0.0.2:3128",
                                   "http://127.0.0.2:3128");
    EXPECT_EQ(OptionsFor(splitChoice, "http://origin.test/", &input),
              " --proxy \"http://127.0.0.2:3128\" --noproxy \"\" --proxy-anyauth --proxy-user :");
    EXPECT_EQ(input, "");
}

// The Windows settings' proxy of each scheme is the one of the URL's scheme: an https:// URL
// goes through the https= proxy, an http:// one through the http= proxy.
TEST_F(ProxyChoiceTest, EachSchemeGoesThroughTheWindowsProxyOfItsOwn)
{
    m_settings.SetValues(1, L"http=web:8080;https=secure:8443", L"");
    const CProxyChoice choice = Choose("");
    EXPECT_EQ(choice.Source(), ProxySource::WindowsSettings);
    EXPECT_EQ(choice.ProxyFor("https://cdn.example.com/r.zip"), "http://secure:8443");
    EXPECT_EQ(choice.ProxyFor("HTTPS://cdn.example.com/r.zip"), "http://secure:8443");
    EXPECT_EQ(choice.ProxyFor("http://cdn.example.com/r.zip"), "http://web:8080");
    EXPECT_EQ(OptionsFor(choice, "https://cdn.example.com/r.zip"),
              " --proxy \"http://secure:8443\" --noproxy \"\" --proxy-anyauth --proxy-user :");
}

// A stored password that is no text (an odd number of bytes, half of a UTF-16 pair) is not
// used: the credential is unusable, and the proxy is offered the Windows logon instead.
TEST_F(ProxyChoiceTest, AStoredPasswordThatIsNoTextIsNotUsed)
{
    struct Case {
        const char* name;
        std::string blob;
    };
    const Case cases[] = {
        {"an odd number of bytes", std::string("p\0w\0x", 5)},
        {"half of a UTF-16 pair", std::string("p\0\x00\xD8", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CStoredCredential stored(L"127.0.0.3:3128", L"carol", c.blob);
        std::string user = "before";
        CSecretText password(platform::kMostPasswordBytes);
        EXPECT_EQ(platform::ReadGenericCredential("127.0.0.3:3128", user, password),
                  platform::CredentialRead::Unusable);
        EXPECT_TRUE(password.empty());
        const CProxyChoice choice(ProxySource::ClientIni, "http://127.0.0.3:3128",
                                  "http://127.0.0.3:3128");
        std::string input;
        EXPECT_EQ(OptionsFor(choice, "http://origin.test/", &input),
                  " --proxy \"http://127.0.0.3:3128\" --noproxy \"\" --proxy-anyauth "
                  "--proxy-user :");
        EXPECT_EQ(input, "");
    }
}

}  // namespace
