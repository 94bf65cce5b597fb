// Signed releases end to end: updater.exe with a key in client.ini, the real curl.exe and
// 7za.exe, and a loopback HTTP server that serves what a hostile server or network could: a
// changed statement, version, length, digest or package, replays of older signed releases
// under higher versions, a key that is wrong, empty, malformed, dropped or spoilt by a package.
// Every refusal leaves the program folder as it was (nothing installed, no package, no Temp, the
// version kept) and starts the application. Also: a copy that stops after client.ini never
// lowers the version, and the package is held against writers until 7za.exe has read it.
#include "platform/handles.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_fixture.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// A release at version `version`: its data file names it, and a large file makes the package
// much longer than any read buffer of the check.
std::vector<ZipEntry> Release(int version, const std::string& data)
{
    return {
        {"data/", ""},
        {"data/big.pak", std::string(3 * 1024 * 1024, static_cast<char>('a' + version))},
        {"app.dat", "release " + std::to_string(version) + " " + data},
        {"readme.txt", "read me " + std::to_string(version)},
    };
}

// `zip` with a comment of `comment` at its very end, still a valid archive.
std::string WithComment(std::string zip, const std::string& comment)
{
    // The end record's last field is the comment's length.
    zip[zip.size() - 2] = static_cast<char>(comment.size() & 0xFF);
    zip[zip.size() - 1] = static_cast<char>(comment.size() >> 8);
    return zip + comment;
}

std::string Flipped(std::string hex, size_t at)
{
    hex[at] = hex[at] == '0' ? '1' : '0';
    return hex;
}

void SetKey(const CShippedFolder& app, const std::string& key)
{
    ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "pubkey", key.c_str(),
                                             (app / "client.ini").c_str()));
}

std::string KeyOf(const std::string& clientIni)
{
    char value[300] = "";
    ::GetPrivateProfileStringA("upgrade", "pubkey", "<none>", value, sizeof(value),
                               clientIni.c_str());
    return value;
}

class SignedReleaseTest : public ReleaseOneTest {
protected:
    // The program folder at version 5 with the test key; the server announces `serverIni`,
    // whose package URL is "/pkg/release.zip", serving `package` there.
    void Announce(const std::string& serverIni, const CHttpServer::Response& package)
    {
        m_server.Serve("/server.ini", serverIni);
        m_server.Serve("/pkg/release.zip", package);
    }

    std::string PackageUrl() const { return m_server.Url("/pkg/release.zip"); }

    // A fresh program folder in `folder` at version 5, holding the test key.
    void LayAtFiveWithKey(const CTestFolder& folder)
    {
        Lay(folder / "App");
        App().WriteClientIni(m_server.Url("/server.ini"), 5);
        SetKey(App(), kTestPublicKeyHex);
    }

    // Release 6 with a client.ini of its own whose [upgrade] section holds ver=6 and then
    // `upgradeLines`, announced with its genuine signed statement.
    void AnnounceSixWithClientIni(const std::string& upgradeLines, bool readOnly = false)
    {
        AnnounceSixWithClientIniText("[air]\r\nurl=" + m_server.Url("/server.ini") +
                                         "\r\n[upgrade]\r\nver=6\r\n" + upgradeLines,
                                     readOnly);
    }

    // Release 6 with `clientIni` as its client.ini, announced with its genuine signed statement.
    void AnnounceSixWithClientIniText(const std::string& clientIni, bool readOnly = false)
    {
        std::vector<ZipEntry> entries = Release(6, "data");
        entries.push_back({"client.ini", clientIni, readOnly});
        const std::string six = MakeZip(entries);
        Announce(SignedServerIni(SignRelease(6, six), PackageUrl()), {200, six});
    }

    // Everything of the program folder but what every run may write.
    std::vector<std::string> Files() const
    {
        std::vector<std::string> files;
        for (const std::string& line : TreeListing(m_app->Path().substr(0, m_app->Path().size() - 1))) {
            if (line.rfind("server.ini=", 0) != 0 && line.rfind("Tallowmere.log=", 0) != 0 &&
                line.rfind("updater.log=", 0) != 0)
                files.push_back(line);
        }
        return files;
    }

    void ExpectRefused(const std::vector<std::string>& before, size_t starts)
    {
        EXPECT_EQ(App().ClientVersion(), 5);
        EXPECT_EQ(Files(), before) << "the program folder changed";
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        EXPECT_FALSE(FolderExists(App() / "Temp"));
        EXPECT_EQ(App().ApplicationStarts().size(), starts);
    }
};

// Each row changes one thing of a genuine signed release 6 (or replays the genuine release 2),
// and is refused.
TEST_F(SignedReleaseTest, TamperedReleasesAreRefused)
{
    const std::string six = MakeZip(Release(6, "data"));
    const SignedReleaseText signedSix = SignRelease(6, six);
    ASSERT_FALSE(signedSix.signature.empty()) << "the system cannot sign";
    const std::string two = MakeZip(Release(2, "data"));
    const SignedReleaseText signedTwo = SignRelease(2, two);
    // Same length as `six`; differs only far past the first megabytes (app.dat's header, data
    // and the central directory), and a valid archive.
    const std::string sixChangedFar = MakeZip(Release(6, "dat4"));
    ASSERT_EQ(sixChangedFar.size(), six.size());
    ASSERT_EQ(sixChangedFar.substr(0, 3 * 1024 * 1024), six.substr(0, 3 * 1024 * 1024));
    // A comment at the end: the signed package and one whose last byte differs.
    const std::string withComment = WithComment(six, "release 6");
    const SignedReleaseText signedWithComment = SignRelease(6, withComment);
    const std::string lastByteChanged = WithComment(six, "release 7");

    auto with = [](SignedReleaseText text, const std::function<void(SignedReleaseText&)>& change) {
        change(text);
        return text;
    };
    const std::string legacyOnly = "[upgrade]\r\nver=6\r\nurl=" + PackageUrl() + "\r\nsig=" +
                                   SignHex(six) + "\r\n";

    struct Case {
        const char* name;
        std::string serverIni;
        CHttpServer::Response package;
        std::string key = kTestPublicKeyHex;
        bool packageFetched = false;  // else refused before the package is asked for
    };
    const std::string url = PackageUrl();
    const Case cases[] = {
        // The statement.
        {"signature changed", SignedServerIni(with(signedSix, [](auto& t) { t.signature = Flipped(t.signature, 70); }), url), {200, six}},
        {"signature missing", SignedServerIni(with(signedSix, [](auto& t) { t.signature.clear(); }), url), {200, six}},
        {"no statement, old package signature only", legacyOnly, {200, six}},
        // The version: raised, frozen, or spelt so that another reading would take it.
        {"version raised", SignedServerIni(with(signedSix, [](auto& t) { t.version = "7"; }), url), {200, six}},
        {"version frozen at the maximum", SignedServerIni(with(signedSix, [](auto& t) { t.version = "2147483647"; }), url), {200, six}},
        {"version that wraps to 6", SignedServerIni(with(signedSix, [](auto& t) { t.version = "4294967302"; }), url), {200, six}},
        {"version 99999999999", SignedServerIni(with(signedSix, [](auto& t) { t.version = "99999999999"; }), url), {200, six}},
        {"version with a leading zero", SignedServerIni(with(signedSix, [](auto& t) { t.version = "06"; }), url), {200, six}},
        {"version with a sign", SignedServerIni(with(signedSix, [](auto& t) { t.version = "+6"; }), url), {200, six}},
        {"version with trailing text", SignedServerIni(with(signedSix, [](auto& t) { t.version = "6 (beta)"; }), url), {200, six}},
        {"version in hexadecimal", SignedServerIni(with(signedSix, [](auto& t) { t.version = "0x6"; }), url), {200, six}},
        // The length and the digest.
        {"length changed", SignedServerIni(with(signedSix, [](auto& t) { t.length = std::to_string(std::stoull(t.length) + 1); }), url), {200, six}},
        {"digest changed", SignedServerIni(with(signedSix, [](auto& t) { t.sha256 = Flipped(t.sha256, 5); }), url), {200, six}},
        // The package's bytes.
        {"package changed far past the first buffer", SignedServerIni(signedSix, url), {200, sixChangedFar}, kTestPublicKeyHex, true},
        {"package changed in its last byte", SignedServerIni(signedWithComment, url), {200, lastByteChanged}, kTestPublicKeyHex, true},
        {"package longer than signed", SignedServerIni(signedSix, url), {200, six + "more bytes"}, kTestPublicKeyHex, true},
        {"package shorter than signed", SignedServerIni(signedSix, url), {200, six.substr(0, six.size() - 1)}, kTestPublicKeyHex, true},
        {"another package", SignedServerIni(signedSix, url), {200, two}, kTestPublicKeyHex, true},
        // Replays of an older signed release.
        {"release 2 announced as 6", SignedServerIni(with(signedTwo, [](auto& t) { t.version = "6"; }), url), {200, two}},
        {"release 2 announced as 2147483647", SignedServerIni(with(signedTwo, [](auto& t) { t.version = "2147483647"; }), url), {200, two}},
        {"release 2 as it was signed", SignedServerIni(signedTwo, url), {200, two}},
        // The key.
        {"another key", SignedServerIni(signedSix, url), {200, six},
         "3e47c6d59e14f7d1f93d0d4caadaa1f9600edb8f2207cb3ed34d7957dadc825a"
         "73bf73fd9aada66dc1ddc74fe293aa11cdade3a803d2c0566829987f85f7d983"},
        {"empty key", SignedServerIni(signedSix, url), {200, six}, ""},
        {"blank key", SignedServerIni(signedSix, url), {200, six}, "    "},
        {"key that is no hex", SignedServerIni(signedSix, url), {200, six}, std::string(128, 'g')},
        {"key too short", SignedServerIni(signedSix, url), {200, six}, std::string(kTestPublicKeyHex).substr(2)},
        {"key off the curve", SignedServerIni(signedSix, url), {200, six}, Flipped(kTestPublicKeyHex, 127)},
        {"key with a comment behind it", SignedServerIni(signedSix, url), {200, six}, std::string(kTestPublicKeyHex) + " ; the key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        App().WriteClientIni(m_server.Url("/server.ini"), 5);
        SetKey(App(), c.key);
        Announce(c.serverIni, c.package);
        const std::vector<std::string> before = Files();
        const size_t requestsBefore = m_server.Requests().size();

        UpdaterRun run = App().Run();

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        ExpectRefused(before, 1);
        std::vector<std::string> requests = m_server.Requests();
        requests.erase(requests.begin(), requests.begin() + requestsBefore);
        std::vector<std::string> expected = {"/server.ini"};
        if (c.packageFetched)
            expected.push_back("/pkg/release.zip");
        EXPECT_EQ(requests, expected);
    }
}

// The genuine release installs under its signed version; a release 2 signed afterwards is
// still below it.
TEST_F(SignedReleaseTest, GenuineReleaseIsInstalledUnderItsSignedVersion)
{
    const std::string six = MakeZip(Release(6, "data"));
    App().WriteClientIni(m_server.Url("/server.ini"), 5);
    SetKey(App(), kTestPublicKeyHex);
    ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1", (App() / "client.ini").c_str()));
    Announce(SignedServerIni(SignRelease(6, six), PackageUrl()), {200, six});

    UpdaterRun run = App().Run();

    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 6);
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 6 data");
    EXPECT_EQ(ReadTextFile(App() / "data\\big.pak").size(), 3u * 1024 * 1024);
    EXPECT_EQ(KeyOf(App() / "client.ini"), kTestPublicKeyHex);
    EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
    EXPECT_FALSE(FolderExists(App() / "Temp"));
    EXPECT_NE(ReadTextFile(App() / "updater.log").find(" signature: checked; version 6, "),
              std::string::npos);

    const std::string two = MakeZip(Release(2, "data"));
    Announce(SignedServerIni(SignRelease(2, two), PackageUrl()), {200, two});
    App().Run();
    EXPECT_EQ(App().ClientVersion(), 6);
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 6 data");
}

// A signed package whose client.ini has no key, or an empty one, is installed with the key in
// use written back; the next unsigned package is refused. One whose client.ini has another
// key rotates the key: from then on only releases signed with the new key are installed.
TEST_F(SignedReleaseTest, PackageCanRotateTheKeyButNotDropIt)
{
    const std::string newKey =
        "3e47c6d59e14f7d1f93d0d4caadaa1f9600edb8f2207cb3ed34d7957dadc825a"
        "73bf73fd9aada66dc1ddc74fe293aa11cdade3a803d2c0566829987f85f7d983";
    struct Case {
        const char* name;
        std::string packagedPubkeyLine;  // in the packaged client.ini's [upgrade]
        bool readOnly;
        std::string keyAfter;
    };
    const Case cases[] = {
        {"no key", "", false, kTestPublicKeyHex},
        {"empty key", "pubkey=\r\n", false, kTestPublicKeyHex},
        {"blank key, read-only file", "pubkey=   \r\n", true, kTestPublicKeyHex},
        {"new key", "pubkey=" + newKey + "\r\n", false, newKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        LayAtFiveWithKey(folder);
        AnnounceSixWithClientIni(c.packagedPubkeyLine, c.readOnly);

        App().Run();

        EXPECT_EQ(App().ClientVersion(), 6);
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 6 data");
        EXPECT_EQ(KeyOf(App() / "client.ini"), c.keyAfter);

        // Release 7, unsigned, then signed with the old key: never installed unless the key
        // it is signed with is the one in use. (Only the test key can sign here, so the new
        // key's row shows the refusal.)
        const std::string seven = MakeZip(Release(7, "data"));
        Announce(CShippedFolder::ServerIni(7, PackageUrl()), {200, seven});
        App().Run();
        EXPECT_EQ(App().ClientVersion(), 6) << "an unsigned release was installed";
        Announce(SignedServerIni(SignRelease(7, seven), PackageUrl()), {200, seven});
        App().Run();
        EXPECT_EQ(App().ClientVersion(), c.keyAfter == newKey ? 6 : 7);
        EXPECT_EQ(App().ApplicationStarts().size(), 3u);
    }
}

// A signed package whose client.ini holds a key that cannot be used (a comment behind the key
// in use makes it no key) is dropped whole: installed, it would refuse every later release for
// good. The key in use stays, and the application is started. (An empty pubkey= installs with
// the key in use: PackageCanRotateTheKeyButNotDropIt.)
TEST_F(SignedReleaseTest, PackagedKeyThatCannotBeUsedIsRefused)
{
    struct Case {
        const char* name;
        std::string packagedKey;
    };
    const Case cases[] = {
        {"the key in use with a comment behind it", std::string(kTestPublicKeyHex) + " ; new key"},
        {"a key off the curve", Flipped(kTestPublicKeyHex, 127)},
        {"no hexadecimal", std::string(128, 'g')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        LayAtFiveWithKey(folder);
        AnnounceSixWithClientIni("pubkey=" + c.packagedKey + "\r\n");
        const std::vector<std::string> before = Files();
        const size_t requestsBefore = m_server.Requests().size();

        const UpdaterRun run = App().Run();

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        ExpectRefused(before, 1);
        EXPECT_EQ(KeyOf(App() / "client.ini"), kTestPublicKeyHex);
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data");
        EXPECT_EQ(m_server.Requests().size(), requestsBefore + 2) << "the package was not fetched";
    }
}

// A signed package whose client.ini would leave the next run no address it may check at (no
// url=, one that is not an http:// or https:// address, or a url2= to url9= that curl.exe must
// not be handed) is dropped whole: installed, it would cut this machine off from every later
// release. The folder stays as it was, the application is started, and the log says why.
TEST_F(SignedReleaseTest, PackagedClientIniWithoutAUsableAddressIsRefused)
{
    struct Case {
        const char* name;
        std::string air;
        const char* logged;
    };
    const std::string good = "url=" + m_server.Url("/server.ini") + "\r\n";
    const Case cases[] = {
        {"no [air] section", "",
         "dropped: its client.ini has no [air] url, so no later run could check for an update; "
         "nothing installed"},
        {"url= empty", "[air]\r\nurl=\r\nurl2=" + m_server.Url("/server.ini") + "\r\n",
         "dropped: its client.ini's [air] url is not an http:// or https:// address that can be "
         "passed on, so no later run could check for an update; nothing installed"},
        {"url= an ftp:// address", "[air]\r\nurl=ftp://127.0.0.1/server.ini\r\n",
         "dropped: its client.ini's [air] url is not an http:// or https:// address that can be "
         "passed on, so no later run could check for an update; nothing installed"},
        {"url3= a file:// address", "[air]\r\n" + good + "url3=file:///C:/server.ini\r\n",
         "dropped: its client.ini's [air] url3 is not an http:// or https:// address that can be "
         "passed on; nothing installed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        LayAtFiveWithKey(folder);
        ASSERT_TRUE(
            ::WritePrivateProfileStringA("upgrade", "log", "1", (App() / "client.ini").c_str()));
        AnnounceSixWithClientIniText(c.air + "[upgrade]\r\nver=6\r\n");
        const std::vector<std::string> before = Files();

        const UpdaterRun run = App().Run();

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        ExpectRefused(before, 1);
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data");
        const std::string log = ReadTextFile(App() / "updater.log");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

// The installation stops after the packaged client.ini is in place (a file that sorts after it
// is held open without sharing): that client.ini has no version of its own. The installation is
// rolled back, so the installed one is back; the one waiting in Temp for the next run says the
// installed version, never none, so that no moment of the installation could have left a
// lower one. A replayed older signed release stays refused. Once the file is free, the release
// installs.
TEST_F(SignedReleaseTest, InstallationThatFailsAfterClientIniKeepsTheInstalledVersion)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 5);
    SetKey(App(), kTestPublicKeyHex);
    WriteTextFile(App() / "zz-held.dat", "held 5");
    std::vector<ZipEntry> entries = Release(6, "data");
    // No ver line, and a line that only this package brings, to see that it was copied.
    entries.push_back({"client.ini", "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                         "\r\n[release]\r\nbrought=release 6\r\n"});
    entries.push_back({"zz-held.dat", "held 6"});
    const std::string six = MakeZip(entries);
    const std::string signedSixIni = SignedServerIni(SignRelease(6, six), PackageUrl());
    Announce(signedSixIni, {200, six});
    auto brought = [this](const std::string& clientIni) {
        char value[100] = "";
        ::GetPrivateProfileStringA("release", "brought", "<none>", value, sizeof(value),
                                   clientIni.c_str());
        return std::string(value);
    };
    const std::string clientBefore = ReadTextFile(App() / "client.ini");
    {
        platform::CUniqueFileHandle held(::CreateFileW(WidePath(App() / "zz-held.dat").c_str(),
                                                       GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);

        const UpdaterRun run = App().Run();

        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_TRUE(App().ApplicationStarts().empty()) << "started after a failed copy";
        EXPECT_EQ(App().ClientVersion(), 5);
        EXPECT_EQ(ReadTextFile(App() / "client.ini"), clientBefore) << "not rolled back";
        const std::string waiting = App() / "Temp\\client.ini";
        ASSERT_EQ(brought(waiting), "release 6") << "the package's client.ini is not in Temp";
        EXPECT_EQ(::GetPrivateProfileIntA("upgrade", "ver", -1000, waiting.c_str()), 5);
        EXPECT_EQ(KeyOf(waiting), kTestPublicKeyHex);
        EXPECT_FALSE(FolderExists(App() / "updater.backup"));
    }
    EXPECT_EQ(ReadTextFile(App() / "zz-held.dat"), "held 5");

    // A genuine release 3, replayed: below the installed version.
    const std::string three = MakeZip(Release(3, "data"));
    Announce(SignedServerIni(SignRelease(3, three), PackageUrl()), {200, three});
    const std::vector<std::string> before = Files();
    const size_t requestsBefore = m_server.Requests().size();

    const UpdaterRun replay = App().Run();

    EXPECT_EQ(replay.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 5);
    EXPECT_TRUE(Files() == before) << "the replayed release changed the program folder";
    EXPECT_NE(ReadTextFile(App() / "readme.txt"), "read me 3");
    EXPECT_EQ(m_server.Requests().size(), requestsBefore + 1) << "the package was fetched";

    // Release 6 again, the file free.
    Announce(signedSixIni, {200, six});
    const UpdaterRun next = App().Run();

    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 2u);
    EXPECT_EQ(App().ClientVersion(), 6);
    EXPECT_EQ(brought(App() / "client.ini"), "release 6");
    EXPECT_EQ(KeyOf(App() / "client.ini"), kTestPublicKeyHex);
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 6 data");
    EXPECT_EQ(ReadTextFile(App() / "zz-held.dat"), "held 6");
    EXPECT_FALSE(FolderExists(App() / "Temp"));
    EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
}

// With a key, the package is held against writers from its check until 7za.exe has read it: a
// stand-in 7za.exe tries to append to the package it is given before it runs the real tool.
TEST_F(SignedReleaseTest, PackageIsHeldAgainstWritersUntilTheArchiveToolHasReadIt)
{
    CopyOrFail(ProgramFolderOfTests() + "archive_standin.exe", App() / "7za.exe");
    CopyOrFail(ToolsFolder() + "7za.exe", App() / "7za-real.exe");
    App().WriteClientIni(m_server.Url("/server.ini"), 5);
    SetKey(App(), kTestPublicKeyHex);
    const std::string six = MakeZip(Release(6, "data"));
    Announce(SignedServerIni(SignRelease(6, six), PackageUrl()), {200, six});

    const UpdaterRun run = App().Run();

    const std::string report = ReadTextFile(App() / "archive_standin.txt");
    // One line for the listing of the package, one for its extraction: both refused.
    const std::string refused = "write refused";
    const std::string::size_type second = report.find("\r\n") + 2;
    EXPECT_EQ(report.rfind(refused, 0), 0u) << "the stand-in reported: " << report;
    EXPECT_EQ(report.compare(second, refused.size(), refused), 0) << "the stand-in reported: " << report;
    EXPECT_EQ(report.find("write done"), std::string::npos) << "the stand-in reported: " << report;
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 6);
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 6 data");
    EXPECT_EQ(ReadTextFile(App() / "data\\big.pak").size(), 3u * 1024 * 1024);
    EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

}  // namespace
