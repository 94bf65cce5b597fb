// updater.exe end to end: a program folder as users ship it, the real curl.exe and 7za.exe,
// and a real HTTP server on loopback. Each test checks the whole outcome of a run: exit
// status, whether and how the application was started, the recorded version, what is left of
// the package and "Temp", the installed files, and the requests the server received.
#include "app/update_pass.h"
#include "app/update_text.h"
#include "settings/program_folder.h"
#include "tests/support/fault_seam.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_fixture.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace {

struct Outcome {
    uint32_t exitCode;
    bool applicationStarted;
    int clientVersion;
    std::vector<std::string> requests;
};

class UpdaterTest : public ReleaseOneTest {
protected:
    void ExpectOutcome(const UpdaterRun& run, const Outcome& expected)
    {
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, expected.exitCode);
        const std::vector<std::string> starts = App().ApplicationStarts();
        if (expected.applicationStarted) {
            ASSERT_EQ(starts.size(), 1u) << "the application must be started exactly once";
            // Hidden: STARTF_USESHOWWINDOW with SW_HIDE.
            EXPECT_NE(starts[0].find("flags=1 show=0 "), std::string::npos) << starts[0];
        } else {
            EXPECT_TRUE(starts.empty()) << starts[0];
        }
        EXPECT_EQ(App().ClientVersion(), expected.clientVersion);
        EXPECT_EQ(m_server.Requests(), expected.requests);
    }

};

TEST_F(UpdaterTest, InstallsANewerReleaseAndStartsTheApplication)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/releases/release-2.zip", MakeZip(kRelease2));

    UpdaterRun run = App().Run();

    ExpectOutcome(run, {0, true, 2, {"/server.ini", "/releases/release-2.zip"}});
    for (const std::string& file : kRelease2Files) {
        std::string name = file.substr(0, file.find('='));
        EXPECT_EQ(name + "=" + ReadTextFile(App() / name), file);
    }
    EXPECT_EQ(ReadTextFile(App() / "notes.txt"), "kept by every update");
    EXPECT_FALSE(FileExists(App() / "updater.download.zip")) << "the package file is deleted";
    EXPECT_FALSE(FolderExists(App() / "Temp")) << "the extraction folder is removed";
    EXPECT_TRUE(FileExists(App() / "server.ini"));

    // The next run finds nothing new.
    UpdaterRun again = App().Run();
    EXPECT_EQ(again.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 2u);
    EXPECT_EQ(m_server.Requests().size(), 3u);
    EXPECT_EQ(App().ClientVersion(), 2);
}

TEST_F(UpdaterTest, NoUpdateDueOnlyWritesServerIni)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 5);
    ServeUpdate(5, "/release.zip", MakeZip(kRelease2));
    const std::string clientBefore = ReadTextFile(App() / "client.ini");

    UpdaterRun run = App().Run();

    ExpectOutcome(run, {0, true, 5, {"/server.ini"}});
    EXPECT_EQ(ReadTextFile(App() / "server.ini"),
              CShippedFolder::ServerIni(5, m_server.Url("/release.zip")));
    EXPECT_EQ(ReadTextFile(App() / "client.ini"), clientBefore);
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data");
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

// The name of the updater's mutex taken, by another copy holding the mutex or by an object of
// another kind (which leaves the updater without a mutex, so no guard): the run stops at once.
TEST_F(UpdaterTest, ASecondCopyReturnsAtOnceWhileTheMutexIsHeld)
{
    struct Case {
        const char* name;
        HANDLE (*take)();
    };
    const Case cases[] = {
        {"a mutex held", [] { return ::CreateMutexA(nullptr, TRUE, "MyApplicationMutex2"); }},
        {"an event of that name",
         [] { return ::CreateEventA(nullptr, TRUE, FALSE, "MyApplicationMutex2"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        CHttpServer server;
        App().WriteClientIni(server.Url("/server.ini"), 1);
        server.Serve("/server.ini", CShippedFolder::ServerIni(2, server.Url("/release.zip")));
        server.Serve("/release.zip", MakeZip(kRelease2));
        platform::CUniqueHandle held(c.take());
        ASSERT_TRUE(held);
        ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS))
            << "the name was taken before the test";

        UpdaterRun run = App().Run();
        held.reset();

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_TRUE(App().ApplicationStarts().empty());
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_TRUE(server.Requests().empty());
        EXPECT_FALSE(FileExists(App() / "server.ini"));

        // Once the name is free, a new copy passes the guard.
        UpdaterRun next = App().Run();
        EXPECT_EQ(next.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        EXPECT_EQ(App().ClientVersion(), 2);
        EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/server.ini", "/release.zip"}));
    }
}

TEST_F(UpdaterTest, MissingDownloadToolStopsTheRun)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    ASSERT_TRUE(::DeleteFileA((App() / "curl.exe").c_str()));

    ExpectOutcome(App().Run(), {0, false, 1, {}});
    EXPECT_FALSE(FileExists(App() / "server.ini"));
}

// A client.ini that names no address curl.exe may be given checks nothing, and never keeps the
// application from starting: a player's typo or a release's must not cut the game off.
TEST_F(UpdaterTest, RefusedClientUrlChecksNothingAndStartsTheApplication)
{
    struct Case {
        const char* name;
        std::string clientIni;
    };
    WriteTextFile(m_temp / "server.ini", CShippedFolder::ServerIni(2, m_server.Url("/release.zip")));
    const std::string localFile = "file:///" + m_temp.Path() + "\\server.ini";
    const auto withUrl = [](const std::string& url) {
        return "[air]\r\nurl=" + url + "\r\n[upgrade]\r\nver=1\r\n";
    };
    const Case cases[] = {
        {"blank", withUrl(m_server.Url("/server.ini") + " --output x")},
        {"a comment after it", withUrl(m_server.Url("/server.ini") + " ; the live server")},
        {"leading dash", withUrl("-K" + (App() / "evil.cfg"))},
        // Another scheme is not fetched: a file: URL may name a share, reached with the
        // user's credentials before any check.
        {"file scheme", withUrl(localFile)},
        {"mistyped scheme", withUrl("htps://127.0.0.1:" + std::to_string(m_server.Port()) +
                                    "/server.ini")},
        {"no scheme", withUrl("127.0.0.1:" + std::to_string(m_server.Port()) + "/server.ini")},
        {"empty", withUrl("")},
        {"no [air] at all", "[upgrade]\r\nver=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteTextFile(App() / "client.ini", c.clientIni);
        ::DeleteFileA((App() / "Tallowmere.log").c_str());
        ExpectOutcome(App().Run(), {0, true, 1, {}});
        EXPECT_FALSE(FileExists(App() / "server.ini"));
    }
}

// The package URL is not signed: a server that names one the download tool must not be given
// drops the update, and the application is still started.
TEST_F(UpdaterTest, RefusedPackageUrlDropsTheUpdateAndStartsTheApplication)
{
    struct Case {
        const char* name;
        std::string url;
    };
    // A package on this machine, which a file: URL would fetch and install.
    WriteTextFile(m_temp / "local.zip", MakeZip(kRelease2));
    const Case cases[] = {
        {"blank", m_server.Url("/release 2.zip")},
        {"leading dash", "-o" + (App() / "Tallowmere.exe")},
        {"file scheme", "file:///" + (m_temp / "local.zip")},
        {"ftp scheme", "ftp://127.0.0.1:" + std::to_string(m_server.Port()) + "/release.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        App().WriteClientIni(m_server.Url("/server.ini"), 1);
        m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, c.url));
        const size_t before = m_server.Requests().size();
        const size_t starts = App().ApplicationStarts().size();
        UpdaterRun run = App().Run();
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), starts + 1);
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(m_server.Requests().size(), before + 1) << "only server.ini is fetched";
        EXPECT_TRUE(FileExists(App() / "Tallowmere.exe"));
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data");
        EXPECT_FALSE(FolderExists(App() / "Temp"));
    }
}

TEST_F(UpdaterTest, MissingArchiveToolStopsTheRunAndLeavesThePackage)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    ASSERT_TRUE(::DeleteFileA((App() / "7za.exe").c_str()));

    ExpectOutcome(App().Run(), {0, false, 1, {"/server.ini", "/release.zip"}});
    EXPECT_EQ(ReadTextFile(App() / "updater.download.zip"), MakeZip(kRelease2));
    EXPECT_FALSE(FolderExists(App() / "Temp"));
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data");
}

TEST_F(UpdaterTest, CopyFailingOnAHeldFileStopsTheRunAndKeepsTemp)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    MakeFolders(App() / "bin");
    WriteTextFile(App() / "bin\\engine.dll", "engine 1");
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    platform::CUniqueFileHandle held(::CreateFileA((App() / "bin\\engine.dll").c_str(), GENERIC_READ,
                                                   0, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    UpdaterRun run = App().Run();
    held.reset();

    ExpectOutcome(run, {0, false, 1, {"/server.ini", "/release.zip"}});
    EXPECT_EQ(ReadTextFile(App() / "bin\\engine.dll"), "engine 1");
    EXPECT_EQ(TreeListing(App() / "Temp"), kRelease2Files) << "Temp keeps the whole release";
    EXPECT_FALSE(FileExists(App() / "updater.download.zip"));

    // Once the file is free, the next run installs the same update.
    ExpectOutcome(App().Run(), {0, true, 2, {"/server.ini", "/release.zip", "/server.ini",
                                             "/release.zip"}});
    EXPECT_EQ(ReadTextFile(App() / "bin\\engine.dll"), "engine 2");
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

TEST_F(UpdaterTest, WaitsForQuenbrookToEndBeforeCopying)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    CopyOrFail(ProgramFolderOfTests() + "Quenbrook.exe", m_temp / "Quenbrook.exe");
    // While it runs, Quenbrook holds a file of the release open without sharing: a copy that
    // did not wait for its end would fail on it.
    platform::CUniqueHandle quenbrook = StartProcess(
        QuoteArgument(m_temp / "Quenbrook.exe") + " hold " + QuoteArgument(App() / "app.dat") + " 3000");
    ASSERT_TRUE(quenbrook);
    ::Sleep(300);

    UpdaterRun run = App().Run();

    DWORD quenbrookExit = 1;
    ::WaitForSingleObject(quenbrook.get(), 10000);
    ::GetExitCodeProcess(quenbrook.get(), &quenbrookExit);
    EXPECT_EQ(quenbrookExit, 0u) << "Quenbrook could open and hold the file";
    ExpectOutcome(run, {0, true, 2, {"/server.ini", "/release.zip"}});
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 2 data");
}

TEST_F(UpdaterTest, ProgramFolderWithBlanksIsUpdated)
{
    Lay(m_temp / "My Program Files\\Some App");
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));

    ExpectOutcome(App().Run(), {0, true, 2, {"/server.ini", "/release.zip"}});
    EXPECT_EQ(ReadTextFile(App() / "bin\\plugins\\extra.txt"), "extra 2");
}

TEST_F(UpdaterTest, ArgumentsHaveNoEffect)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));

    ExpectOutcome(App().Run({}, "--no-update /?"), {0, true, 2, {"/server.ini", "/release.zip"}});
}

TEST_F(UpdaterTest, MissingApplicationChangesNothingInTheOutcome)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    ASSERT_TRUE(::DeleteFileA((App() / "Tallowmere.exe").c_str()));

    ExpectOutcome(App().Run(), {0, false, 2, {"/server.ini", "/release.zip"}});
}

// A package that fails to download or to extract whole is never installed, not now and not
// by a later run; client.ini keeps its version and the application is still started.
TEST_F(UpdaterTest, FailedPackageIsDiscardedAndRetriedByTheNextRun)
{
    const std::string good = MakeZip(kRelease2);
    struct Case {
        const char* name;
        CHttpServer::Response package;
    };
    const Case cases[] = {
        {"truncated archive", {200, good.substr(0, good.size() * 2 / 3)}},
        {"not an archive", {200, "<html>this is no zip</html>"}},
        {"HTTP 404", {404, "<html>404</html>"}},
        {"connection cut short", {200, good, static_cast<long long>(good.size() / 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        AnnounceReleaseTwo(m_server);
        m_server.Serve("/release.zip", c.package);

        UpdaterRun run = App().Run();
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data");
        EXPECT_FALSE(FileExists(App() / "bin\\engine.dll"));
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        EXPECT_FALSE(FolderExists(App() / "Temp"));

        m_server.Serve("/release.zip", good);
        App().Run();
        EXPECT_EQ(App().ClientVersion(), 2);
        EXPECT_EQ(ReadTextFile(App() / "bin\\engine.dll"), "engine 2");
    }
}

TEST_F(UpdaterTest, ProgramFolderTooLongForTheSettingsPathsGoesOnWithoutAnUpdate)
{
    // The system cannot lay out such a folder through its ANSI calls (folders stop at 248
    // characters), so the pass is given the folder text directly: program folder +
    // "client.ini" does not fit the 260-byte settings path.
    const std::string folder = m_temp.Path() + "\\" + std::string(250 - m_temp.Path().size(), 'd') + "\\";
    m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, m_server.Url("/release.zip")));

    EXPECT_TRUE(RunUpdatePass(CProgramFolder(Wide(folder), folder, L"updater.exe")))
        << "the application is still started";
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_FALSE(FileExists(App() / "server.ini"));
}

// The lines of updater.log without their time stamps, each checked to begin with one.
std::vector<std::string> LogSteps(const std::string& path)
{
    std::vector<std::string> steps;
    std::istringstream text(ReadTextFile(path));
    for (std::string line; std::getline(text, line);) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << "not a CR LF line: " << line;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // "2026-12-14 10:22:33.123 "
        const bool stamped = line.size() > 24 && line[4] == '-' && line[7] == '-' &&
                             line[10] == ' ' && line[13] == ':' && line[16] == ':' &&
                             line[19] == '.' && line[23] == ' ';
        EXPECT_TRUE(stamped) << "no time stamp: " << line;
        steps.push_back(stamped ? line.substr(24) : line);
    }
    return steps;
}

// With [upgrade] log=1, each run appends one line per step to updater.log: the versions, the
// URLs fetched without their query strings or passwords, the tools' exit codes, what was
// dropped and why, the application started. Without it, no file is written.
TEST_F(UpdaterTest, RunLogTellsEachStepOnlyWhenAskedFor)
{
    const std::string package = MakeZip(kRelease2);
    const std::string origin = "127.0.0.1:" + std::to_string(m_server.Port());
    struct Case {
        const char* name;
        bool logOn;
        std::string packageUrl;
        CHttpServer::Response packageAnswer;
        std::vector<std::string> steps;
    };
    const Case cases[] = {
        {"installs", true, "http://" + origin + "/r/release.zip", {200, package},
         {"proxy: none for http, none for https: nothing names one",
          "check: server.ini from http://" + origin + "/server.ini: curl.exe exit code 0",
          "versions: local 1, server 2: update due",
          "delta: none from version 1; the full package",
          "package: http://" + origin + "/r/release.zip as updater.download.zip: curl.exe exit code 0",
          "extract: into Temp: 7za.exe exit code 0",
          "install: done, version 2 recorded, from the full package",
          "application: Tallowmere.exe started (SW_HIDE)"}},
        // What may be a secret in a URL never reaches the log.
        {"query and password left out", true,
         "http://publisher:s3cret@" + origin + "/r/release.zip?token=s3cret#s3cret",
         {200, package},
         {"proxy: none for http, none for https: nothing names one",
          "check: server.ini from http://" + origin + "/server.ini: curl.exe exit code 0",
          "versions: local 1, server 2: update due",
          "delta: none from version 1; the full package",
          "package: http://" + origin + "/r/release.zip as updater.download.zip: curl.exe exit code 0",
          "extract: into Temp: 7za.exe exit code 0",
          "install: done, version 2 recorded, from the full package",
          "application: Tallowmere.exe started (SW_HIDE)"}},
        {"drops a failed package", true, "http://" + origin + "/r/release.zip",
         {404, "no such package"},
         {"proxy: none for http, none for https: nothing names one",
          "check: server.ini from http://" + origin + "/server.ini: curl.exe exit code 0",
          "versions: local 1, server 2: update due",
          "delta: none from version 1; the full package",
          "package: http://" + origin +
              "/r/release.zip as updater.download.zip: curl.exe exit code 22 (HTTP error)",
          "dropped: the download failed; nothing installed, retried next run",
          "application: Tallowmere.exe started (SW_HIDE)"}},
        {"off", false, "http://" + origin + "/r/release.zip", {200, package}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        App().WriteClientIni(m_server.Url("/server.ini"), 1);
        if (c.logOn) {
            ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1",
                                                     (App() / "client.ini").c_str()));
        }
        m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, c.packageUrl));
        m_server.Serve("/r/release.zip", c.packageAnswer);
        m_server.Serve("/r/release.zip?token=s3cret", c.packageAnswer);
        // A line of an earlier run stays: the log is appended to.
        if (c.logOn)
            WriteTextFile(App() / "updater.log", "2026-01-01 00:00:00.000 an earlier run\r\n");

        UpdaterRun run = App().Run();

        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        if (!c.logOn) {
            EXPECT_FALSE(FileExists(App() / "updater.log"));
            EXPECT_EQ(App().ClientVersion(), 2);
            continue;
        }
        std::vector<std::string> steps = LogSteps(App() / "updater.log");
        ASSERT_GE(steps.size(), 2u);
        EXPECT_EQ(steps[0], "an earlier run");
        EXPECT_EQ(steps[1], "run: program folder " + App().Path() +
                                ", local version 1, no key: packages are not checked");
        EXPECT_EQ(std::vector<std::string>(steps.begin() + 2, steps.end()), c.steps);
        EXPECT_EQ(ReadTextFile(App() / "updater.log").find("s3cret"), std::string::npos);
    }
}

// Lays out updater.log as `hole` bytes that were never written (a sparse stretch, read as zero
// bytes) followed by `lines`.
void WriteLogWithHole(const std::string& path, uint64_t hole, const std::string& lines)
{
    platform::CUniqueFileHandle file(::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0,
                                                   nullptr, CREATE_ALWAYS,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(hole);
    ASSERT_TRUE(::SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(::SetEndOfFile(file.get()));
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(file.get(), lines.data(), static_cast<DWORD>(lines.size()), &written,
                            nullptr));
    ASSERT_EQ(written, lines.size());
}

uint64_t FileSizeOf(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// A log that cannot be written (its name is taken by a folder) changes nothing of the run; one
// past 1 MiB, however large, keeps at most the newer half of its last MiB, from a line's start.
TEST_F(UpdaterTest, RunLogNeverChangesTheRunAndStaysSmall)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1", (App() / "client.ini").c_str()));
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    MakeFolders(App() / "updater.log");

    ExpectOutcome(App().Run(), {0, true, 2, {"/server.ini", "/release.zip"}});
    EXPECT_TRUE(FolderExists(App() / "updater.log"));
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 2 data");
    ASSERT_TRUE(RemoveTree(App() / "updater.log"));

    constexpr uint64_t kMiB = 1024 * 1024;
    struct Case {
        const char* name;
        uint64_t hole;         // bytes before the lines, never written
        uint64_t linesLength;  // at least this many bytes of numbered lines at the end
    };
    const Case cases[] = {
        {"just past 1 MiB of lines", 0, kMiB + 100},
        // Lines over more than half a MiB at the very end, so that what is kept is lines only.
        {"past 1 GiB, its last 600 KiB lines", 1024 * kMiB, 600 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string lines;
        for (int i = 0; lines.size() <= c.linesLength; ++i)
            lines += "2026-01-01 00:00:00.000 old line " + std::to_string(i) + "\r\n";
        WriteLogWithHole(App() / "updater.log", c.hole, lines);
        ASSERT_EQ(FileSizeOf(App() / "updater.log"), c.hole + lines.size());

        const UpdaterRun run = App().Run();
        EXPECT_EQ(run.exitCode, 0u);

        // Half the cap, and this run's few lines.
        const uint64_t size = FileSizeOf(App() / "updater.log");
        ASSERT_LE(size, 512 * 1024 + 4096u) << "the log was not cut";
        const std::string kept = ReadTextFile(App() / "updater.log");
        EXPECT_EQ(kept.find('\0'), std::string::npos) << "bytes of the hole were kept";
        EXPECT_EQ(kept.find("old line 0\r\n"), std::string::npos) << "the older half stayed";
        const std::string lastOld = lines.substr(lines.rfind("old line "));
        EXPECT_NE(kept.find(lastOld), std::string::npos) << "the newest lines are gone";
        EXPECT_EQ(kept.rfind("2026-01-01", 0), 0u) << "the kept part does not begin with a line";
        EXPECT_NE(kept.find("versions: local 2, server 2: no update due"), std::string::npos);
    }
    EXPECT_EQ(App().ApplicationStarts().size(), 1u + std::size(cases));
}

class UpdaterSeamTest : public UpdaterTest {
protected:
    void SetUp() override { Lay(m_temp / "App", "updater_seam.exe"); }
};

TEST_F(UpdaterSeamTest, FrameworkFailureSkipsTheUpdateAndStillStartsTheApplication)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    const std::string clientBefore = ReadTextFile(App() / "client.ini");

    UpdaterRun run = App().Run({{"UPDATER_FAULT", "framework"}});

    ExpectOutcome(run, {1, true, 1, {}});
    EXPECT_EQ(run.output, "\xB4\xED\xCE\xF3: MFC \xB3\xF5\xCA\xBC\xBB\xAF\xCA\xA7\xB0\xDC\n");
    EXPECT_EQ(ReadTextFile(App() / "client.ini"), clientBefore);
    EXPECT_FALSE(FileExists(App() / "server.ini"));
}

TEST_F(UpdaterSeamTest, FailedWaitShowsTheMessageAndInstallsNothing)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    const std::string boxes = m_temp / "boxes.txt";

    UpdaterRun run = App().Run({{"UPDATER_FAULT", "wait"}, {"UPDATER_FAULT_LOG", boxes}});

    // The end of the check's download goes unseen: the message is shown, and a check that was
    // not seen to succeed brings no update.
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 1);
    const std::string box = "updater|exit for other reason |" + std::to_string(MB_ICONEXCLAMATION) + "\n";
    const std::string shown = ReadTextFile(boxes);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.substr(0, box.size()), box);
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

// The wait for Quenbrook.exe is given up (its exit code can no longer be read while it runs):
// nothing is installed, Temp and the version stay for the next run, and the application is
// started.
TEST_F(UpdaterSeamTest, GivenUpWaitInstallsNothingAndStartsTheApplication)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    CopyOrFail(ProgramFolderOfTests() + "Quenbrook.exe", m_temp / "Quenbrook.exe");
    platform::CUniqueHandle quenbrook =
        StartProcess(QuoteArgument(m_temp / "Quenbrook.exe") + " sleep 600000");
    ASSERT_TRUE(quenbrook);

    UpdaterRun run = App().Run({{"UPDATER_FAULT", "waitexitcode"}});
    const bool quenbrookStillRan = ::WaitForSingleObject(quenbrook.get(), 0) == WAIT_TIMEOUT;
    ::TerminateProcess(quenbrook.get(), 0);
    ::WaitForSingleObject(quenbrook.get(), 10000);

    EXPECT_TRUE(quenbrookStillRan);
    ExpectOutcome(run, {0, true, 1, {"/server.ini", "/release.zip"}});
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data");
    EXPECT_FALSE(FileExists(App() / "bin\\engine.dll"));
    EXPECT_EQ(TreeListing(App() / "Temp"), kRelease2Files) << "Temp stays for the next run";
    EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
}

// The system refuses the application's start for a moment (seam: no process is made): once,
// and it is started on the second try, exactly once; twice, and it is not started, the log says
// so and the run ends as it would have (exit 0, the update installed).
TEST_F(UpdaterSeamTest, ApplicationStartRefusedForAMomentIsTriedOnceMore)
{
    struct Case {
        const char* fault;
        size_t starts;
        const char* logLine;
    };
    const Case cases[] = {
        {"appstart1", 1, "application: Tallowmere.exe started (SW_HIDE)"},
        {"appstart2", 0, "application: Tallowmere.exe could not be started, nor 100 ms later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        CTestFolder folder;
        Lay(folder / "App", "updater_seam.exe");
        App().WriteClientIni(m_server.Url("/server.ini"), 1);
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1",
                                                 (App() / "client.ini").c_str()));
        ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
        const std::string operations = folder / "operations.txt";

        const UpdaterRun run =
            App().Run({{"UPDATER_FAULT", c.fault}, {"UPDATER_OP_LOG", operations}});

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), c.starts);
        EXPECT_EQ(App().ClientVersion(), 2);
        const std::vector<std::string> steps = LogSteps(App() / "updater.log");
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), c.logLine);
        // Two tries of the start, one after the other, and no more.
        const std::string start = "start " + (App() / "Tallowmere.exe");
        const std::vector<std::string> made = ReadLines(operations);
        EXPECT_EQ(std::count(made.begin(), made.end(), start), 2);
        ASSERT_GE(made.size(), 2u);
        EXPECT_EQ(made[made.size() - 1], start);
        EXPECT_EQ(made[made.size() - 2], start);
    }
}

}  // namespace
