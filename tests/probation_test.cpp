// The probation judges a release by its game, with real processes: a launcher that starts the
// game and exits with 0, a game that crashes behind it, a crash reporter that holds a crashed
// game, the machine's own state (the previous game still running, a file an antivirus took
// before the release came), a second updater started with a mutex name the release brought,
// and a kill at every step of a put-back. updater.exe, the real curl.exe and 7za.exe, a loopback
// server, and copies of the test application as the launcher and the game.
#include "platform/handles.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_manifest.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A game shipped as a launcher and a game: both copies of the test application, each told by
// its .behaviour file what to do, and client.ini with a probation and the launcher as app=.
class ProbationTest : public testing::Test {
protected:
    // Lays out release 1 below `folder` (the game runs a moment and ends with 0), at version 1,
    // logging, with `run` as client.ini's [run] lines and release 1's manifest installed.
    void Lay(const std::string& folder, const std::string& run,
             const std::string& updaterName = "updater.exe")
    {
        m_app = std::make_unique<CShippedFolder>(folder, updaterName);
        App().UseApplication("Game");
        CopyOrFail(ProgramFolderOfTests() + "Tallowmere.exe", App() / "Launcher.exe");
        CopyOrFail(ProgramFolderOfTests() + "Tallowmere.exe", App() / "Game.exe");
        ::DeleteFileW(WidePath(App() / "Tallowmere.exe").c_str());
        m_release1 = {{"Launcher.behaviour", "start Game.exe"},
                      {"Game.behaviour", "run 200"},
                      {"game.dat", "release 1 data"}};
        WriteFiles(App().Path(), m_release1);
        m_release1["Launcher.exe"] = ReadTextFile(App() / "Launcher.exe");
        m_release1["Game.exe"] = ReadTextFile(App() / "Game.exe");
        WriteTextFile(App() / "updater.manifest", ManifestOf(m_release1));
        WriteTextFile(App() / "client.ini", ClientIni(1, run));
    }

    CShippedFolder& App() { return *m_app; }

    std::string ClientIni(int version, const std::string& run) const
    {
        return "[air]\r\nurl=" + m_server.Url("/server.ini") + "\r\n[upgrade]\r\nver=" +
               std::to_string(version) + "\r\nlog=1\r\n[run]\r\n" + run;
    }

    // Release 2: release 1 with the game's behaviour `game`, new data, and `run` as its own
    // client.ini's [run]; served whole as /r2.zip, or as a delta of only `deltaFiles`.
    void ServeRelease2(const std::string& game, const std::string& run,
                       const std::vector<std::string>& deltaFiles = {})
    {
        std::map<std::string, std::string> files = m_release1;
        files["Game.behaviour"] = game;
        files["game.dat"] = "release 2 data";
        files["client.ini"] = ClientIni(1, run);
        std::vector<ZipEntry> package;
        std::vector<ZipEntry> delta;
        for (const auto& [name, content] : files) {
            package.push_back({name, content});
            if (std::find(deltaFiles.begin(), deltaFiles.end(), name) != deltaFiles.end())
                delta.push_back({name, content});
        }
        const std::string manifest = ManifestOf(files);
        package.push_back({"updater.manifest", manifest});
        delta.push_back({"updater.manifest", manifest});
        m_release2 = files;
        m_server.Serve("/r2.zip", MakeZip(package));
        std::string serverIni = CShippedFolder::ServerIni(2, m_server.Url("/r2.zip"));
        if (!deltaFiles.empty()) {
            m_server.Serve("/d2.zip", MakeZip(delta));
            serverIni += "[delta.1]\r\nfrom=1\r\nver=2\r\nurl=" + m_server.Url("/d2.zip") + "\r\n";
        }
        m_server.Serve("/server.ini", serverIni);
    }

    std::string Log() const { return ReadTextFile(m_app->Path() + "updater.log"); }

    // The files of the release that the program folder holds now (client.ini and the
    // updater's own files left out).
    std::map<std::string, std::string> ReleaseFiles(const std::map<std::string, std::string>& of)
    {
        std::map<std::string, std::string> files;
        for (const auto& [name, content] : of) {
            if (name != "client.ini")
                files[name] = Shown(ReadTextFile(App() / name));
        }
        return files;
    }

    static std::map<std::string, std::string> Expected(std::map<std::string, std::string> release)
    {
        release.erase("client.ini");
        return Shown(release);
    }

    // Release 1 is back whole with its version, and version 2 is recorded as failed here.
    void ExpectPutBack()
    {
        EXPECT_EQ(App().ClientVersion(), 1) << Log();
        EXPECT_EQ(ReleaseFiles(m_release1), Expected(m_release1)) << Log();
        EXPECT_NE(ReadTextFile(App() / "updater.failed").find("\n2\n"), std::string::npos)
            << "version 2 is not recorded as failed\n" << Log();
        EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
        EXPECT_NE(Log().find("version 2 failed to start here: version 1 is put back"),
                  std::string::npos)
            << Log();
    }

    // Release 2 is kept with its version, and nothing is recorded as failed.
    void ExpectKept()
    {
        EXPECT_EQ(App().ClientVersion(), 2) << Log();
        EXPECT_EQ(ReleaseFiles(m_release2), Expected(m_release2)) << Log();
        EXPECT_FALSE(FileExists(App() / "updater.failed")) << Log();
        EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
        EXPECT_FALSE(FolderExists(App() / "updater.backup"));
        EXPECT_NE(Log().find("version 2 is kept"), std::string::npos) << Log();
    }

    // Starts a second updater while `first` runs: it must end at once, saying in the log that
    // it found the program folder busy; then `first` ends and its application with it.
    void SecondUpdaterFindsTheFolderBusy(const platform::CUniqueHandle& first)
    {
        platform::CUniqueHandle second = StartProcess("\"" + (App() / "updater.exe") + "\"");
        ASSERT_TRUE(second);
        EXPECT_EQ(::WaitForSingleObject(second.get(), 30000), WAIT_OBJECT_0);
        EXPECT_EQ(::WaitForSingleObject(first.get(), 60000), WAIT_OBJECT_0);
        ASSERT_TRUE(WaitUntilNoProcess("Game.exe", 30000));
        EXPECT_NE(Log().find("run: a second start found the program folder busy"),
                  std::string::npos)
            << Log();
    }

    CTestFolder m_temp;
    CHttpServer m_server;
    std::unique_ptr<CShippedFolder> m_app;
    std::map<std::string, std::string> m_release1;
    std::map<std::string, std::string> m_release2;
};

// The launcher starts the game and exits with 0 at once: the game behind it is what counts. A
// game that crashes (at once, or a second and a half in, long after the launcher is gone) or
// that the loader cannot start puts the release back, and the previous launcher and game are
// started; a game that ends with its own code, runs past the probation, or ends well keeps it.
TEST_F(ProbationTest, TheGameBehindALauncherIsJudged)
{
    struct Case {
        const char* name;
        const char* game;  // release 2's Game.behaviour
        bool putBack;
        const char* logged;
    };
    const Case cases[] = {
        {"the game crashes at once", "crash", true, "Game.exe ended with exit code 0xC0000005"},
        {"the game crashes after 1.5 s", "run 1500 crash", true,
         "Game.exe ended with exit code 0xC0000005"},
        {"the loader refuses the game", "exit 0xC0000135", true,
         "Game.exe ended with exit code 0xC0000135 (a DLL the loader cannot find)"},
        {"the game ends with a code of its own", "run 500 3", false,
         "without a crash, the last after"},
        {"the game runs past the probation", "run 12000", false, "without a crash"},
        {"the game ends well", "run 300", false, "ended without a crash, the last after"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        // Seconds enough that a loaded machine's slow starts still fall well within them.
        Lay(folder / "App", "app=Launcher.exe\r\nprobation=8\r\n");
        ServeRelease2(c.game, "app=Launcher.exe\r\nprobation=8\r\n");
        const UpdaterRun run = App().Run();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        if (c.putBack) {
            ExpectPutBack();
            // The failed launcher and game, then the previous ones again (the previous launcher
            // starts its game after the run has ended).
            for (int i = 0; i < 3000 && App().ApplicationStarts().size() < 2; ++i)
                ::Sleep(10);
            EXPECT_EQ(App().ApplicationStarts().size(), 2u) << Log();
            EXPECT_EQ(ReadLines(App() / "Launcher.log").size(), 2u) << Log();
            ASSERT_TRUE(WaitUntilNoProcess("Game.exe", 30000));
        } else {
            ExpectKept();
            EXPECT_EQ(App().ApplicationStarts().size(), 1u) << Log();
        }
    }
}

// A release whose application cannot be started at all (its Game.exe is no program) failed to
// start: it is put back, and the previous game is started.
TEST_F(ProbationTest, AnApplicationThatCannotBeStartedIsPutBack)
{
    CTestFolder folder;
    Lay(folder / "App", "app=Game.exe\r\nprobation=5\r\n");
    const std::string game = m_release1["Game.exe"];
    m_release1["Game.exe"] = "not a program";
    ServeRelease2("run 200", "app=Game.exe\r\nprobation=5\r\n");
    m_release1["Game.exe"] = game;
    const UpdaterRun run = App().Run();
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(Log().find("Game.exe could not be started"), std::string::npos) << Log();
    ExpectPutBack();
    ASSERT_TRUE(WaitUntilNoProcess("Game.exe", 30000));
}

// A release that brings its own updater.exe and fails its probation is put back with the
// previous updater: the release's updater, which proved that it runs, goes with the release.
TEST_F(ProbationTest, AFailedReleaseTakesItsUpdaterWithIt)
{
    CTestFolder folder;
    Lay(folder / "App", "app=Game.exe\r\nprobation=5\r\n");
    const std::string updater = ReadTextFile(App() / "updater.exe");
    // The same program with bytes after its end: it still runs, and answers its check.
    m_release1["updater.exe"] = updater + std::string("\0release 2", 10);
    ServeRelease2("crash", "app=Game.exe\r\nprobation=5\r\n");
    m_release1["updater.exe"] = updater;
    const UpdaterRun run = App().Run();
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_NE(Log().find("the new updater is in place"), std::string::npos) << Log();
    ExpectPutBack();
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == updater)
        << "the failed release's updater.exe stayed\n" << Log();
    ASSERT_TRUE(WaitUntilNoProcess("Game.exe", 30000));
}

// A launcher may start its game outside the group (CREATE_BREAKAWAY_FROM_JOB), as some
// launchers and crash reporters do: the start succeeds, the group ends with the launcher, and
// the release is kept, whatever the game does later out of sight.
TEST_F(ProbationTest, ALauncherMayStartItsGameOutsideTheGroup)
{
    CTestFolder folder;
    Lay(folder / "App", "app=Launcher.exe\r\nprobation=8\r\n");
    m_release1["Launcher.behaviour"] = "breakaway Game.exe";
    WriteTextFile(App() / "Launcher.behaviour", m_release1["Launcher.behaviour"]);
    WriteTextFile(App() / "updater.manifest", ManifestOf(m_release1));
    ServeRelease2("run 1500 crash", "app=Launcher.exe\r\nprobation=8\r\n");
    const UpdaterRun run = App().Run();
    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    ExpectKept();
    EXPECT_NE(Log().find("every process of Launcher.exe (1) ended without a crash"),
              std::string::npos)
        << Log();
    ASSERT_TRUE(WaitUntilNoProcess("Game.exe", 30000));
    EXPECT_EQ(ReadLines(App() / "Game.log").size(), 1u) << "the game was not started\n" << Log();
}

// The machine's own state never blames a release: the previous game still runs as the release
// is installed (a single-instance game then ends at once), or a file of the installed release
// was gone before the release came (an antivirus took the launcher; the delta does not carry
// it). No verdict: the release is kept, and the log says why.
TEST_F(ProbationTest, TheMachinesStateGivesNoVerdict)
{
    {
        SCOPED_TRACE("the previous game still runs");
        CTestFolder folder;
        Lay(folder / "App", "app=Game.exe\r\nprobation=5\r\n");
        WriteTextFile(App() / "Game.behaviour", "run 20000");
        platform::CUniqueHandle previous = StartProcess("\"" + (App() / "Game.exe") + "\"");
        ASSERT_TRUE(previous);
        // The single-instance game sees the running copy and ends with 3.
        ServeRelease2("exit 3", "app=Game.exe\r\nprobation=5\r\n");
        m_release1["Game.behaviour"] = "run 20000";
        // The run is waited for alone: the previous game goes on for its 20 s.
        platform::CUniqueHandle updater = StartProcess("\"" + (App() / "updater.exe") + "\"");
        ASSERT_TRUE(updater);
        EXPECT_EQ(::WaitForSingleObject(updater.get(), 60000), WAIT_OBJECT_0);
        ::TerminateProcess(previous.get(), 0);
        ::WaitForSingleObject(previous.get(), 10000);
        ASSERT_TRUE(WaitUntilNoProcess("Game.exe", 30000));
        ExpectKept();
        EXPECT_NE(Log().find("probation: no verdict, Game.exe was already running as the release "
                             "was installed"),
                  std::string::npos)
            << Log();
    }
    {
        SCOPED_TRACE("the previous release's game still runs, and the release renames it");
        CTestFolder folder;
        Lay(folder / "App", "app=Game.exe\r\nprobation=5\r\n");
        WriteTextFile(App() / "Game.behaviour", "run 20000");
        platform::CUniqueHandle previous = StartProcess("\"" + (App() / "Game.exe") + "\"");
        ASSERT_TRUE(previous);
        // Release 2 starts Game2.exe, which sees the previous game running and ends with 3.
        m_release1["Game2.exe"] = m_release1["Game.exe"];
        m_release1["Game2.behaviour"] = "exit 3";
        ServeRelease2("run 200", "app=Game2.exe\r\nprobation=5\r\n");
        platform::CUniqueHandle updater = StartProcess("\"" + (App() / "updater.exe") + "\"");
        ASSERT_TRUE(updater);
        EXPECT_EQ(::WaitForSingleObject(updater.get(), 60000), WAIT_OBJECT_0);
        ::TerminateProcess(previous.get(), 0);
        ::WaitForSingleObject(previous.get(), 10000);
        ASSERT_TRUE(WaitUntilNoProcess("Game.exe", 30000));
        EXPECT_EQ(App().ClientVersion(), 2) << Log();
        EXPECT_FALSE(FileExists(App() / "updater.failed")) << Log();
        EXPECT_NE(Log().find("probation: no verdict, Game.exe was already running as the release "
                             "was installed"),
                  std::string::npos)
            << Log();
    }
    {
        SCOPED_TRACE("the launcher was gone before the release came");
        CTestFolder folder;
        Lay(folder / "App", "app=Launcher.exe\r\nprobation=5\r\n");
        ASSERT_TRUE(::DeleteFileW(WidePath(App() / "Launcher.exe").c_str()));
        // A delta of what changed: the launcher is not in it.
        ServeRelease2("run 200", "app=Launcher.exe\r\nprobation=5\r\n",
                      {"Game.behaviour", "game.dat", "client.ini"});
        m_release2.erase("Launcher.exe");
        const UpdaterRun run = App().Run();
        EXPECT_EQ(run.exitCode, 0u);
        ExpectKept();
        EXPECT_NE(Log().find("probation: no verdict, Launcher.exe of the installed release was "
                             "missing before this release came"),
                  std::string::npos)
            << Log();
        // A release recorded as failed stays passed over; this one is not.
        EXPECT_FALSE(FileExists(App() / "updater.failed"));
    }
}

// Under a crash reporter that holds the crashed game (the debugger Wine starts, as Windows
// Error Reporting holds one), the game counts as crashed from the moment the reporter starts:
// the put-back and the previous game's start come in the same run, long before the probation's
// 30 s are over.
TEST_F(ProbationTest, ACrashReporterHoldingTheGameIsACrash)
{
    // The debugger this prefix starts for a crash: a reporter that holds the crashed process
    // for a minute.
    const std::string reporter = m_temp / "reporter\\WerFault.exe";
    MakeFolders(m_temp / "reporter");
    CopyOrFail(ProgramFolderOfTests() + "probe.exe", reporter);
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                                L"Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug", 0,
                                nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    wchar_t before[1024] = L"";
    DWORD beforeSize = sizeof(before);
    const bool hadDebugger = ::RegQueryValueExW(key, L"Debugger", nullptr, nullptr,
                                                reinterpret_cast<BYTE*>(before),
                                                &beforeSize) == ERROR_SUCCESS;
    const std::wstring debugger = L"\"" + Wide(reporter) + L"\" sleep 60000 %ld %ld";
    ASSERT_EQ(::RegSetValueExW(key, L"Debugger", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(debugger.c_str()),
                               static_cast<DWORD>((debugger.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    wchar_t autoBefore[16] = L"";
    DWORD autoSize = sizeof(autoBefore);
    const bool hadAuto = ::RegQueryValueExW(key, L"Auto", nullptr, nullptr,
                                            reinterpret_cast<BYTE*>(autoBefore),
                                            &autoSize) == ERROR_SUCCESS;
    ASSERT_EQ(::RegSetValueExW(key, L"Auto", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"1"),
                               2 * sizeof(wchar_t)),
              ERROR_SUCCESS);

    Lay(m_temp / "App", "app=Launcher.exe\r\nprobation=30\r\n");
    ServeRelease2("crash", "app=Launcher.exe\r\nprobation=30\r\n");
    const auto start = std::chrono::steady_clock::now();
    const UpdaterRun run = App().Run({}, "", 120000);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    if (hadDebugger)
        ::RegSetValueExW(key, L"Debugger", 0, REG_SZ, reinterpret_cast<const BYTE*>(before),
                         beforeSize);
    else
        ::RegDeleteValueW(key, L"Debugger");
    if (hadAuto)
        ::RegSetValueExW(key, L"Auto", 0, REG_SZ, reinterpret_cast<const BYTE*>(autoBefore),
                         autoSize);
    else
        ::RegDeleteValueW(key, L"Auto");
    ::RegCloseKey(key);

    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_LT(seconds, 25.0) << "the put-back waited for the probation's end\n" << Log();
    ExpectPutBack();
    EXPECT_NE(Log().find("crashed: WerFault.exe started to report it"), std::string::npos) << Log();
    EXPECT_TRUE(WaitUntilNoProcess("WerFault.exe", 30000)) << "the reporter of the failed release "
                                                             "still holds it";
}

// A second updater started while the first watches a release on probation, the release having
// brought a mutex name of its own: it finds the program folder busy, says so, and starts
// nothing; the first puts the failed release back.
TEST_F(ProbationTest, ASecondUpdaterWithTheReleasesNewMutexFindsTheFolderBusy)
{
    Lay(m_temp / "App", "app=Game.exe\r\nprobation=10\r\n");
    ServeRelease2("run 4000 3", "app=Game.exe\r\nprobation=10\r\nmutex=MyGame updater\r\n");
    platform::CUniqueHandle first = StartProcess("\"" + (App() / "updater.exe") + "\"");
    ASSERT_TRUE(first);
    const auto waitUntil = [](auto done, int seconds) {
        for (int i = 0; i < seconds * 100 && !done(); ++i)
            ::Sleep(10);
        return done();
    };
    ASSERT_TRUE(waitUntil([&] { return !App().ApplicationStarts().empty(); }, 60)) << Log();
    ::Sleep(1000);
    SecondUpdaterFindsTheFolderBusy(first);
    ExpectPutBack();
    // The failed game, then the previous one: nothing started by the second updater.
    EXPECT_EQ(App().ApplicationStarts().size(), 2u) << Log();
}

// A second updater started while the first stands in the middle of its installation, just after
// the release's client.ini with a new mutex name is in place: it finds the program folder busy
// and leaves the installation alone, which the first finishes.
TEST_F(ProbationTest, ASecondUpdaterDuringTheInstallationLeavesItAlone)
{
    const std::string run = "app=Game.exe\r\nmutex=MyGame updater\r\n";
    // The operation after the one that puts client.ini in place, from a dry run.
    Lay(m_temp / "dry\\App", "app=Game.exe\r\n", "updater_seam.exe");
    ServeRelease2("run 200", run);
    const std::string operations = m_temp / "dry\\operations.txt";
    App().Run({{"UPDATER_OP_LOG", operations}});
    const std::vector<std::string> lines = ReadLines(operations);
    size_t placed = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].starts_with("move ") && lines[i].find("\\Temp\\client.ini -> ") != std::string::npos)
            placed = i + 1;
    }
    ASSERT_NE(placed, 0u) << "client.ini was never put in place";

    Lay(m_temp / "App", "app=Game.exe\r\n", "updater_seam.exe");
    ServeRelease2("run 200", run);
    platform::CUniqueHandle first;
    {
        ::SetEnvironmentVariableA("UPDATER_HOLD_AT", (std::to_string(placed + 1) + ":8000").c_str());
        first = StartProcess("\"" + (App() / "updater.exe") + "\"");
        ::SetEnvironmentVariableA("UPDATER_HOLD_AT", nullptr);
    }
    ASSERT_TRUE(first);
    // Until client.ini names the new mutex: the first run stands right after it.
    for (int i = 0; i < 6000 && ReadTextFile(App() / "client.ini").find("MyGame updater") ==
                                    std::string::npos;
         ++i)
        ::Sleep(10);
    ASSERT_NE(ReadTextFile(App() / "client.ini").find("MyGame updater"), std::string::npos);
    SecondUpdaterFindsTheFolderBusy(first);
    EXPECT_EQ(App().ClientVersion(), 2) << Log();
    EXPECT_EQ(ReleaseFiles(m_release2), Expected(m_release2)) << Log();
    EXPECT_EQ(App().ApplicationStarts().size(), 1u) << Log();
}

// The updater killed at every step of a put-back, from the mark that the release failed to the
// end of the run: the next run ends with release 1 whole under its version and version 2 passed
// over from then on, or, when the kill came before any failure was recorded, with release 2
// kept; either way the run after it finds nothing to do and the folder stays as it is.
TEST_F(ProbationTest, KilledAtEachStepOfThePutBack)
{
    const std::string run = "app=Game.exe\r\nprobation=10\r\n";
    Lay(m_temp / "dry\\App", run, "updater_seam.exe");
    ServeRelease2("exit 3", run);
    const std::string operations = m_temp / "dry\\operations.txt";
    App().Run({{"UPDATER_OP_LOG", operations}});
    const std::vector<std::string> lines = ReadLines(operations);
    const auto marked = std::find(lines.begin(), lines.end(), "record failed");
    ASSERT_NE(marked, lines.end()) << "the put-back was never marked";
    const size_t first = static_cast<size_t>(marked - lines.begin()) + 1;
    for (size_t killAt = first; killAt <= lines.size(); ++killAt) {
        SCOPED_TRACE("killed at operation " + std::to_string(killAt) + ": " + lines[killAt - 1]);
        CTestFolder folder;
        Lay(folder / "App", run, "updater_seam.exe");
        ServeRelease2("exit 3", run);
        const UpdaterRun killed = App().Run({{"UPDATER_KILL_AT", std::to_string(killAt)}});
        EXPECT_EQ(killed.exitCode, 9u) << "the run was not killed";
        ASSERT_TRUE(WaitUntilNoProcess("Game.exe", 30000));
        for (int again = 0; again < 2; ++again) {
            App().Run();
            const bool failed = ReadTextFile(App() / "updater.failed").find("\n2\n") != std::string::npos;
            if (failed) {
                EXPECT_EQ(App().ClientVersion(), 1) << Log();
                EXPECT_EQ(ReleaseFiles(m_release1), Expected(m_release1)) << Log();
            } else {
                EXPECT_EQ(App().ClientVersion(), 2) << Log();
                EXPECT_EQ(ReleaseFiles(m_release2), Expected(m_release2)) << Log();
            }
            EXPECT_FALSE(FileExists(App() / "updater.backup.journal")) << Log();
            EXPECT_FALSE(FolderExists(App() / "updater.backup")) << Log();
        }
        // Past the mark, the failure is never lost.
        if (killAt > first)
            EXPECT_NE(ReadTextFile(App() / "updater.failed").find("\n2\n"), std::string::npos)
                << Log();
    }
}

}  // namespace
