// Channels and the machine's own keys, end to end under Wine with the real tools: releases
// signed and published by scripts/publish.sh (run on the host) into one upload folder that a
// loopback server serves as it is, the default channel's server.ini and, with --channel beta,
// server.beta.ini beside it. A tester whose client.ini says channel=beta takes the channel's
// releases while the default channel holds an older one, stays on the channel through releases
// whose client.ini does not say so, keeps the newer version when leaving it until the default
// channel passes it, and a release promoted from the channel reaches the default channel's
// players as the same package. The machine's own keys survive releases that say otherwise; a
// channel name not read strictly leaves the default channel; a release that cuts a channel's
// way is dropped on that channel only.
#include "tests/support/files.h"
#include "tests/support/host_shell.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// [section] key of a client.ini as the system reads it: missing, or its value.
std::optional<std::string> Key(const std::string& path, const char* section, const char* key)
{
    char value[512];
    const DWORD length = ::GetPrivateProfileStringA(section, key, "\x01missing", value,
                                                    sizeof(value), path.c_str());
    const std::string read(value, length);
    return read == "\x01missing" ? std::nullopt : std::optional<std::string>(read);
}

// Sets the key as a player, support or the application does: one line of client.ini; nothing
// removes it.
void SetKey(const std::string& path, const char* section, const char* key,
            const std::optional<std::string>& value)
{
    ASSERT_TRUE(::WritePrivateProfileStringA(section, key, value ? value->c_str() : nullptr,
                                             path.c_str()));
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class ChannelTest : public testing::Test {
protected:
    void SetUp() override { MakeFolders(Upload()); }

    std::string Upload() const { return m_temp / "upload"; }

    // The client.ini that release `version` brings: the default channel's address and the
    // channel beta's, the release key, and `air` and `upgrade` in their sections.
    std::string ReleaseClientIni(int version, const std::string& air = "",
                                 const std::string& upgrade = "") const
    {
        return "[air]\r\nurl=" + m_server.Url("/server.ini") + "\r\nurl.beta=" +
               m_server.Url("/server.beta.ini") + "\r\n" + air + "[upgrade]\r\nver=" +
               std::to_string(version) + "\r\npubkey=" + FixtureKeyHex() + "\r\n" + upgrade;
    }

    // The release folder of `version` with the client.ini `clientIni`.
    std::string ReleaseFolder(int version, const std::string& clientIni) const
    {
        const std::string folder = m_temp / ("release-" + std::to_string(version));
        RemoveTree(folder);
        WriteFiles(folder, {{"Tallowmere.exe", ReadTextFile(ProgramFolderOfTests() + "Tallowmere.exe")},
                            {"app.dat", "release " + std::to_string(version) + " data"},
                            {"client.ini", clientIni}});
        return folder;
    }

    // Runs publish.sh on the host with `arguments` (after the script), its output in
    // m_published; its exit status.
    int PublishSh(const std::string& arguments)
    {
        const std::string script = UnixPath(TestDataFolder() + "..\\..\\scripts\\publish.sh");
        const std::string output = m_temp / "publish.txt";
        const int status =
            RunHostShell("bash '" + script + "' " + arguments + " >'" + UnixPath(output) + "' 2>&1",
                         300000);
        m_published = ReadTextFile(output);
        ServeUpload();
        return status;
    }

    // Publishes release `version` (its client.ini `clientIni`) into the upload folder, signed
    // with the fixture key, with `options` ("--channel beta", ...).
    void Publish(int version, const std::string& options = "", std::string clientIni = "")
    {
        if (clientIni.empty())
            clientIni = ReleaseClientIni(version);
        const std::string release = ReleaseFolder(version, clientIni);
        EXPECT_EQ(PublishSh("'" + UnixPath(release) + "' " + std::to_string(version) + " '" +
                            m_server.Url("/") + "' '" + UnixPath(Upload()) + "' --key '" +
                            UnixPath(TestDataFolder() + "release-key.pem") + "' " + options),
                  0)
            << m_published;
    }

    // The upload folder, served as it is, the release's objects too.
    void ServeUpload()
    {
        for (const std::string& name : NamesIn(Upload())) {
            if (name == "objects")
                continue;
            m_server.Serve("/" + name, ReadTextFile(Upload() + "\\" + name));
        }
        if (FolderExists(Upload() + "\\objects"))
            for (const std::string& name : NamesIn(Upload() + "\\objects"))
                m_server.Serve("/objects/" + name, ReadTextFile(Upload() + "\\objects\\" + name));
    }

    // A program folder at release 5 as installed, its client.ini release 5's with `lines` set
    // on the machine after it; it logs each run.
    CShippedFolder Lay(const std::string& name,
                       const std::vector<std::pair<const char*, const char*>>& lines = {})
    {
        CShippedFolder app(m_temp / name);
        WriteTextFile(app / "app.dat", "release 5 data");
        WriteTextFile(app / "client.ini", ReleaseClientIni(5, "", "log=1\r\n"));
        for (const auto& [section, key] : lines) {
            const std::string line = key;
            SetKey(app / "client.ini", section, line.substr(0, line.find('=')).c_str(),
                   line.substr(line.find('=') + 1));
        }
        return app;
    }

    // Runs the updater in `app`; what it asked the server for, the objects of a release's files
    // as one "/objects/".
    std::vector<std::string> Run(const CShippedFolder& app)
    {
        const size_t before = m_server.Requests().size();
        const UpdaterRun run = app.Run();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        const std::vector<std::string> requests = m_server.Requests();
        std::vector<std::string> asked;
        for (auto request = requests.begin() + before; request != requests.end(); ++request) {
            const bool object = request->rfind("/objects/", 0) == 0;
            if (!object || asked.empty() || asked.back() != "/objects/")
                asked.push_back(object ? "/objects/" : *request);
        }
        return asked;
    }

    static std::string Log(const CShippedFolder& app) { return ReadTextFile(app / "updater.log"); }
    static std::string Data(const CShippedFolder& app) { return ReadTextFile(app / "app.dat"); }

    CTestFolder m_temp;
    CHttpServer m_server;
    std::string m_published;
};

using Requests = std::vector<std::string>;

// A tester on beta gets releases 6 and 7 while the default channel holds 5, through release
// client.ini files that do not say channel=; leaving the channel at 7 keeps 7 while the
// default channel holds 5 and then 7 (promoted from beta, the same package), until it
// publishes 8. The default channel's player meanwhile sees only the default channel.
TEST_F(ChannelTest, ATesterTakesTheChannelsReleasesAndLeavesItWithoutADowngrade)
{
    Publish(5);
    CShippedFolder tester = Lay("tester", {{"air", "channel=beta"}});
    CShippedFolder player = Lay("player");

    Publish(6, "--channel beta");
    EXPECT_TRUE(Has(m_published, "release 6 for the channel beta, signed, ready to upload:\n"))
        << m_published;
    EXPECT_TRUE(Has(m_published, "/upload/server.beta.ini\n   to " +
                                     m_server.Url("/server.beta.ini") + "\n"))
        << m_published;
    // The default channel's server.ini is left as it was.
    EXPECT_TRUE(Has(ReadTextFile(Upload() + "\\server.ini"), "\r\nver=5\r\n"));
    EXPECT_EQ(Run(tester), (Requests{"/server.beta.ini", "/release-6.manifest", "/objects/"}));
    EXPECT_EQ(tester.ClientVersion(), 6);
    EXPECT_EQ(Data(tester), "release 6 data");
    EXPECT_EQ(Key(tester / "client.ini", "air", "channel"), "beta");
    EXPECT_TRUE(Has(Log(tester), "signed releases only, channel beta"));
    EXPECT_TRUE(Has(Log(tester), "install: this machine's own [air] channel, [upgrade] log kept "
                                 "over the release's"));
    EXPECT_EQ(Run(player), (Requests{"/server.ini"}));
    EXPECT_EQ(player.ClientVersion(), 5);

    Publish(7, "--channel beta");
    EXPECT_EQ(Run(tester), (Requests{"/server.beta.ini", "/release-7.manifest", "/objects/"}));
    EXPECT_EQ(tester.ClientVersion(), 7);
    EXPECT_EQ(Key(tester / "client.ini", "air", "channel"), "beta");
    EXPECT_EQ(Run(player), (Requests{"/server.ini"}));
    EXPECT_EQ(player.ClientVersion(), 5);

    // Leaving the channel: the line goes, and the default channel's 5 is no update for 7.
    SetKey(tester / "client.ini", "air", "channel", std::nullopt);
    EXPECT_EQ(Run(tester), (Requests{"/server.ini"}));
    EXPECT_EQ(tester.ClientVersion(), 7);
    EXPECT_EQ(Data(tester), "release 7 data");
    EXPECT_TRUE(Has(Log(tester), "versions: local 7, server 5: no update due"));

    // Release 7 promoted: the same package, a server.ini for the default channel.
    const std::string package = ReadTextFile(Upload() + "\\release-7.zip");
    ASSERT_EQ(PublishSh("--promote beta '" + UnixPath(Upload()) + "'"), 0) << m_published;
    const std::string said = "release 7 of the channel beta, for the default channel (its "
                             "package and deltas are uploaded already):\n1. ";
    const std::string to = "/upload/server.ini\n   to " + m_server.Url("/server.ini") + "\n";
    EXPECT_EQ(m_published.substr(0, said.size()), said) << m_published;
    EXPECT_TRUE(m_published.size() > to.size() &&
                m_published.substr(m_published.size() - to.size()) == to)
        << m_published;
    EXPECT_EQ(std::count(m_published.begin(), m_published.end(), '\n'), 3);
    EXPECT_EQ(ReadTextFile(Upload() + "\\release-7.zip"), package);
    EXPECT_EQ(ReadTextFile(Upload() + "\\server.ini"),
              ReadTextFile(Upload() + "\\server.beta.ini"));
    EXPECT_EQ(Run(player), (Requests{"/server.ini", "/release-7.manifest", "/objects/"}));
    EXPECT_EQ(player.ClientVersion(), 7);
    EXPECT_EQ(Run(tester), (Requests{"/server.ini"}));
    EXPECT_EQ(tester.ClientVersion(), 7);

    Publish(8);
    for (CShippedFolder* app : {&tester, &player}) {
        EXPECT_EQ(Run(*app), (Requests{"/server.ini", "/release-8.manifest", "/objects/"}));
        EXPECT_EQ(app->ClientVersion(), 8);
        EXPECT_EQ(Data(*app), "release 8 data");
        EXPECT_EQ(Key(*app / "client.ini", "air", "channel"), std::nullopt);
    }
}

// log=1 that a player set stays through three releases whose client.ini says log=0 or nothing,
// and each of their runs is logged.
TEST_F(ChannelTest, LogSetByThePlayerSurvivesThreeReleases)
{
    Publish(5);
    CShippedFolder app(m_temp / "player");
    WriteTextFile(app / "app.dat", "release 5 data");
    WriteTextFile(app / "client.ini", ReleaseClientIni(5));
    SetKey(app / "client.ini", "upgrade", "log", "1");
    const std::string releaseUpgrade[] = {"log=0\r\n", "log=0\r\nprogress=0\r\n", ""};
    for (int version = 6; version <= 8; ++version) {
        SCOPED_TRACE(version);
        Publish(version, "", ReleaseClientIni(version, "", releaseUpgrade[version - 6]));
        EXPECT_EQ(Run(app), (Requests{"/server.ini", "/release-" + std::to_string(version) +
                                                         ".manifest", "/objects/"}));
        EXPECT_EQ(app.ClientVersion(), version);
        EXPECT_EQ(Key(app / "client.ini", "upgrade", "log"), "1");
        EXPECT_TRUE(Has(Log(app), "install: done, version " + std::to_string(version)));
        // publish.sh says that the release's log= reaches no machine.
        EXPECT_EQ(Has(m_published, "note: the release's client.ini sets [upgrade] log"),
                  version != 8)
            << m_published;
    }
    EXPECT_EQ(Run(app), (Requests{"/server.ini"}));
    EXPECT_TRUE(Has(Log(app), "versions: local 8, server 8: no update due"));
}

// Every key of the machine's own, present with a value, present and empty, or absent, reads
// after a release that sets each otherwise as it read before; every other key is the release's.
TEST_F(ChannelTest, EveryKeyOfTheMachinesOwnSurvivesAReleaseThatSetsItOtherwise)
{
    using Value = std::optional<std::string>;
    struct Row {
        const char* section;
        const char* key;
        Value first;     // the first machine's value
        Value second;    // the second machine's
        Value release;   // what the release's client.ini says
    };
    const Row rows[] = {
        {"air", "channel", "beta", std::nullopt, "nightly"},
        {"air", "timeout", std::nullopt, "30", "5"},
        {"air", "proxy", "direct", "", "http://127.0.0.1:9/"},
        {"upgrade", "log", "1", std::nullopt, "0"},
        {"upgrade", "progress", std::nullopt, "0", "1"},
        {"upgrade", "report", "0", std::nullopt, "1"},
        {"upgrade", "repair", "", std::nullopt, "1"},
    };
    // The release: each key as the table says, the nightly channel's address, a title.
    std::string air = "url.nightly=" + m_server.Url("/server.nightly.ini") + "\r\n";
    std::string upgrade = "title=Release 6\r\n";
    for (const Row& row : rows)
        if (row.release)
            (std::string(row.section) == "air" ? air : upgrade) +=
                std::string(row.key) + "=" + *row.release + "\r\n";
    Publish(6, "", ReleaseClientIni(6, air, upgrade));
    for (const bool second : {false, true}) {
        SCOPED_TRACE(second ? "the second machine" : "the first machine");
        CShippedFolder app(m_temp / (second ? "second" : "first"));
        WriteTextFile(app / "app.dat", "release 5 data");
        WriteTextFile(app / "client.ini", ReleaseClientIni(5));
        for (const Row& row : rows)
            SetKey(app / "client.ini", row.section, row.key, second ? row.second : row.first);
        // A machine on beta asks the channel, which announces 6 too.
        ASSERT_EQ(::CopyFileW(WidePath(Upload() + "\\server.ini").c_str(),
                              WidePath(Upload() + "\\server.beta.ini").c_str(), FALSE),
                  TRUE);
        ServeUpload();
        const Requests asked = Run(app);
        ASSERT_GE(asked.size(), 2u);
        EXPECT_EQ(Requests(asked.end() - 2, asked.end()),
                  (Requests{"/release-6.manifest", "/objects/"}));
        EXPECT_EQ(app.ClientVersion(), 6);
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.section) + " " + row.key);
            EXPECT_EQ(Key(app / "client.ini", row.section, row.key), second ? row.second : row.first);
        }
        EXPECT_EQ(Key(app / "client.ini", "upgrade", "title"), "Release 6");
        EXPECT_EQ(Key(app / "client.ini", "air", "url.nightly"), m_server.Url("/server.nightly.ini"));
    }
}

// A channel= that is not a channel's name read strictly, or names a channel that client.ini
// gives no address, leaves the machine on the default channel with a log line; its value stays
// as the player left it.
TEST_F(ChannelTest, AChannelThatCannotBeTakenLeavesTheDefaultChannel)
{
    Publish(5);
    Publish(6);
    Publish(7, "--channel beta");
    struct Row {
        const char* channel;
        const char* logged;
    };
    const Row rows[] = {
        {"beta_1", "settings: [air] channel= is not a name of letters, digits and '-' of at most "
                   "32 characters; the default channel stands"},
        {"be ta", "the default channel stands"},
        {"beta ; my channel", "the default channel stands"},
        {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", "the default channel stands"},
        {"nightly", "settings: [air] channel=nightly is a channel that client.ini names no usable "
                    "address of (url.nightly=); the default channel stands"},
    };
    int index = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.channel);
        CShippedFolder app = Lay("machine" + std::to_string(index++));
        SetKey(app / "client.ini", "air", "channel", std::string(row.channel));
        EXPECT_EQ(Run(app), (Requests{"/server.ini", "/release-6.manifest", "/objects/"}));
        EXPECT_EQ(app.ClientVersion(), 6);
        EXPECT_TRUE(Has(Log(app), row.logged)) << Log(app);
        EXPECT_FALSE(Has(Log(app), ", channel ")) << Log(app);
        EXPECT_EQ(Key(app / "client.ini", "air", "channel"), row.channel);
    }
}

// A release whose client.ini gives the beta channel an address that cannot be used is dropped
// by the testers on beta, who would lose their way, and taken by the default channel's players;
// one that names no address of beta closes the channel: its testers take it, and from then on
// the default channel, saying so.
TEST_F(ChannelTest, AReleaseThatCutsTheChannelsWayIsDroppedOnTheChannelOnly)
{
    const std::string cut = "url2.beta=htps://b.example/server.ini\r\n";
    const std::string folder =
        ReleaseFolder(6, ReleaseClientIni(6, cut));
    // publish.sh refuses it; a release made otherwise reaches the updaters.
    EXPECT_EQ(PublishSh("'" + UnixPath(folder) + "' 6 '" + m_server.Url("/") + "' '" +
                        UnixPath(m_temp / "refused") + "'"),
              2);
    EXPECT_TRUE(Has(m_published, "the updaters on the channel beta drop the release")) << m_published;
    m_server.Serve("/release-6.zip",
                   MakeZip({{"app.dat", "release 6 data"}, {"client.ini", ReleaseClientIni(6, cut)}}));

    CShippedFolder tester = Lay("tester", {{"air", "channel=beta"}});
    CShippedFolder player = Lay("player");
    // Unsigned here: the machines hold no key.
    for (CShippedFolder* app : {&tester, &player})
        SetKey(*app / "client.ini", "upgrade", "pubkey", std::nullopt);
    const std::string announced = CShippedFolder::ServerIni(6, m_server.Url("/release-6.zip"));
    m_server.Serve("/server.ini", announced);
    m_server.Serve("/server.beta.ini", announced);
    EXPECT_EQ(Run(tester), (Requests{"/server.beta.ini", "/release-6.zip"}));
    EXPECT_EQ(tester.ClientVersion(), 5);
    EXPECT_TRUE(Has(Log(tester), "dropped: its client.ini's [air] url2.beta is not an http:// or "
                                 "https:// address that can be passed on; nothing installed"))
        << Log(tester);
    EXPECT_EQ(Run(player), (Requests{"/server.ini", "/release-6.zip"}));
    EXPECT_EQ(player.ClientVersion(), 6);

    // Release 7 names no address of beta: the channel is closed.
    const std::string closing = "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                "\r\n[upgrade]\r\nver=7\r\nlog=0\r\n";
    m_server.Serve("/release-7.zip", MakeZip({{"app.dat", "release 7 data"}, {"client.ini", closing}}));
    m_server.Serve("/server.beta.ini", CShippedFolder::ServerIni(7, m_server.Url("/release-7.zip")));
    EXPECT_EQ(Run(tester), (Requests{"/server.beta.ini", "/release-7.zip"}));
    EXPECT_EQ(tester.ClientVersion(), 7);
    EXPECT_EQ(Key(tester / "client.ini", "air", "channel"), "beta");
    EXPECT_EQ(Key(tester / "client.ini", "upgrade", "log"), "1");
    EXPECT_EQ(Run(tester), (Requests{"/server.ini"}));
    EXPECT_TRUE(Has(Log(tester), "settings: [air] channel=beta is a channel that client.ini names "
                                 "no usable address of (url.beta=); the default channel stands"));
    EXPECT_TRUE(Has(Log(tester), "versions: local 7, server 6: no update due"));
}

// A channel's release takes every path a default one does: its delta from the tester's
// version, and its rollout, raised by an edit of the channel's server.ini.
TEST_F(ChannelTest, DeltasAndRolloutsWorkInAChannel)
{
    Publish(5);
    Publish(6, "--channel beta --rollout 0 --from 5='" + UnixPath(m_temp / "release-5") + "'");
    CShippedFolder tester = Lay("tester", {{"air", "channel=beta"}});
    EXPECT_EQ(Run(tester), (Requests{"/server.beta.ini"}));
    EXPECT_EQ(tester.ClientVersion(), 5);
    EXPECT_TRUE(Has(Log(tester), "rollout 0%, this machine's share ")) << Log(tester);

    std::string channelIni = ReadTextFile(Upload() + "\\server.beta.ini");
    const std::string::size_type at = channelIni.find("rollout=0\r\n");
    ASSERT_NE(at, std::string::npos) << channelIni;
    channelIni.replace(at, 11, "rollout=100\r\n");
    // Without the release's files, as a server.ini of an earlier publish.sh: the delta's way.
    const std::string::size_type files = channelIni.find("[files]\r\n");
    ASSERT_NE(files, std::string::npos) << channelIni;
    const std::string::size_type next = channelIni.find("\r\n[", files);
    channelIni.erase(files, next == std::string::npos ? std::string::npos : next + 2 - files);
    WriteTextFile(Upload() + "\\server.beta.ini", channelIni);
    ServeUpload();
    EXPECT_EQ(Run(tester), (Requests{"/server.beta.ini", "/release-6-from-5.zip"}));
    EXPECT_EQ(tester.ClientVersion(), 6);
    EXPECT_EQ(Data(tester), "release 6 data");
    EXPECT_TRUE(Has(Log(tester), "from the delta from version 5")) << Log(tester);
}

}  // namespace
