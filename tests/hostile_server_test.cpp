// A hostile update server, end to end: updater.exe with a key in client.ini, the real curl.exe
// and 7za.exe, and a loopback server that holds the genuine signed statement of a pending
// release but controls everything that is not signed: the package URL, the pace of its
// answers and their length. Whatever it does, no program file is touched, nothing but the
// signed release is installed, the disk does not fill, and the application is started within
// the bounds of a run.
#include "platform/handles.h"
#include "tests/support/files.h"
#include "tests/support/host_shell.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_fixture.h"
#include "tests/support/signing.h"
#include "tests/support/small_volume.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::vector<ZipEntry> kReleaseSix = {
    {"app.dat", "release 6 data"},
    {"levels/", ""},
    // Long enough that a trickle of a few KiB a second is still sending it after a minute.
    {"levels/forest.map", std::string(400000, 'f')},
};

class HostileServerTest : public ReleaseOneTest {};

// Each row is a genuine signed release 6 for a program folder at release 5 that keeps data of
// its own in an archive-named file, "music.zip", and the server misusing what is not signed.
TEST_F(HostileServerTest, UnsignedPartsCannotHarmTheProgramFolderOrHoldTheRun)
{
    const std::string six = MakeZip(kReleaseSix);
    const SignedReleaseText signedSix = SignRelease(6, six);
    ASSERT_FALSE(signedSix.signature.empty()) << "the system cannot sign";
    const std::string music = "the player's own music, kept in an archive";
    const std::string ftp = "ftp://127.0.0.1:" + std::to_string(m_server.Port()) + "/pkg/music.zip";
    constexpr size_t kMiB = 1024 * 1024;
    // What a download may write past its limit before the updater's next look at it (every
    // 10 ms; on loopback curl.exe writes a few hundred MB a second).
    constexpr size_t kMostOver = 6 * kMiB;

    struct Case {
        const char* name;
        std::string packagePath;  // where the URL points, on this server (empty: `url`)
        std::string url;          // a URL of another kind
        std::optional<CHttpServer::Response> package;  // served at packagePath; none: 404
        CHttpServer::Response serverIniShape;          // server.ini's answer, its body set here
        std::string serverIniTail;                     // bytes after the statement
        int volumeMegabytes = 0;                       // a small volume for the program folder
        bool installed = false;
        std::vector<std::string> packageRequests;      // after "/server.ini"
        double minSeconds = 0;
        double maxSeconds = 50;
        uint64_t mostBytesWritten = 0;                 // on the small volume
        const char* logSays = "";                      // a line of the run log holds it
    };
    CHttpServer::Response plain;
    CHttpServer::Response trickle;
    trickle.pieceBytes = 2;
    trickle.pieceDelayMs = 1000;
    CHttpServer::Response noLength;
    noLength.noLength = true;
    CHttpServer::Response packageTrickle{200, six};
    packageTrickle.pieceBytes = 1024;
    packageTrickle.pieceDelayMs = 500;
    CHttpServer::Response packageNoLength{200, six + std::string(100 * kMiB, '\0')};
    packageNoLength.noLength = true;
    const std::string filler(40 * kMiB, ';');

    const Case cases[] = {
        {"a program file's name, answered 404", "/pkg/music.zip", "", std::nullopt, plain, "",
         0, false, {"/pkg/music.zip"}},
        {"a program file's name, the genuine package", "/pkg/music.zip", "",
         CHttpServer::Response{200, six}, plain, "", 0, true, {"/pkg/music.zip"}},
        {"a refused URL: another scheme", "", ftp, std::nullopt, plain, "", 0, false, {}},
        {"a refused URL: a blank", "", m_server.Url("/pkg/release 6.zip"), std::nullopt, plain,
         "", 0, false, {}},
        {"a URL that would glob into many", "/pkg/x[1-3000].zip", "",
         CHttpServer::Response{200, six}, plain, "", 0, true, {"/pkg/x[1-3000].zip"}},
        // Within the check's 10 s from the updater's start.
        {"server.ini trickled at 2 bytes a second", "/pkg/release-6.zip", "",
         CHttpServer::Response{200, six}, trickle, "", 0, false, {}, 8, 25, 0,
         "it did not arrive whole in time"},
        {"the package trickled at 2 KiB a second", "/pkg/release-6.zip", "", packageTrickle,
         plain, "", 0, false, {"/pkg/release-6.zip"}, 55, 85, 0,
         "it arrived more slowly than the least rate"},
        {"server.ini without a length, endless", "/pkg/release-6.zip", "",
         CHttpServer::Response{200, six}, noLength, filler, 24, false, {}, 0, 50, kMostOver + kMiB,
         "the file passed its size limit"},
        {"the package without a length, 100 MB too long", "/pkg/release-6.zip", "",
         packageNoLength, plain, "", 24, false, {"/pkg/release-6.zip"}, 0, 50,
         kMostOver + six.size(), "the file passed its size limit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        std::optional<CSmallVolume> volume;
        if (c.volumeMegabytes != 0) {
            volume.emplace(folder / "volume", c.volumeMegabytes);
            if (!volume->Mounted()) {
                ADD_FAILURE() << "no small volume could be mounted (mount needs root); "
                                 "the row is not run";
                continue;
            }
        }
        Lay((c.volumeMegabytes != 0 ? folder / "volume" : folder.Path()) + "\\App");
        App().WriteClientIni(m_server.Url("/server.ini"), 5);
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "pubkey", kTestPublicKeyHex,
                                                 (App() / "client.ini").c_str()));
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1",
                                                 (App() / "client.ini").c_str()));
        WriteTextFile(App() / "music.zip", music);
        const std::string url = c.packagePath.empty() ? c.url : m_server.Url(c.packagePath);
        CHttpServer::Response serverIni = c.serverIniShape;
        serverIni.body = SignedServerIni(signedSix, url) + c.serverIniTail;
        m_server.Serve("/server.ini", serverIni);
        if (c.package)
            m_server.Serve(c.packagePath, *c.package);
        const size_t requestsBefore = m_server.Requests().size();

        std::optional<CFreeRoomWatch> watch;
        const uint64_t freeBefore = volume ? volume->FreeBytes() : 0;
        if (volume)
            watch.emplace(*volume);
        const auto start = std::chrono::steady_clock::now();
        const UpdaterRun run = App().Run({}, "", 300000);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u) << "the application was not started";
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
        EXPECT_EQ(ReadTextFile(App() / "music.zip"), music) << "a program file was touched";
        EXPECT_EQ(App().ClientVersion(), c.installed ? 6 : 5);
        EXPECT_EQ(ReadTextFile(App() / "app.dat"),
                  c.installed ? "release 6 data" : "release 1 data");
        const bool settingsFailed = c.serverIniShape.pieceDelayMs != 0 || c.serverIniShape.noLength;
        EXPECT_EQ(FileExists(App() / "server.ini"), !settingsFailed)
            << "a failed server.ini stayed, or a good one went";
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        // A part kept for the next run is never more than the signed bytes: one that passed
        // its limit is no part of the package.
        for (const std::string& name : NamesIn(App().Path())) {
            if (name.rfind("updater.download.partial-", 0) == 0)
                EXPECT_LE(ReadTextFile(App() / name).size(), six.size()) << name << " stays";
        }
        EXPECT_FALSE(FolderExists(App() / "Temp"));
        std::vector<std::string> requests = m_server.Requests();
        requests.erase(requests.begin(), requests.begin() + requestsBefore);
        std::vector<std::string> expected = {"/server.ini"};
        expected.insert(expected.end(), c.packageRequests.begin(), c.packageRequests.end());
        EXPECT_EQ(requests, expected);
        EXPECT_NE(ReadTextFile(App() / "updater.log").find(c.logSays), std::string::npos)
            << ReadTextFile(App() / "updater.log");
        if (watch) {
            const uint64_t least = watch->Least();
            EXPECT_GT(least, 0u) << "the volume filled";
            EXPECT_LE(freeBefore - least, c.mostBytesWritten)
                << "the download wrote " << (freeBefore - least) << " bytes";
        }
    }
}

// A server that accepts and never answers, trickles, or drops the connection holds the
// application's start for at most the check's time from the updater's start: 10 s, or what
// [air] timeout= says.
TEST_F(HostileServerTest, CheckNeverHoldsTheApplicationLong)
{
    struct Case {
        const char* name;
        CHttpServer::Response answer;
        std::string timeout;  // [air] timeout=, none when empty
        double minSeconds;
        double maxSeconds;
        const char* logSays;
    };
    CHttpServer::Response silent;
    silent.silent = true;
    CHttpServer::Response trickle{200, std::string(4096, ';')};
    trickle.pieceBytes = 2;
    trickle.pieceDelayMs = 1000;
    CHttpServer::Response dropped{200, std::string(4096, ';')};
    dropped.cutAfter = 0;
    const Case cases[] = {
        {"accepts and never answers", silent, "", 9, 18, "it did not arrive whole in time"},
        {"trickles 2 bytes a second", trickle, "", 9, 18, "it did not arrive whole in time"},
        {"drops the connection", dropped, "", 0, 8, "check: failed; no update this run"},
        {"never answers, timeout=3", silent, "3", 2.5, 10, "it did not arrive whole in time"},
        {"never answers, timeout=15", silent, "15", 14, 25, "it did not arrive whole in time"},
        {"never answers, a timeout not read strictly", silent, "3s", 9, 18,
         "settings: [air] timeout= is not a number of seconds from 2 to 60; the default 10 s "
         "stands"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        CHttpServer server;
        server.Serve("/server.ini", c.answer);
        App().WriteClientIni(server.Url("/server.ini"), 5);
        const std::string ini = App() / "client.ini";
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1", ini.c_str()));
        if (!c.timeout.empty())
            ASSERT_TRUE(::WritePrivateProfileStringA("air", "timeout", c.timeout.c_str(), ini.c_str()));
        const auto start = std::chrono::steady_clock::now();
        const UpdaterRun run = App().Run({}, "", 200000);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u) << "the application was not started";
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LE(seconds, c.maxSeconds);
        EXPECT_EQ(App().ClientVersion(), 5);
        EXPECT_FALSE(FileExists(App() / "server.ini"));
        EXPECT_NE(ReadTextFile(App() / "updater.log").find(c.logSays), std::string::npos)
            << ReadTextFile(App() / "updater.log");
    }
}

// server.ini from more than one place: when url= fails (no answer, a refused value, an HTTP
// error, nothing listening, an answer that announces no release the updater can take), url2=
// and the ones after are tried in order, within the same bound, and the release they announce
// is installed.
TEST_F(HostileServerTest, ServerIniFromTheNextPlaceWhenOneFails)
{
    struct Case {
        const char* name;
        std::string first;   // url=
        bool hung;           // url= answers nothing
        double maxSeconds;
    };
    CHttpServer hung;
    CHttpServer::Response silent;
    silent.silent = true;
    hung.Serve("/server.ini", silent);
    // A port that was listened on and is no more: nothing answers there.
    std::string deadUrl;
    {
        CHttpServer gone;
        deadUrl = gone.Url("/server.ini");
    }
    const std::string six = MakeZip(kReleaseSix);
    m_server.Serve("/server.ini", SignedServerIni(SignRelease(6, six), m_server.Url("/r6.zip")));
    m_server.Serve("/r6.zip", six);
    // A release that no statement signs: refused under the key, as a stale or a forged mirror's.
    m_server.Serve("/unsigned/server.ini",
                   "[upgrade]\r\nver=6\r\nurl=" + m_server.Url("/r6.zip") + "\r\n");
    const Case cases[] = {
        {"url= never answers", hung.Url("/server.ini"), true, 20},
        {"url= is refused", "ftp://127.0.0.1/server.ini", false, 20},
        {"url= answers 404", m_server.Url("/missing/server.ini"), false, 20},
        {"nothing listens at url=", deadUrl, false, 20},
        {"url= announces a release that does not verify", m_server.Url("/unsigned/server.ini"),
         false, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        WriteTextFile(App() / "client.ini", "[air]\r\nurl=" + c.first + "\r\nurl2=" +
                                                m_server.Url("/server.ini") +
                                                "\r\n[upgrade]\r\nver=5\r\nlog=1\r\npubkey=" +
                                                kTestPublicKeyHex + "\r\n");
        const auto start = std::chrono::steady_clock::now();
        const UpdaterRun run = App().Run({}, "", 200000);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        EXPECT_LE(seconds, c.maxSeconds);
        EXPECT_EQ(App().ClientVersion(), 6) << ReadTextFile(App() / "updater.log");
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 6 data");
    }
}

// The check's time is shared out as it goes: an address that never answers has its equal share
// of what is left, and the next one the rest. With timeout=40 and two addresses, url= is given
// up after about 20 s, and url2=, whose server.ini arrives whole 12 s after its request, still
// has its answer in time (half of what is left, 10 s, would not be): the release it announces
// is installed.
TEST_F(HostileServerTest, TheNextAddressHasTheRestOfTheCheck)
{
    CHttpServer hung;
    CHttpServer::Response silent;
    silent.silent = true;
    hung.Serve("/server.ini", silent);
    const std::string six = MakeZip(kReleaseSix);
    const std::string settings = SignedServerIni(SignRelease(6, six), m_server.Url("/r6.zip"));
    CHttpServer::Response slow{200, settings};
    slow.pieceBytes = settings.size() / 2 + 1;
    slow.pieceDelayMs = 12000;
    m_server.Serve("/server.ini", slow);
    m_server.Serve("/r6.zip", six);
    WriteTextFile(App() / "client.ini", "[air]\r\nurl=" + hung.Url("/server.ini") + "\r\nurl2=" +
                                            m_server.Url("/server.ini") +
                                            "\r\ntimeout=40\r\n[upgrade]\r\nver=5\r\nlog=1\r\n"
                                            "pubkey=" + kTestPublicKeyHex + "\r\n");
    const UpdaterRun run = App().Run({}, "", 200000);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 6) << ReadTextFile(App() / "updater.log");
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 6 data");
}

// A second start while the first run waits for a server that never answers ends at once,
// starts nothing, and says so in the log of the run that is going on.
TEST_F(HostileServerTest, SecondStartDuringTheCheckIsLogged)
{
    CHttpServer hung;
    CHttpServer::Response silent;
    silent.silent = true;
    hung.Serve("/server.ini", silent);
    App().WriteClientIni(hung.Url("/server.ini"), 5);
    ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1", (App() / "client.ini").c_str()));
    std::thread first([this] { EXPECT_EQ(App().Run({}, "", 200000).exitCode, 0u); });
    // The first run is in its check once the server has its request.
    for (int i = 0; i < 3000 && hung.Requests().empty(); ++i)
        ::Sleep(10);
    platform::CUniqueHandle second = StartProcess("\"" + (App() / "updater.exe") + "\"", App().Path());
    ASSERT_TRUE(second);
    EXPECT_EQ(::WaitForSingleObject(second.get(), 30000), WAIT_OBJECT_0) << "the second start waited";
    first.join();
    EXPECT_EQ(App().ApplicationStarts().size(), 1u) << "the application was started twice";
    EXPECT_NE(ReadTextFile(App() / "updater.log")
                  .find("run: a second start found another updater holding the mutex "
                        "MyApplicationMutex2"),
              std::string::npos)
        << ReadTextFile(App() / "updater.log");
}

}  // namespace
