// The profile reader of publish.sh's check (settings/profile_text.h) held against the system's
// profile calls: a table of tricky client.ini files, each read by the updater's own reads
// (ReadRunValues, ReadCheckValues and the key's read, through GetPrivateProfileString) and by
// the reader through the same Read...With functions, must give the same values and, through the
// same Parse functions, the same settings and refusals, on the default channel and on each
// channel (as a machine whose own channel= names it reads the file). And the check built on the
// reader (publish/release_ini_check.h) accepts a file exactly when the updater, on every channel
// the file names, uses all of it, but where a row says why it is stricter: a value that a
// player's machine could read otherwise, or a key that no updater reads.
#include "platform/module.h"
#include "settings/client_keys.h"
#include "platform/profile.h"
#include "publish/release_ini_check.h"
#include "release/release_check.h"
#include "settings/check_settings.h"
#include "settings/client_settings.h"
#include "settings/profile_text.h"
#include "settings/run_settings.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// A point of the P-256 curve (y = 1), and the same x off the curve.
const std::string kKey = "09e78d4ef60d05f750f6636209092bc43cbdd6b47e11a9de20a9feb2a50bb96c"
                         "0000000000000000000000000000000000000000000000000000000000000001";
const std::string kOffCurve = kKey.substr(0, 127) + "2";
const std::string kUrl = "https://h.example/server.ini";
const std::string kAir = "[air]\r\nurl=" + kUrl + "\r\n";

std::string Repeated(char c, std::size_t count)
{
    return std::string(count, c);
}

// UTF-8 text as the bytes of a UTF-16 file with its byte order mark.
std::string Utf16Le(const std::string& utf8)
{
    std::string bytes = "\xFF\xFE";
    for (const wchar_t c : ::Wide(utf8)) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

std::string Utf16Be(const std::string& utf8)
{
    std::string bytes = "\xFE\xFF";
    for (const wchar_t c : ::Wide(utf8)) {
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c & 0xFF);
    }
    return bytes;
}

// UTF-16 without its mark: the system takes it for ANSI bytes.
std::string Utf16LeWithoutMark(const std::string& utf8)
{
    return Utf16Le(utf8).substr(2);
}

std::string AnsiOf(const std::wstring& wide)
{
    if (wide.empty())
        return "";
    const int size = ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                          size, nullptr, nullptr);
    return ansi;
}

std::string Shown(const std::optional<std::wstring>& value)
{
    return value ? "[" + Utf8(*value) + "]" : "missing";
}

std::string Shown(const std::optional<std::string>& value)
{
    return value ? "[" + *value + "]" : "missing";
}

std::vector<std::string> Shown(const RunValues& values)
{
    return {Shown(values.app),    Shown(values.wait), Shown(values.mutex),
            Shown(values.args),   Shown(values.folder), Shown(values.show),
            Shown(values.probation)};
}

std::vector<std::string> Shown(const CheckValues& values)
{
    std::vector<std::string> shown;
    for (const std::optional<std::string>& url : values.urls)
        shown.push_back(Shown(url));
    shown.push_back(Shown(values.timeout));
    shown.push_back(Shown(values.channel));
    for (const std::optional<std::string>& url : values.channelUrls)
        shown.push_back(Shown(url));
    return shown;
}

struct Case {
    const char* label;
    std::string bytes;
    // Why the check refuses what the updater under Wine uses; null when both judge alike.
    const char* stricter = nullptr;
};

std::vector<Case> Cases()
{
    const std::string run = "[run]\r\napp=MyGame.exe\r\nwait=MyLauncher.exe\r\nprobation=10\r\n";
    return {
        {"a plain file", kAir + run + "[upgrade]\r\nver=3\r\npubkey=" + kKey + "\r\n"},
        {"quotes", "[run]\r\napp=\"My Game.exe\"\r\nwait='Launcher.exe'\r\nmutex=\"a\"b\"\r\n"
                   "args=\"pass\r\nfolder=\"program'\r\nshow=\"\"\r\nprobation='5'\r\n" +
                       kAir + "timeout=\"7\"\r\n[upgrade]\r\npubkey=\"" + kKey + "\"\r\n"},
        {"a lone quote", kAir + "[run]\r\napp=\"\r\nwait='\r\n"},
        {"blanks and tabs", " \t[ Run ] \t\r\n \tapp \t=\t MyGame.exe \t\r\n\v wait\f=\x1aX.exe\x1a"
                            "\r\n[\tair\t]\r\n url = https://h.example/s.ini \r\ntimeout=\t 5\r\n"},
        {"blanks inside names", kAir + "[r un]\r\napp=A.exe\r\n[run]\r\nap p=B.exe\r\n"
                                       "mutex=My  Game\r\n"},
        {"comments", "; a comment\r\n[air]\r\n;url=https://wrong.example/\r\n"
                     "url=https://h.example/s.ini ; the real one\r\n[run]\r\n# app=X.exe\r\n"},
        {"a comment line before the url", "[air]\r\n; where\r\nurl=" + kUrl + "\r\n"},
        {"a comment after a key", kAir + "[upgrade]\r\npubkey=" + kKey + " ; my key\r\n"},
        {"UTF-16 LE with its mark",
         Utf16Le("[air]\r\nurl=" + kUrl + "\r\n[run]\r\napp=Spiel \xC3\x84 \xE6\x97\xA5.exe\r\n")},
        {"UTF-16 LE, wait= outside ASCII", Utf16Le(kAir + "[run]\r\nwait=W\xC3\xA4it.exe\r\n"),
         "not every player's code page spells wait= outside ASCII"},
        {"UTF-16 LE, a name outside the ANSI code page for wait=",
         Utf16Le(kAir + "[run]\r\nwait=\xE6\x97\xA5.exe\r\n")},
        {"UTF-16 BE", Utf16Be(kAir + run), "Windows need not read big-endian UTF-16"},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + kAir + "[run]\r\napp=Spiel\xC3\xA4.exe\r\n",
         "Windows reads a UTF-8 mark as text of the first line"},
        {"UTF-8 with its mark, invalid bytes",
         "\xEF\xBB\xBF[run]\r\napp=a\xFF\xC3(b\xE2\x82.exe\xF0\x9F\x98\x80\r\n" + kAir,
         "Windows reads a UTF-8 mark as text of the first line"},
        {"UTF-16 without its mark", Utf16LeWithoutMark(kAir + run)},
        {"duplicate sections", "[run]\r\napp=First.exe\r\n" + kAir +
                                   "[run]\r\napp=Second.exe\r\nwait=W.exe\r\n[AIR]\r\n"
                                   "url=htps://x\r\ntimeout=x\r\n"},
        {"an empty first section of the name", "[run]\r\n" + kAir + "[run]\r\napp=B.exe\r\n"},
        {"duplicate keys", "[air]\r\nurl=https://a.example/s.ini\r\nURL=htps://b\r\n"
                           "[run]\r\napp=A.exe\r\nApp=B.exe\r\n"},
        {"keys before any section", "url=" + kUrl + "\r\napp=X.exe\r\n[air]\r\ntimeout=5\r\n"},
        {"an empty section name before", "[]\r\nurl=x\r\n" + kAir},
        {"app= of 254 characters", kAir + "[run]\r\napp=" + Repeated('a', 250) + ".exe\r\n"},
        {"app= of 255 characters", kAir + "[run]\r\napp=" + Repeated('a', 251) + ".exe\r\n"},
        {"app= of 300 characters", kAir + "[run]\r\napp=" + Repeated('a', 296) + ".exe\r\n"},
        {"app= of 255 characters between quotes",
         kAir + "[run]\r\napp=\"" + Repeated('a', 251) + ".exe\"\r\n",
         "Wine cuts it to 254, a character short"},
        {"url= of 254 characters", "[air]\r\nurl=https://h.example/" + Repeated('a', 236) + "\r\n"},
        {"url= of 255 characters", "[air]\r\nurl=https://h.example/" + Repeated('a', 237) + "\r\n",
         "the updater's read cuts it to another address"},
        {"url= of 300 characters", "[air]\r\nurl=https://h.example/" + Repeated('a', 282) + "\r\n",
         "the updater's read cuts it to another address"},
        {"url= of 254 characters between quotes",
         "[air]\r\nurl=\"https://h.example/" + Repeated('a', 236) + "\"\r\n",
         "Wine cuts it a character short"},
        {"a pubkey= of 300 characters", kAir + "[upgrade]\r\npubkey=" + kKey + kKey + kKey + "\r\n"},
        {"CR-only line ends", "[air]\rurl=" + kUrl + "\r[run]\rapp=A.exe\rwait=\r"},
        {"LF-only line ends", "[air]\nurl=" + kUrl + "\n[run]\napp=A.exe\nprobation=100\n"},
        {"LF CR and blank lines", "\n\r\n[air]\n\r\n\rurl=" + kUrl + "\n\r[run]\n\rapp=A.exe"},
        {"no line end at the end", kAir + "[run]\r\napp=A.exe"},
        {"a line without '=' before the key", "[run]\r\napp\r\napp=MyGame.exe\r\n" + kAir},
        {"a url line without '='", "[air]\r\nurl\r\nurl=" + kUrl + "\r\n"},
        {"a section header with text after it", "[air] where\r\nurl=" + kUrl + "\r\n"
                                                "[run]]x\r\napp=A.exe\r\n[run]\r\napp=B.exe\r\n"},
        {"a section header without ']'", "[air\r\nurl=" + kUrl + "\r\n"},
        {"empty values", "[run]\r\napp=\r\nwait=\r\nmutex=\r\nargs=\r\nfolder=\r\nshow=\r\n"
                         "probation=\r\n[air]\r\nurl=\r\nurl2=\r\ntimeout=\r\n[upgrade]\r\n"
                         "pubkey=\r\n"},
        {"empty values that the updater takes", kAir + "url2=\r\ntimeout=\r\n[run]\r\nwait=\r\n"
                                                        "args=\r\n[upgrade]\r\npubkey= \t\r\n"},
        {"NUL bytes", std::string("[run]\r\napp=MyGame.exe\0junk\r\nwait\0x=Y.exe\r\n", 40) +
                          kAir + std::string("timeout=5\0 s\r\n", 14)},
        {"blanks the calls do not drop",
         kAir + "[run]\r\napp=MyGame.exe\xA0\r\n",
         "an ANSI app= outside ASCII is read in each player's code page"},
        {"control characters are no blanks", kAir + "[run]\r\nwait=\x1fW.exe\r\n"},
        {"names that fold to ASCII only beyond it",
         Utf16Le(kAir + "[run]\r\nw\xC4\xB0t=X.exe\r\nwa\xC4\xB1t=Y.exe\r\n[upgrade]\r\n"
                        "pub\xE2\x84\xAA" "ey=x\r\n")},
        {"Windows-1252 bytes for app=", kAir + "[run]\r\napp=Spiel\xE4\x80\x81\x8D.exe\r\n",
         "an ANSI app= outside ASCII is read in each player's code page"},
        {"Windows-1252 bytes for wait=", kAir + "[run]\r\nwait=L\xE4uncher.exe\r\n",
         "not every player's code page spells wait= outside ASCII"},
        {"a url outside ASCII", "[air]\r\nurl=https://h.example/\xFC" "ber/server.ini\r\n",
         "each player's code page spells it its own way"},
        {"timeout=3s", kAir + "timeout=3s\r\n"},
        {"timeout=05", kAir + "timeout=05\r\n"},
        {"timeout=60", kAir + "timeout=60\r\n"},
        {"url=htps://", "[air]\r\nurl=htps://h.example/server.ini\r\n"},
        {"no [air]", "[upgrade]\r\nver=1\r\n"},
        {"url2=ftp://", kAir + "url2=ftp://h.example/server.ini\r\n"},
        {"url2= to url9=", kAir + "url3=https://c.example/s.ini\r\nurl9=http://i.example/s.ini\r\n"},
        {"probation=10s", kAir + "[run]\r\nprobation=10s\r\n"},
        {"probation=0", kAir + "[run]\r\nprobation=0\r\n"},
        {"probation=300", kAir + "[run]\r\nprobation=300\r\n"},
        {"app=updater.exe", kAir + "[run]\r\napp=updater.exe\r\n"},
        {"wait=UPDATER.EXE", kAir + "[run]\r\nwait=UPDATER.EXE\r\n"},
        {"a pubkey off the curve", kAir + "[upgrade]\r\npubkey=" + kOffCurve + "\r\n"},
        {"a bad pubkey in a second [upgrade]",
         kAir + "[upgrade]\r\npubkey=" + kKey + "\r\n[upgrade]\r\npubkey=" + kOffCurve + "\r\n",
         "it checks every pubkey=, so that none hides a key"},
        {"a bad pubkey behind a line without '='",
         kAir + "[upgrade]\r\npubkey\r\npubkey=" + kOffCurve + "\r\n",
         "it checks every pubkey=, so that none hides a key"},
        {"a channel", kAir + "url.beta=https://b.example/s.ini\r\nurl3.beta=http://c.example/s\r\n"},
        {"a channel in capitals", kAir + "URL.Beta=https://b.example/s.ini\r\n"},
        {"two channels", kAir + "url2.gamma=https://g.example/s\r\nurl.beta=https://b.example/s\r\n"},
        {"channel= and its channel", kAir + "channel=beta\r\nurl.beta=https://b.example/s.ini\r\n"},
        {"channel= and its channel, quoted",
         kAir + "channel=\"Beta\"\r\nurl.beta='https://b.example/s.ini'\r\n"},
        {"channel= of a channel the file does not name", kAir + "channel=beta\r\n"},
        {"an empty channel=", kAir + "channel=\r\nurl.beta=https://b.example/s.ini\r\n"},
        {"channel=beta_1", kAir + "channel=beta_1\r\n"},
        {"channel= of 33 characters", kAir + "channel=" + Repeated('c', 33) + "\r\n"},
        {"channel= with a blank", kAir + "channel=be ta\r\nurl.beta=https://b.example/s.ini\r\n"},
        {"a refused url2.beta=", kAir + "url.beta=https://b.example/s\r\nurl2.beta=ftp://b\r\n"},
        {"a refused url.beta=, a good url2.beta=",
         kAir + "url.beta=htps://b.example/s\r\nurl2.beta=https://b.example/s\r\n"},
        {"an empty url.beta= alone", kAir + "url.beta=\r\n"},
        {"an empty url.beta=, a good url2.beta=",
         kAir + "url.beta=\r\nurl2.beta=https://b.example/s\r\n"},
        {"a channel's line without '=' before its url",
         kAir + "url.beta\r\nurl.beta=https://b.example/s\r\n"},
        {"a channel's url= alone, without the default's", "[air]\r\nurl.beta=https://b.example/s\r\n"},
        {"a channel in a second [air]", kAir + "[air]\r\nurl.beta=ftp://b\r\nchannel=x_y\r\n"},
        {"keys no updater reads", kAir + "url1.beta=ftp://b\r\nurl10.beta=ftp://b\r\nurlx.beta=x\r\n"},
        {"a channel's url outside ASCII", kAir + "url.beta=https://b.example/\xFC" "ber/s\r\n",
         "each player's code page spells it its own way"},
        {"a channel's url of 255 characters",
         kAir + "url.beta=https://h.example/" + Repeated('a', 237) + "\r\n",
         "the updater's read cuts it to another address"},
        {"a channel no updater can be on", kAir + "url.beta_1=https://b.example/s\r\n",
         "no updater reads the key of a channel that is no name"},
        {"a channel of 33 characters", kAir + "url." + Repeated('c', 33) + "=https://b.example/s\r\n",
         "no updater reads the key of a channel that is no name"},
        {"a channel of no name", kAir + "url2.=https://b.example/s\r\n",
         "no updater reads the key of a channel that is no name"},
        {"a channel in UTF-16", Utf16Le(kAir + "url.beta=https://b.example/s\r\nchannel=beta\r\n")},
    };
}

// The updater's judgement of the client.ini at `path`, read as channel= says and on each of
// the channels `readings`: nothing when it uses every value.
std::optional<std::string> UpdaterRefusal(const RunSettings& run,
                                          const std::vector<CheckValues>& readings,
                                          const std::optional<std::string>& key)
{
    if (!run.refused.empty())
        return run.refused.front();
    for (const CheckValues& check : readings) {
        if (const std::optional<std::string> problem = ReleaseCheckProblem(check))
            return problem;
        const CheckSettings checked = ParseCheckSettings(check);
        if (!checked.refused.empty())
            return checked.refused.front();
    }
    if (key && !key->empty() && ReadReleaseKey(key).state != ReleaseKeyState::Usable)
        return "the key cannot be used";
    return std::nullopt;
}

// `values` as read by a machine on the channel `channel`, through `read`.
template <class Read>
CheckValues OnChannel(CheckValues values, const std::string& channel, Read read)
{
    values.channel = channel;
    ReadChannelUrlsWith(read, values);
    return values;
}

TEST(ProfileTextTest, ReadsEveryFileAsTheSystemsProfileCalls)
{
    ASSERT_EQ(::GetACP(), 1252u) << "the reader takes ANSI bytes as Windows-1252";
    CTestFolder folder;
    const std::vector<std::wstring> own = {L"updater.exe"};
    int index = 0;
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.label);
        // A file of its own for each: the system keeps the last profile it read.
        const std::string path = folder / ("client" + std::to_string(index++) + ".ini");
        WriteTextFile(path, c.bytes);

        const RunValues systemRun = ReadRunValues(::Wide(path));
        const CheckValues systemCheck = ReadCheckValues(path);
        const std::optional<std::string> systemKey =
            platform::ReadProfileTextIfPresent(kReleaseKeySection, kReleaseKeyName, path.c_str());

        const ProfileText text = ParseProfileText(c.bytes);
        const RunValues readRun = ReadRunValuesWith([&text](const wchar_t* key) {
            return FindProfileValue(text, kRunSection, key, platform::kProfileReadSize + 1);
        });
        // The ANSI calls hand the value over in the ANSI code page, as here.
        const auto ansiRead = [&text](const char* section, const char* key) {
            std::optional<std::string> value;
            if (const std::optional<std::wstring> read = FindProfileValue(
                    text, ::Wide(section), ::Wide(key), platform::kProfileReadSize))
                value = AnsiOf(*read);
            return value;
        };
        const CheckValues readCheck = ReadCheckValuesWith(
            [&ansiRead](const char* key) { return ansiRead(kCheckSection, key); });
        const std::optional<std::string> readKey = ansiRead(kReleaseKeySection, kReleaseKeyName);

        EXPECT_EQ(Shown(readRun), Shown(systemRun));
        EXPECT_EQ(Shown(readCheck), Shown(systemCheck));
        EXPECT_EQ(Shown(readKey), Shown(systemKey));

        const RunSettings systemSettings =
            ParseRunSettings(systemRun, &platform::ExactAnsiSpelling, own);
        const RunSettings readSettings = ParseRunSettings(readRun, &platform::ExactAnsiSpelling, own);
        EXPECT_EQ(readSettings.refused, systemSettings.refused);
        EXPECT_EQ(Utf8(readSettings.application), Utf8(systemSettings.application));
        EXPECT_EQ(readSettings.waitFor, systemSettings.waitFor);
        EXPECT_EQ(readSettings.probationSeconds, systemSettings.probationSeconds);
        const CheckSettings systemChecked = ParseCheckSettings(systemCheck);
        const CheckSettings readChecked = ParseCheckSettings(readCheck);
        EXPECT_EQ(readChecked.urls, systemChecked.urls);
        EXPECT_EQ(readChecked.seconds, systemChecked.seconds);
        EXPECT_EQ(readChecked.refused, systemChecked.refused);
        EXPECT_EQ(ReleaseCheckProblem(readCheck), ReleaseCheckProblem(systemCheck));

        // On each channel, as a machine on it reads the file: the channels that publish.sh's
        // check finds named, and some it must find when the updater reads an address of theirs.
        const ReleaseIniReport report = CheckReleaseIni(c.bytes, {});
        const auto systemAir = [&path](const char* key) {
            return platform::ReadProfileTextIfPresent(kCheckSection, key, path.c_str());
        };
        const auto readAir = [&ansiRead](const char* key) { return ansiRead(kCheckSection, key); };
        std::vector<std::string> channels = report.channels;
        channels.insert(channels.end(), {"beta", "BETA", "gamma", "beta_1"});
        std::vector<CheckValues> systemReadings = {systemCheck};
        for (const std::string& channel : channels) {
            SCOPED_TRACE("on the channel " + channel);
            const CheckValues systemOn = OnChannel(systemCheck, channel, systemAir);
            const CheckValues readOn = OnChannel(readCheck, channel, readAir);
            EXPECT_EQ(Shown(readOn), Shown(systemOn));
            EXPECT_EQ(ParseCheckSettings(readOn).urls, ParseCheckSettings(systemOn).urls);
            EXPECT_EQ(ParseCheckSettings(readOn).refused, ParseCheckSettings(systemOn).refused);
            EXPECT_EQ(ReleaseCheckProblem(readOn), ReleaseCheckProblem(systemOn));
            std::string lower = channel;
            for (char& ch : lower)
                ch = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
            if (std::find(report.channels.begin(), report.channels.end(), lower) !=
                report.channels.end())
                systemReadings.push_back(systemOn);
            else
                EXPECT_TRUE(std::none_of(systemOn.channelUrls.begin(), systemOn.channelUrls.end(),
                                         [](const std::optional<std::string>& url) {
                                             return url.has_value();
                                         }))
                    << "the updater reads an address of the channel; the check names none";
        }

        // What publish.sh's check makes of the same bytes.
        const std::optional<std::string> refusal =
            UpdaterRefusal(systemSettings, systemReadings, systemKey);
        if (c.stricter != nullptr) {
            EXPECT_FALSE(refusal.has_value()) << "the updater refuses it too: " << *refusal;
            EXPECT_FALSE(report.problems.empty()) << "the check takes it";
            continue;
        }
        EXPECT_EQ(report.problems.empty(), !refusal.has_value())
            << "the updater: " << refusal.value_or("uses every value") << "\nthe check: "
            << (report.problems.empty() ? "takes it" : report.problems.front());
        if (!refusal && report.problems.empty()) {
            EXPECT_EQ(Utf8(report.application), Utf8(systemSettings.application));
            // The addresses it lists are those of the channel it is asked for, the default one
            // when none is, as a machine on that channel tries them.
            for (const std::string channel : {"", "beta", "gamma"}) {
                const CheckSettings on =
                    ParseCheckSettings(OnChannel(systemCheck, channel, systemAir));
                const ReleaseIniReport listed = CheckReleaseIni(c.bytes, {}, channel);
                EXPECT_EQ(listed.urls, on.urls) << "on the channel " << channel;
                EXPECT_EQ(listed.channelNamed, !on.channel.empty()) << "on the channel " << channel;
            }
        }
    }
}

// A refusal names the value as the file spells it, in UTF-8, a character beyond U+FFFF whole,
// control characters and quotes escaped.
TEST(ProfileTextTest, ARefusalShowsTheValueAsWritten)
{
    const ReleaseIniReport report = CheckReleaseIni(
        Utf16Le("[air]\r\nurl=https://h.example/\xF0\x9F\x98\x80\"\x01\r\n"), {});
    ASSERT_FALSE(report.problems.empty());
    EXPECT_EQ(report.problems.back(),
              "the release's client.ini: [air] url= holds a character outside ASCII, which each "
              "player's code page spells its own way \"https://h.example/\xF0\x9F\x98\x80\\\"\\x01\"");
}

// A UTF-16 file of an odd number of bytes is refused by the check, whatever its lines say: the
// profile calls read its last half character differently from run to run. One of an even number
// of bytes with the same lines is taken.
TEST(ProfileTextTest, UtfSixteenOfAnOddNumberOfBytesIsRefused)
{
    const std::string even = Utf16Le("[air]\r\nurl=" + kUrl + "\r\n[run]\r\napp=A.exe\r\n");
    EXPECT_FALSE(ParseProfileText(even).oddLength);
    EXPECT_TRUE(CheckReleaseIni(even, {}).problems.empty());
    const std::string odd = even + "x";
    EXPECT_TRUE(ParseProfileText(odd).oddLength);
    const ReleaseIniReport report = CheckReleaseIni(odd, {});
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_NE(report.problems[0].find("it is UTF-16 of an odd number of bytes"), std::string::npos)
        << report.problems[0];
}

// A [run] value of 255 characters, one more than the updater takes, is refused by the check
// for the updater's own reason: the check reads [run] as far as the updater does, one character
// past what it takes, and so never sees it as a shorter value that the reads cut.
TEST(ProfileTextTest, ARunValueOneTooLongIsRefusedAsTheUpdaterRefusesIt)
{
    const std::string air = "[air]\r\nurl=" + kUrl + "\r\n";
    const std::string longest = air + "[run]\r\napp=" + Repeated('a', 250) + ".exe\r\n";
    EXPECT_TRUE(CheckReleaseIni(longest, {}).problems.empty());
    const ReleaseIniReport report =
        CheckReleaseIni(air + "[run]\r\napp=" + Repeated('a', 251) + ".exe\r\n", {});
    ASSERT_EQ(report.problems.size(), 1u);
    EXPECT_EQ(report.problems[0].find("the release's client.ini: [run] app= is not a plain file "
                                      "name; the default Tallowmere.exe stands"),
              0u)
        << report.problems[0];
}

// The cases above reach what they are meant to: the values the system gives differ from row to
// row where the rules differ.
TEST(ProfileTextTest, TheSystemReadsTheTrickyRowsAsNoted)
{
    CTestFolder folder;
    struct Expected {
        std::string bytes;
        const wchar_t* section;
        const wchar_t* key;
        std::optional<std::wstring> value;
    };
    const Expected expected[] = {
        {"[run]\r\napp=\"My Game.exe\"\r\n", L"run", L"app", L"My Game.exe"},
        {"[ run ]\r\napp=A.exe\r\n[run]\r\nwait=W.exe\r\n", L"run", L"wait", std::nullopt},
        {"[run]\r\napp\r\napp=A.exe\r\n", L"run", L"app", std::nullopt},
        {"[run]\r\napp=\xA0" "A.exe\r\n", L"run", L"app", L"\u00A0A.exe"},
        {"[run]\r\napp='abc'\r\n", L"run", L"app", L"abc"},
        {"[run]\r\napp=\"a\"b\"\r\n", L"run", L"app", L"a\"b"},
        {"url=x\r\n[]\r\nkey=y\r\n", L"", L"key", std::nullopt},
        {"[run]\r\n\xC4pp=x\r\n", L"run", L"\u00E4pp", std::nullopt},
    };
    int index = 0;
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.bytes);
        const std::string path = folder / ("tricky" + std::to_string(index++) + ".ini");
        WriteTextFile(path, e.bytes);
        wchar_t value[64] = L"";
        const DWORD length = ::GetPrivateProfileStringW(e.section, e.key, L"\x01missing", value,
                                                        64, ::Wide(path).c_str());
        const std::wstring read(value, length);
        EXPECT_EQ(Shown(read == L"\x01missing" ? std::nullopt : std::optional<std::wstring>(read)),
                  Shown(e.value));
        EXPECT_EQ(Shown(FindProfileValue(ParseProfileText(e.bytes), e.section, e.key, 64)),
                  Shown(e.value));
    }
}

// Wine's cut of a quoted value that fills the buffer exactly, buffer size by buffer size.
TEST(ProfileTextTest, QuotedValuesAreCutAsTheSystemCutsThem)
{
    CTestFolder folder;
    const std::string path = folder / "quoted.ini";
    WriteTextFile(path, "[s]\r\nq='abc'\r\nd=\"a\"b\"\r\np=abcd\r\n");
    const ProfileText text = ParseProfileText(ReadTextFile(path));
    for (const wchar_t* key : {L"q", L"d", L"p"}) {
        for (DWORD size = 1; size <= 7; ++size) {
            SCOPED_TRACE(Utf8(key) + " into " + std::to_string(size));
            wchar_t value[8];
            std::fill(std::begin(value), std::end(value), L'#');
            const DWORD length =
                ::GetPrivateProfileStringW(L"s", key, L"", value, size, ::Wide(path).c_str());
            EXPECT_EQ(Shown(FindProfileValue(text, L"s", key, size)),
                      Shown(std::optional<std::wstring>(std::wstring(value, length))));
        }
    }
}

}  // namespace
