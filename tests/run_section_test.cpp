// client.ini's [run] end to end: a program of another name, with a launcher and a mutex of its
// own, started with the updater's arguments, in the program folder, shown; two such program
// folders updating at one moment; values that cannot be used; and the user agent that every
// request carries, as the loopback server sees it. updater.exe, the real curl.exe and 7za.exe.
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_fixture.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Unslashed(const std::string& folder)
{
    return folder.substr(0, folder.size() - 1);
}

// client.ini at `version` for `clientUrl`, with the run log on and `run` as its [run] lines
// (CR LF lines, "key=value" each).
void WriteSettings(const CShippedFolder& app, const std::string& clientUrl, int version,
                   const std::vector<std::string>& run, const std::string& upgradeLines = "")
{
    std::string text = "[air]\r\nurl=" + clientUrl + "\r\n[upgrade]\r\nver=" +
                       std::to_string(version) + "\r\nlog=1\r\n" + upgradeLines;
    if (!run.empty()) {
        text += "[run]\r\n";
        for (const std::string& line : run)
            text += line + "\r\n";
    }
    WriteTextFile(app / "client.ini", text);
}

// Whether updater.log holds a line that ends in `step` (after its time stamp).
bool LogHas(const CShippedFolder& app, const std::string& step)
{
    for (const std::string& line : ReadLines(app / "updater.log")) {
        std::string text = line;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        if (text.size() > 24 && text.substr(24) == step)
            return true;
    }
    return false;
}

// A child program with its streams left alone, ended when the object goes.
class CRunning {
public:
    explicit CRunning(const std::string& commandLine) : m_process(StartProcess(commandLine)) {}
    ~CRunning() { End(); }
    CRunning(CRunning&&) = default;
    explicit operator bool() const { return static_cast<bool>(m_process); }
    bool HasEnded() const { return ::WaitForSingleObject(m_process.get(), 0) == WAIT_OBJECT_0; }
    // The exit code once it has ended within `limitMs`; 0xFFFFFFFF when it has not.
    DWORD WaitForEnd(DWORD limitMs) const
    {
        DWORD code = 0xFFFFFFFF;
        if (::WaitForSingleObject(m_process.get(), limitMs) == WAIT_OBJECT_0)
            ::GetExitCodeProcess(m_process.get(), &code);
        return code;
    }
    void End()
    {
        if (m_process && !HasEnded()) {
            ::TerminateProcess(m_process.get(), 99);
            ::WaitForSingleObject(m_process.get(), 10000);
        }
    }

private:
    platform::CUniqueHandle m_process;
};

// A copy of the test's child program (probe.exe, which also stands in for Quenbrook.exe) under
// `image` in `folder`, started with `arguments`.
CRunning StartChild(const std::string& folder, const std::string& image,
                    const std::string& arguments)
{
    MakeFolders(folder);
    CopyOrFail(ProgramFolderOfTests() + "Quenbrook.exe", folder + "\\" + image);
    return CRunning("\"" + folder + "\\" + image + "\" " + arguments);
}

class RunSectionTest : public ReleaseOneTest {};

// A game ships the updater under its own names: MyGame.exe started in the program folder with
// the updater's arguments as they came and the show command SW_SHOWNORMAL, the installation
// waiting for MyLauncher.exe and not for a Quenbrook.exe that runs all along, and a mutex of its
// own, so that another program's updater holding the default one does not stop it.
TEST_F(RunSectionTest, AProgramOfAnyNameShipsWithItsArguments)
{
    Lay(m_temp / "My Game");
    App().UseApplication("MyGame");
    ASSERT_TRUE(::DeleteFileW(Wide(App() / "Tallowmere.exe").c_str()));
    WriteSettings(App(), m_server.Url("/server.ini"), 1,
                  {"app=MyGame.exe", "wait=MyLauncher.exe", "mutex=MyGame {6F1B} updater",
                   "args=pass", "folder=program", "show=normal"});
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));

    // While it runs, MyLauncher.exe holds a file of the release open without sharing: a copy
    // that did not wait for its end would fail on it.
    CRunning launcher = StartChild(m_temp / "launcher", "MyLauncher.exe",
                                   "hold \"" + (App() / "app.dat") + "\" 6000");
    CRunning quenbrook = StartChild(m_temp / "other", "Quenbrook.exe", "sleep 600000");
    ASSERT_TRUE(launcher && quenbrook);
    platform::CUniqueHandle otherProgram(::CreateMutexW(nullptr, TRUE, L"MyApplicationMutex2"));
    ASSERT_TRUE(otherProgram);
    ::Sleep(300);

    // Blanks, quotes, backslashes before quotes and at the end, characters outside every ANSI
    // code page: the application's command line ends exactly as the updater's did.
    const std::string arguments =
        "-windowed  \"a b\" \"say \\\"hi\\\"\" \"\" Gr\xC3\xBC\xC3\x9F" "e \xE6\x97\xA5\xE6\x9C\xAC "
        "C:\\x\\ \"end\\\\\"";
    const UpdaterRun run = App().Run({}, arguments);
    otherProgram.reset();

    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(launcher.WaitForEnd(10000), 0u) << "MyLauncher.exe could not hold the file";
    EXPECT_FALSE(quenbrook.HasEnded());
    EXPECT_EQ(App().ClientVersion(), 2);
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 2 data");
    const std::vector<std::string> starts = App().ApplicationStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0], "started flags=1 show=" + std::to_string(SW_SHOWNORMAL) + " folder=" +
                             Unslashed(App().Path()) + " cmdline=\"" + (App() / "MyGame.exe") +
                             "\" " + arguments);
    EXPECT_FALSE(FileExists(App() / "Tallowmere.log"));
    EXPECT_TRUE(LogHas(App(), "application: MyGame.exe started (SW_SHOWNORMAL, in the program "
                              "folder, with the updater's arguments)"));
    // The wait is said, with what it waited for and how long.
    EXPECT_TRUE(LogHas(App(), "wait: 1 process of MyLauncher.exe running; the installation "
                              "waits for them to end"));
    const std::string log = ReadTextFile(App() / "updater.log");
    const std::string::size_type waited = log.find("wait: MyLauncher.exe ended; waited ");
    ASSERT_NE(waited, std::string::npos) << log;
    EXPECT_GE(std::stod(log.substr(waited + 35)), 1.0) << "the wait was not for the launcher";
}

// Without [run] the application is started as always: Tallowmere.exe, hidden, in the caller's
// current folder, with no arguments of the updater's.
TEST_F(RunSectionTest, WithoutTheSectionTheStartIsAsBefore)
{
    WriteSettings(App(), m_server.Url("/server.ini"), 1, {});
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    wchar_t ownFolder[MAX_PATH] = L"";
    ::GetCurrentDirectoryW(MAX_PATH, ownFolder);

    const UpdaterRun run = App().Run({}, "--not-for-the-application");

    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(App().ClientVersion(), 2);
    const std::vector<std::string> starts = App().ApplicationStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].rfind("started flags=1 show=0 folder=" + Utf8(ownFolder) + " cmdline=", 0),
              0u)
        << starts[0];
    EXPECT_EQ(starts[0].find("--not-for-the-application"), std::string::npos) << starts[0];
    EXPECT_TRUE(LogHas(App(), "application: Tallowmere.exe started (SW_HIDE)"));
}

// Values that cannot be used each leave the default in force, and the log names each key: the
// default application is started hidden, a program that a path names is never started, the
// default mutex guards, and the update is installed.
TEST_F(RunSectionTest, RefusedValuesLeaveTheDefaultsAndTheLogNamesEach)
{
    CopyOrFail(ProgramFolderOfTests() + "Tallowmere.exe", m_temp / "Evil.exe");
    WriteSettings(App(), m_server.Url("/server.ini"), 1,
                  {"app=..\\Evil.exe", "wait=CON", "mutex=Global\\MyGame", "args=yes",
                   "folder=C:\\", "show=1"});
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));

    const UpdaterRun run = App().Run({}, "--x");

    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(App().ClientVersion(), 2);
    EXPECT_FALSE(FileExists(m_temp / "Evil.log"));
    const std::vector<std::string> starts = App().ApplicationStarts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].rfind("started flags=1 show=0 ", 0), 0u) << starts[0];
    EXPECT_EQ(starts[0].find("folder=" + Unslashed(App().Path()) + " "), std::string::npos);
    EXPECT_EQ(starts[0].find("--x"), std::string::npos) << starts[0];
    for (const char* line :
         {"settings: [run] app= is not a plain file name; the default Tallowmere.exe stands",
          "settings: [run] wait= is not a plain file name (or one the ANSI code page cannot "
          "spell); the default Quenbrook.exe stands",
          "settings: [run] mutex= is not a name the updater takes (empty, a backslash or a "
          "control character); the default MyApplicationMutex2 stands",
          "settings: [run] args= is not \"pass\"; the application gets no arguments",
          "settings: [run] folder= is not \"program\"; the application keeps the caller's "
          "current folder",
          "settings: [run] show= is not \"normal\"; the application starts with SW_HIDE"}) {
        EXPECT_TRUE(LogHas(App(), line)) << line;
    }

    // The default mutex is the one taken: held elsewhere, this run stops at once.
    platform::CUniqueHandle held(::CreateMutexW(nullptr, TRUE, L"MyApplicationMutex2"));
    ASSERT_TRUE(held);
    const UpdaterRun stopped = App().Run();
    EXPECT_EQ(stopped.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u) << "a second copy started the application";
}

// Two programs that ship the updater, each with a mutex of its own, update at one moment: each
// downloads for some seconds, and neither run keeps the other from its update or its start.
TEST_F(RunSectionTest, TwoProgramFoldersWithTheirOwnMutexesUpdateAtOnce)
{
    struct Program {
        const char* folder;
        const char* stem;
        const char* mutex;
    };
    const Program programs[] = {{"First", "FirstGame", "FirstGame updater"},
                                {"Second", "SecondGame", "SecondGame updater"}};
    std::vector<std::unique_ptr<CShippedFolder>> folders;
    std::vector<std::unique_ptr<CHttpServer>> servers;
    const std::string package = MakeZip(kRelease2);
    for (const Program& program : programs) {
        folders.push_back(std::make_unique<CShippedFolder>(m_temp / program.folder));
        CShippedFolder& app = *folders.back();
        app.UseApplication(program.stem);
        servers.push_back(std::make_unique<CHttpServer>());
        CHttpServer& server = *servers.back();
        WriteSettings(app, server.Url("/server.ini"), 1,
                      {std::string("app=") + program.stem + ".exe",
                       std::string("mutex=") + program.mutex});
        server.Serve("/server.ini", CShippedFolder::ServerIni(2, server.Url("/release.zip")));
        // About 6 seconds of download, so that the two runs overlap even when one of them
        // is slow to start on a loaded machine.
        CHttpServer::Response slow{200, package};
        slow.pieceBytes = package.size() / 20 + 1;
        slow.pieceDelayMs = 300;
        server.Serve("/release.zip", slow);
    }

    std::vector<CRunning> updaters;
    updaters.reserve(folders.size());
    for (const auto& app : folders)
        updaters.emplace_back("\"" + (*app / "updater.exe") + "\"");
    ASSERT_TRUE(updaters[0] && updaters[1]);
    // Both are at their download at one moment: the second asked for its package before the
    // first one's had gone out whole.
    const auto downloading = [&](size_t i) {
        const std::vector<CHttpServer::ServedRequest> served = servers[i]->Served();
        return served.size() == 2 && served[1].bytesSent > 0 &&
               served[1].bytesSent < static_cast<long long>(package.size());
    };
    bool together = false;
    for (int i = 0; i < 1500 && !together; ++i) {
        together = downloading(0) && downloading(1);
        ::Sleep(10);
    }
    EXPECT_TRUE(together) << "the two runs were never at their downloads at one moment";
    for (size_t i = 0; i < updaters.size(); ++i) {
        SCOPED_TRACE(programs[i].folder);
        EXPECT_EQ(updaters[i].WaitForEnd(60000), 0u);
        EXPECT_TRUE(WaitUntilNoProcess((std::string(programs[i].stem) + ".exe").c_str(), 60000));
        EXPECT_EQ(folders[i]->ClientVersion(), 2);
        EXPECT_EQ(ReadTextFile(*folders[i] / "app.dat"), "release 2 data");
        EXPECT_EQ(folders[i]->ApplicationStarts().size(), 1u);
    }
}

// Every request names the updater and the installed version in its user agent, the server.ini
// and the package, signed or not, and nothing else; after the update, the new version.
TEST_F(RunSectionTest, EveryRequestSaysWhichUpdaterAndVersionAsks)
{
    struct Case {
        const char* name;
        bool signedRelease;
    };
    for (const Case c : {Case{"unsigned", false}, Case{"signed", true}}) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        CHttpServer server;
        const std::string package = MakeZip(kRelease2);
        if (c.signedRelease) {
            WriteSettings(App(), server.Url("/server.ini"), 7, {},
                          std::string("pubkey=") + kTestPublicKeyHex + "\r\n");
            server.Serve("/server.ini",
                         SignedServerIni(SignRelease(8, package), server.Url("/release.zip")));
        } else {
            WriteSettings(App(), server.Url("/server.ini"), 7, {});
            server.Serve("/server.ini", CShippedFolder::ServerIni(8, server.Url("/release.zip")));
        }
        server.Serve("/release.zip", package);

        EXPECT_EQ(App().Run().exitCode, 0u);
        EXPECT_EQ(App().ClientVersion(), 8);
        App().Run();

        std::vector<std::string> seen;
        for (const CHttpServer::ServedRequest& request : server.Served())
            seen.push_back(request.target + " " + request.userAgent);
        EXPECT_EQ(seen, (std::vector<std::string>{"/server.ini updater/1 (version 7)",
                                                  "/release.zip updater/1 (version 7)",
                                                  "/server.ini updater/1 (version 8)"}));
    }
}

// app= and wait= that name the updater itself (in any case, by its short name, or by the name
// the updater was renamed to; app= also by another name of its file, a hard link) would start
// the updater for ever or wait for it for ever: each is refused, the default stands, the log
// names the key, and the run installs and starts the application as usual, in the release's
// [run] too.
TEST_F(RunSectionTest, ValuesThatNameTheUpdaterItselfAreRefused)
{
    struct Case {
        const char* name;
        std::string line;
        // The running updater's file name, when the program folder ships it renamed.
        std::string updaterName;
        const char* logged;
        // Another name of the updater's file in the program folder (a hard link), when not empty.
        std::string linkName = "";
    };
    // The short name of the file at `path`, which Windows (or Wine) made for its long name.
    const auto shortNameOf = [](const std::string& path) {
        wchar_t shortPath[MAX_PATH] = L"";
        ::GetShortPathNameW(WidePath(path).c_str(), shortPath, MAX_PATH);
        const std::string text = Utf8(shortPath);
        return text.substr(text.rfind('\\') + 1);
    };
    const Case cases[] = {
        {"app= its name", "app=updater.exe", "", "settings: [run] app= names the updater itself"},
        {"app= its name in capitals", "app=UPDATER.EXE", "",
         "settings: [run] app= names the updater itself"},
        // "{short}" stands for the renamed updater's short name.
        {"app= its short name", "app={short}", "Game Updater.exe",
         "settings: [run] app= names the updater itself"},
        {"wait= its short name", "wait={short}", "Game Updater.exe",
         "settings: [run] wait= names the updater itself"},
        {"wait= its name", "wait=updater.exe", "",
         "settings: [run] wait= names the updater itself"},
        {"wait= its name in another case", "wait=Updater.Exe", "",
         "settings: [run] wait= names the updater itself"},
        {"app= the name it was renamed to", "app=launcher.exe", "Launcher.exe",
         "settings: [run] app= names the updater itself"},
        {"wait= the name it was renamed to", "wait=LAUNCHER.EXE", "Launcher.exe",
         "settings: [run] wait= names the updater itself"},
        {"app= a hard link to its file", "app=Game.exe", "",
         "settings: [run] app= names the updater itself", "Game.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        std::string updater = "updater.exe";
        if (!c.updaterName.empty()) {
            updater = c.updaterName;
            ASSERT_TRUE(::MoveFileW(WidePath(App() / "updater.exe").c_str(),
                                    WidePath(App() / updater).c_str()));
        }
        if (!c.linkName.empty())
            ASSERT_TRUE(::CreateHardLinkW(WidePath(App() / c.linkName).c_str(),
                                          WidePath(App() / updater).c_str(), nullptr));
        std::string line = c.line;
        if (const std::string::size_type at = line.find("{short}"); at != std::string::npos) {
            const std::string shortName = shortNameOf(App() / updater);
            ASSERT_NE(shortName, updater) << "no short name to try";
            line.replace(at, 7, shortName);
        }
        WriteSettings(App(), m_server.Url("/server.ini"), 1, {line});
        // The release brings the same [run] line: its own start must refuse it too.
        std::vector<ZipEntry> release = kRelease2;
        release.push_back({"client.ini", "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                             "\r\n[upgrade]\r\nlog=1\r\n[run]\r\n" + line +
                                             "\r\n"});
        ServeUpdate(2, "/release.zip", MakeZip(release));
        for (int run = 1; run <= 2; ++run) {
            SCOPED_TRACE("run " + std::to_string(run));
            CRunning running("\"" + (App() / updater) + "\"");
            ASSERT_TRUE(running);
            EXPECT_EQ(running.WaitForEnd(120000), 0u) << "the run did not end";
            EXPECT_TRUE(WaitUntilNoProcess("Tallowmere.exe", 60000));
            EXPECT_EQ(App().ClientVersion(), 2);
            EXPECT_EQ(App().ApplicationStarts().size(), static_cast<size_t>(run));
        }
        EXPECT_TRUE(LogHas(App(), std::string(c.logged) + (line.starts_with("app")
                                                               ? "; the default Tallowmere.exe stands"
                                                               : "; the default Quenbrook.exe stands")))
            << ReadTextFile(App() / "updater.log");
        // Nothing but the two runs ever ran an updater here.
        EXPECT_TRUE(WaitUntilNoProcess(updater.c_str(), 5000));
        if (!c.linkName.empty())
            EXPECT_TRUE(WaitUntilNoProcess(c.linkName.c_str(), 5000)) << "the updater was started";
    }
}

// An updater shipped under a default name of [run]: as Quenbrook.exe, the installation never
// waits for the updater itself; as Tallowmere.exe, with no app= of its own, nothing is started
// rather than the updater again. Either way the update installs and the run ends.
TEST_F(RunSectionTest, UpdaterUnderADefaultNameNeitherWaitsForNorStartsItself)
{
    struct Case {
        const char* updaterName;
        size_t applicationStarts;
        const char* logged;
    };
    const Case cases[] = {
        {"Quenbrook.exe", 1,
         "settings: [run] the program waited for, Quenbrook.exe, is the updater itself; the "
         "installation waits for none"},
        {"Tallowmere.exe", 0,
         "settings: [run] the application Tallowmere.exe is the updater itself; no application "
         "is started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.updaterName);
        CTestFolder folder;
        Lay(folder / "App");
        WriteSettings(App(), m_server.Url("/server.ini"), 1, {});
        ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
        ASSERT_TRUE(::MoveFileExW(WidePath(App() / "updater.exe").c_str(),
                                  WidePath(App() / c.updaterName).c_str(),
                                  MOVEFILE_REPLACE_EXISTING));
        CRunning running("\"" + (App() / c.updaterName) + "\"");
        ASSERT_TRUE(running);
        EXPECT_EQ(running.WaitForEnd(120000), 0u) << "the run did not end";
        EXPECT_EQ(App().ClientVersion(), 2);
        EXPECT_TRUE(LogHas(App(), c.logged)) << ReadTextFile(App() / "updater.log");
        ::Sleep(500);
        EXPECT_EQ(App().ApplicationStarts().size(), c.applicationStarts);
        EXPECT_TRUE(WaitUntilNoProcess(c.updaterName, 10000)) << "the updater started itself";
    }
}

}  // namespace
