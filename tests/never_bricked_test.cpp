// What no release, program folder, volume or set of URLs may do: keep the application from
// starting for good, lose or change a file that no release carries, record a version nobody
// signed, or fill the volume. Each row makes one such fault for real, end to end (updater.exe
// with a key, the real curl.exe and 7za.exe, a loopback server, tmpfs volumes and links made
// as root), checks what the fault run must do, and then the program folder is offered a good
// signed release three times: the first run installs it, the next two find nothing newer, and
// every one of them starts the application once and leaves no file of the updater's own.
#include "platform/handles.h"
#include "process/process_wait.h"
#include "tests/support/files.h"
#include "tests/support/folder_link.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/small_volume.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// What every download leaves free on its volume (and what the extraction keeps).
constexpr uint64_t kMarginBytes = 8 * kMiB;

// The files of release 1, beside the program's own, and the player's files that no release
// carries: among them names that an installation's records once took, as a file and as a
// folder with a save in it.
const std::map<std::string, std::string> kRelease1 = {
    {"app.dat", "release 1 data"},
    {"data.txt", "data of release 1"},
    {"zzz.pak", "last file of release 1"},
};
const std::map<std::string, std::string> kPlayerFiles = {
    {"notes.txt", "the player's notes"},
    {"keep.txt", "the player's, no release carries it"},
    {"keep.txt.updater-added\\save.dat", "the player's save"},
    {"2.updater-version\\mine.txt", "the player's, in a folder named as a version"},
};

// The good release that every row ends with.
const std::vector<ZipEntry> kGoodRelease = {
    {"app.dat", "release 10 data"},
    {"levels/", ""},
    {"levels/good.map", "a map of release 10"},
};

// The updater's own names, none of which may stay once a run has ended well.
const char* const kOwnNames[] = {"Temp", "updater.download.zip", "updater.download.list",
                                 "updater.backup", "updater.backup.journal", "updater.backup.copy",
                                 "updater.backup.1", "updater.exe.new"};

std::map<std::string, std::string> WithRelease(std::map<std::string, std::string> base,
                                               const std::vector<ZipEntry>& release)
{
    for (const auto& [name, content] : PackagedFiles(release))
        base[name] = Shown(content);
    return base;
}

// `files` without what lies below the folder `folder`.
std::map<std::string, std::string> Without(std::map<std::string, std::string> files,
                                           const std::string& folder)
{
    for (auto it = files.begin(); it != files.end();)
        it = it->first.rfind(folder + "\\", 0) == 0 ? files.erase(it) : std::next(it);
    return files;
}

class NeverBrickedTest : public testing::Test {
protected:
    // A program folder at release 1 below `folder`, signed releases only, logging.
    void Lay(const std::string& folder, const std::string& updaterName = "updater.exe",
             bool withKey = true)
    {
        m_app = std::make_unique<CShippedFolder>(folder, updaterName);
        for (const auto& [name, content] : kRelease1)
            WriteTextFile(App() / name, content);
        for (const auto& [name, content] : kPlayerFiles) {
            const std::string path = App() / name;
            MakeFolders(path.substr(0, path.rfind('\\')));
            WriteTextFile(path, content);
        }
        App().WriteClientIni(m_server.Url("/server.ini"), 1);
        const std::string ini = App() / "client.ini";
        if (withKey)
            ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "pubkey", kTestPublicKeyHex,
                                                     ini.c_str()));
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1", ini.c_str()));
        m_before = Files();
    }

    CShippedFolder& App() { return *m_app; }

    // The program folder's files but what every run writes (server.ini, the logs) and
    // client.ini, whose version is checked on its own; a program by its size and a digest,
    // so that a difference reads briefly.
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> files = TreeFiles(m_app->Path());
        for (const char* transient : {"server.ini", "Tallowmere.log", "updater.log", "client.ini"})
            files.erase(transient);
        return Shown(files);
    }

    // Serves `release` as signed release `version` at /r<version>.zip.
    void ServeRelease(int version, const std::vector<ZipEntry>& release)
    {
        const std::string path = "/r" + std::to_string(version) + ".zip";
        const std::string package = MakeZip(release);
        m_server.Serve(path, package);
        m_server.Serve("/server.ini",
                       SignedServerIni(SignRelease(version, package), m_server.Url(path)));
    }

    std::string Log() const { return ReadTextFile(m_app->Path() + "updater.log"); }

    // The operations of a whole run of the served release, one a line and counted from 1 as
    // UPDATER_KILL_AT counts them, from a program folder of their own (the seam's updater).
    std::vector<std::string> DryRunOperations()
    {
        Lay(m_temp / "dry\\App", "updater_seam.exe");
        const std::string log = m_temp / "dry\\operations.txt";
        App().Run({{"UPDATER_OP_LOG", log}});
        return ReadLines(log);
    }

    // The run started the application once and ended with 0.
    void ExpectStartedOnce(const UpdaterRun& run, size_t startsBefore)
    {
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), startsBefore + 1)
            << "the application was not started once\n" << Log();
    }

    // No name of the updater's own is left.
    void ExpectNothingLeftOver()
    {
        for (const char* name : kOwnNames)
            EXPECT_FALSE(FileExists(App() / name) || FolderExists(App() / name))
                << name << " is left over";
        for (const std::string& name : NamesIn(App().Path()))
            EXPECT_NE(name.rfind("updater.download.partial-", 0), 0u) << name << " is left over";
    }

    // The program folder is exactly release 1 with version 1, or exactly `release` over it
    // with `version`: whichever its version says.
    void ExpectOneRelease(const std::vector<ZipEntry>& release, int version)
    {
        const int recorded = App().ClientVersion();
        ASSERT_TRUE(recorded == 1 || recorded == version)
            << "version " << recorded << " recorded, neither 1 nor " << version;
        EXPECT_EQ(Files(), recorded == 1 ? m_before : WithRelease(m_before, release));
    }

    // Three runs against a good server: the good release installed by the first, nothing by
    // the others; each starts the application and leaves nothing of the updater's own.
    void ThenThreeGoodRuns()
    {
        // What a fault left of the updater's own (Temp, a part of a download) is no program
        // file: the good runs remove it.
        std::map<std::string, std::string> base = Without(Files(), "Temp");
        for (auto it = base.begin(); it != base.end();)
            it = it->first.rfind("updater.download", 0) == 0 ? base.erase(it) : std::next(it);
        ServeRelease(10, kGoodRelease);
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("good run " + std::to_string(run));
            const size_t starts = App().ApplicationStarts().size();
            ExpectStartedOnce(App().Run(), starts);
            EXPECT_EQ(App().ClientVersion(), 10) << Log();
            EXPECT_EQ(Files(), WithRelease(base, kGoodRelease));
            ExpectNothingLeftOver();
        }
        for (const auto& [name, content] : kPlayerFiles)
            EXPECT_EQ(ReadTextFile(App() / name), content) << name << " was changed or lost";
    }

    CTestFolder m_temp;
    CHttpServer m_server;
    std::unique_ptr<CShippedFolder> m_app;
    std::map<std::string, std::string> m_before;
};

// Runs the updater while the file `held` of the program folder is held open without sharing.
UpdaterRun RunWhileHeld(CShippedFolder& app, const std::string& held)
{
    platform::CUniqueFileHandle hold(::CreateFileW(WidePath(app / held).c_str(), GENERIC_READ, 0,
                                                   nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                   nullptr));
    EXPECT_TRUE(hold) << held << " cannot be held";
    return app.Run();
}


// A release adds a folder named as the marker of an added file beside that file, and a later
// file is held: the rollback takes the folder for what it is, puts release 1 back whole, and
// the release installs once the file is free.
TEST_F(NeverBrickedTest, ReleaseNamesLikeRecordsAndAHeldFile)
{
    Lay(m_temp / "App");
    const std::vector<ZipEntry> release = {
        {"data.txt", "data of release 2"},
        {"data.txt.updater-added/", ""},
        {"data.txt.updater-added/x.txt", "in a folder named as a marker"},
        {"keep.txt.updater-made", "a file named as a folder's marker"},
        {"zzz.pak", "last file of release 2"},
    };
    ServeRelease(2, release);
    const UpdaterRun held = RunWhileHeld(App(), "zzz.pak");
    // A file in use: rolled back whole, and the application not started, as ever.
    EXPECT_TRUE(held.finished);
    EXPECT_TRUE(App().ApplicationStarts().empty());
    EXPECT_EQ(App().ClientVersion(), 1);
    EXPECT_EQ(Without(Files(), "Temp"), m_before) << Log();
    EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
    EXPECT_FALSE(FolderExists(App() / "updater.backup"));

    ExpectStartedOnce(App().Run(), 0);
    EXPECT_EQ(App().ClientVersion(), 2) << Log();
    EXPECT_EQ(Files(), WithRelease(m_before, release));
    ExpectNothingLeftOver();
    ThenThreeGoodRuns();
}

// The program folder holds the player's names that look like records (keep.txt and a folder
// keep.txt.updater-added holding a save), and a file of the release is held: the rollback
// leaves every one of them where it is.
TEST_F(NeverBrickedTest, ProgramFolderNamesLikeRecordsAndAHeldFile)
{
    Lay(m_temp / "App");
    const std::vector<ZipEntry> release = {
        {"app.dat", "release 2 data"},
        {"keep.txt.updater-added/", ""},
        {"keep.txt.updater-added/release.txt", "the release's file in the player's folder"},
        {"zzz.pak", "last file of release 2"},
    };
    ServeRelease(2, release);
    const UpdaterRun held = RunWhileHeld(App(), "zzz.pak");
    EXPECT_TRUE(held.finished);
    EXPECT_TRUE(App().ApplicationStarts().empty());
    EXPECT_EQ(App().ClientVersion(), 1);
    EXPECT_EQ(Without(Files(), "Temp"), m_before)
        << "the rollback did not leave release 1 and the player's files\n" << Log();
    EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
    EXPECT_FALSE(FolderExists(App() / "updater.backup"));
    ThenThreeGoodRuns();
}

// A signed release holds a folder named as a version far above it, and the run is killed at each
// operation from the one after the installation was marked done to its end: whenever the
// journal is gone, the version is recorded already, and the next run finishes what is left with
// the version that was signed, 2, without installing it again; a later release is still due.
TEST_F(NeverBrickedTest, KilledOnceDoneRecordsTheSignedVersionOnly)
{
    const std::vector<ZipEntry> release = {
        {"app.dat", "release 2 data"},
        {"2147483647.updater-version/", ""},
        {"2147483647.updater-version/v.txt", "in a folder named as a version"},
    };
    ServeRelease(2, release);
    // A dry run finds the operation that marks the installation done, and the last one.
    const std::vector<std::string> operations = DryRunOperations();
    const auto done = std::find(operations.begin(), operations.end(), "record done");
    ASSERT_NE(done, operations.end()) << "the installation was never marked done";
    const size_t doneAt = static_cast<size_t>(done - operations.begin()) + 1;
    const size_t last = operations.size();
    for (size_t killAt = doneAt + 1; killAt <= last; ++killAt) {
        SCOPED_TRACE("killed at operation " + std::to_string(killAt));
        Lay(m_temp / ("App" + std::to_string(killAt)), "updater_seam.exe");
        const UpdaterRun killed = App().Run({{"UPDATER_KILL_AT", std::to_string(killAt)}});
        EXPECT_EQ(killed.exitCode, 9u) << "the run was not killed";
        if (!FileExists(App() / "updater.backup.journal")) {
            EXPECT_EQ(App().ClientVersion(), 2) << "the journal went before the version\n" << Log();
        }

        // The next run finishes the installation from its journal: it never installs it again.
        const size_t starts = App().ApplicationStarts().size();
        const size_t asked = m_server.Requests().size();
        ExpectStartedOnce(App().Run(), starts);
        const std::vector<std::string> requests = m_server.Requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + asked, requests.end()),
                  std::vector<std::string>{"/server.ini"});
        EXPECT_EQ(App().ClientVersion(), 2) << Log();
        EXPECT_EQ(Files(), WithRelease(m_before, release));
        ExpectNothingLeftOver();
    }
    ThenThreeGoodRuns();
}

// A run killed right after it made a folder of the release; the player puts a save into that
// folder before the next run, whose rollback removes the folder only when it is empty: the
// save stays, and the release then installs around it.
TEST_F(NeverBrickedTest, FolderMadeByAKilledRunKeepsWhatThePlayerPutInIt)
{
    const std::vector<ZipEntry> release = {
        {"app.dat", "release 2 data"},
        {"levels/", ""},
        {"levels/new.map", "a map release 2 adds"},
    };
    ServeRelease(2, release);
    const std::vector<std::string> operations = DryRunOperations();
    const auto made =
        std::find_if(operations.begin(), operations.end(), [](const std::string& line) {
            return line.starts_with("mkdir ") && line.ends_with("\\App\\levels");
        });
    ASSERT_NE(made, operations.end()) << "the folder was never made";
    const size_t madeAt = static_cast<size_t>(made - operations.begin()) + 1;
    Lay(m_temp / "App", "updater_seam.exe");
    const UpdaterRun killed = App().Run({{"UPDATER_KILL_AT", std::to_string(madeAt + 1)}});
    ASSERT_EQ(killed.exitCode, 9u) << "the run was not killed";
    ASSERT_TRUE(FolderExists(App() / "levels"));
    WriteTextFile(App() / "levels\\mine.sav", "the player's save");
    m_before["levels\\mine.sav"] = "the player's save";

    const size_t starts = App().ApplicationStarts().size();
    ExpectStartedOnce(App().Run(), starts);
    EXPECT_NE(Log().find("recover: an interrupted installation was rolled back"),
              std::string::npos)
        << Log();
    EXPECT_EQ(App().ClientVersion(), 2) << Log();
    EXPECT_EQ(Files(), WithRelease(m_before, release));
    ExpectNothingLeftOver();
    ThenThreeGoodRuns();
}

// A file that a release replaces is a program that still runs (a helper the application left):
// the done installation cannot remove its backup, which is set aside instead, so that the next
// release installs while the program still runs; once it has ended, a run removes what was set
// aside.
TEST_F(NeverBrickedTest, BackupHeldByARunningProgramIsSetAside)
{
    Lay(m_temp / "App");
    CopyOrFail(ProgramFolderOfTests() + "probe.exe", App() / "helper.exe");
    platform::CUniqueHandle helper =
        StartProcess("\"" + (App() / "helper.exe") + "\" sleep 300000", App().Path());
    ASSERT_TRUE(helper) << "the helper did not start";

    ServeRelease(2, {{"app.dat", "release 2 data"}, {"helper.exe", "helper of release 2"}});
    ExpectStartedOnce(App().Run(), 0);
    EXPECT_EQ(App().ClientVersion(), 2) << Log();
    EXPECT_FALSE(FolderExists(App() / "updater.backup")) << "the backup stays in the way";
    EXPECT_TRUE(FolderExists(App() / "updater.backup.1"))
        << "nothing was set aside: nothing to show";

    ServeRelease(3, {{"app.dat", "release 3 data"}});
    ExpectStartedOnce(App().Run(), 1);
    EXPECT_EQ(App().ClientVersion(), 3) << Log();
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 3 data");

    ::TerminateProcess(helper.get(), 0);
    ::WaitForSingleObject(helper.get(), 30000);
    ExpectStartedOnce(App().Run(), 2);
    EXPECT_EQ(App().ClientVersion(), 3);
    ExpectNothingLeftOver();
}

// A run killed part way through an installation leaves a journal one of whose lines can no
// longer be read (a disk that lost a sector, a hand that edited it): the next run undoes what
// it can read, puts back whatever the backup still holds, says in the log what it gave up, and
// goes on: release 1 exactly, the application started, and no journal left to repeat it.
TEST_F(NeverBrickedTest, JournalLineThatCannotBeReadIsGivenUpOnce)
{
    const std::vector<ZipEntry> release = {
        {"app.dat", "release 2 data"},
        {"data.txt", "data of release 2"},
        {"levels/", ""},
        {"levels/new.map", "a map release 2 adds"},
    };
    ServeRelease(2, release);
    // A dry run finds the operation that puts the last file in place.
    const std::vector<std::string> operations = DryRunOperations();
    size_t lastPlaced = 0;
    for (size_t i = 0; i < operations.size(); ++i) {
        const std::string& line = operations[i];
        if (line.starts_with("move ") && line.find("\\Temp\\") != std::string::npos)
            lastPlaced = i + 1;
    }
    ASSERT_NE(lastPlaced, 0u);
    Lay(m_temp / "App", "updater_seam.exe");
    const UpdaterRun killed = App().Run({{"UPDATER_KILL_AT", std::to_string(lastPlaced)}});
    ASSERT_EQ(killed.exitCode, 9u) << "the run was not killed";
    const std::string journalPath = App() / "updater.backup.journal";
    std::string journal = ReadTextFile(journalPath);
    // The line that keeps app.dat: "kept <its stamps> app.dat".
    const std::string::size_type end = journal.find(" app.dat\n");
    ASSERT_NE(end, std::string::npos) << journal;
    const std::string::size_type kept = journal.rfind('\n', end) + 1;
    ASSERT_EQ(journal.compare(kept, 5, "kept "), 0) << journal;
    journal.replace(kept, 4, "k\x01pt");
    WriteTextFile(journalPath, journal);

    ServeRelease(1, {{"app.dat", "release 1 data"}});
    for (int run = 0; run < 2; ++run) {
        const size_t starts = App().ApplicationStarts().size();
        ExpectStartedOnce(App().Run(), starts);
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(Without(Files(), "Temp"), m_before) << Log();
        EXPECT_FALSE(FileExists(journalPath));
        EXPECT_FALSE(FolderExists(App() / "updater.backup"));
        EXPECT_FALSE(FolderExists(App() / "levels"));
    }
    EXPECT_NE(Log().find("given up for good: 1 lines of the journal are no record"),
              std::string::npos)
        << Log();
    ThenThreeGoodRuns();
}

// A folder of the program folder is a link to a folder on another volume (a tmpfs), and the
// release replaces a file behind it and adds one: installed through the link by copies; the
// next release, rolled back at a held file, puts the old bytes back behind the link and takes
// the added file away; nothing is moved out from behind the link, and the link stays a link.
TEST_F(NeverBrickedTest, FolderLinkedToAnotherVolume)
{
    CSmallVolume volume(m_temp / "other", 16);
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (mount needs root)";
    MakeFolders(m_temp / "other\\saves");
    WriteTextFile(m_temp / "other\\saves\\inside.dat", "inside, release 1");
    WriteTextFile(m_temp / "other\\saves\\mine.sav", "the player's save behind the link");
    WriteTextFile(m_temp / "other\\saves\\locked.dat", "read-only, release 1");
    SetAttributes(m_temp / "other\\saves\\locked.dat", FILE_ATTRIBUTE_READONLY);
    Lay(m_temp / "App");
    CFolderLink link(App() / "saves", m_temp / "other\\saves");
    ASSERT_TRUE(link.IsMade()) << link.How();
    m_before = Files();

    const std::vector<ZipEntry> release2 = {
        {"app.dat", "release 2 data"},
        {"saves/", ""},
        {"saves/inside.dat", "inside, release 2"},
        {"saves/added.dat", "added behind the link"},
        {"saves/locked.dat", "read-only, release 2"},
    };
    ServeRelease(2, release2);
    ExpectStartedOnce(App().Run(), 0);
    EXPECT_EQ(App().ClientVersion(), 2) << Log();
    EXPECT_EQ(ReadTextFile(m_temp / "other\\saves\\inside.dat"), "inside, release 2");
    EXPECT_EQ(ReadTextFile(m_temp / "other\\saves\\added.dat"), "added behind the link");
    EXPECT_EQ(ReadTextFile(m_temp / "other\\saves\\locked.dat"), "read-only, release 2");
    EXPECT_EQ(ReadTextFile(m_temp / "other\\saves\\mine.sav"), "the player's save behind the link");
    EXPECT_TRUE(link.IsMade()) << "the link is no longer a link";
    // The tree's listing does not enter the link; what lies behind it is checked above.
    EXPECT_EQ(Files(), Without(WithRelease(m_before, release2), "saves"));
    ExpectNothingLeftOver();

    const std::map<std::string, std::string> atTwo = Files();
    const std::vector<ZipEntry> release3 = {
        {"saves/", ""},
        {"saves/inside.dat", "inside, release 3"},
        {"saves/more.dat", "another added behind the link"},
        {"zzz.pak", "last file of release 3"},
    };
    ServeRelease(3, release3);
    const UpdaterRun held = RunWhileHeld(App(), "zzz.pak");
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 2);
    EXPECT_EQ(ReadTextFile(m_temp / "other\\saves\\inside.dat"), "inside, release 2")
        << "the old bytes are not back behind the link\n" << Log();
    EXPECT_FALSE(FileExists(m_temp / "other\\saves\\more.dat"));
    EXPECT_EQ(Without(Files(), "Temp"), atTwo);
    EXPECT_TRUE(link.IsMade());
    ThenThreeGoodRuns();
    EXPECT_EQ(ReadTextFile(m_temp / "other\\saves\\mine.sav"), "the player's save behind the link");
}

// A release signed by the publisher's own script carries a name the updater keeps for itself:
// it is dropped before anything is moved, on every run, with the application started and the
// entry named in the log; the next good release installs.
TEST_F(NeverBrickedTest, ReleaseWithTheUpdatersOwnNames)
{
    const char* const names[] = {"Updater.Backup/x.txt", "updater.backup.journal",
                                 "UPDATER.DOWNLOAD.ZIP", "Temp/x.txt", "server.ini",
                                 "updater.exe.new"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        CTestFolder folder;
        Lay(folder / "App");
        std::vector<ZipEntry> release = {{"app.dat", "release 2 data"}};
        const std::string entry = name;
        if (entry.find('/') != std::string::npos)
            release.push_back({entry.substr(0, entry.find('/') + 1), ""});
        release.push_back({entry, "the updater's own name"});
        ServeRelease(2, release);
        for (int run = 0; run < 2; ++run) {
            ExpectStartedOnce(App().Run(), static_cast<size_t>(run));
            EXPECT_EQ(App().ClientVersion(), 1);
            EXPECT_EQ(Files(), m_before);
            ExpectNothingLeftOver();
            const std::string shown = entry.substr(0, entry.find('/'));
            EXPECT_NE(Log().find("dropped: the release holds " + shown), std::string::npos)
                << Log();
        }
    }
    Lay(m_temp / "App");
    ThenThreeGoodRuns();
}

// The short (8.3) name that the file system gives the entry `name` of the program folder,
// made there for a moment if it is not there (as a folder when `folder`).
std::string ShortNameOf(const CShippedFolder& app, const std::string& name, bool folder)
{
    const std::string path = app / name;
    const bool made = !FileExists(path) && !FolderExists(path);
    if (made) {
        if (folder)
            MakeFolders(path);
        else
            WriteTextFile(path, "");
    }
    wchar_t shortPath[MAX_PATH] = L"";
    const DWORD length = ::GetShortPathNameW(WidePath(path).c_str(), shortPath, MAX_PATH);
    if (made)
        folder ? RemoveTree(path) : ::DeleteFileW(WidePath(path).c_str());
    EXPECT_TRUE(length > 0 && length < MAX_PATH) << "no short name for " << name;
    const std::wstring full(shortPath);
    return Utf8(full.substr(full.rfind(L'\\') + 1));
}

// A signed release holds an entry at its top spelled as the short name of one of the updater's
// own: the backup (a folder holding files named as those that the installation keeps in it),
// the journal (a file), or the new updater that the release itself brings (a file). Each
// resolves, once the updater's entry exists, to that entry. The release is refused before
// anything is moved, on every run, with both spellings in the log; release 1 and the folder
// stay as they were, with no journal, and the next good release installs.
TEST_F(NeverBrickedTest, ReleaseWithAShortNameOfTheUpdatersOwn)
{
    struct Case {
        const char* own;  // the updater's own entry whose short name the release holds
        bool folder;      // the release's entry of that spelling is a folder
        bool bringsUpdater;
    };
    const Case cases[] = {
        {"updater.backup", true, false},
        {"updater.backup.journal", false, false},
        {"updater.exe.new", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.own);
        CTestFolder folder;
        Lay(folder / "App", "updater_seam.exe");
        const std::string spelling = ShortNameOf(App(), c.own, c.folder);
        ASSERT_NE(spelling, c.own) << "the system gives " << c.own << " no other spelling";
        std::vector<ZipEntry> release = {
            {"app.dat", "release 2 data"},
            {"data.txt", "data of release 2"},
            {"zzz.pak", "last file of release 2"},
        };
        if (c.folder) {
            release.push_back({spelling + "/", ""});
            for (const char* kept : {"app.dat", "data.txt", "zzz.pak"})
                release.push_back({spelling + "/" + kept, "the release's, in " + spelling});
        } else {
            release.push_back({spelling, "the release's " + spelling});
        }
        if (c.bringsUpdater)
            release.push_back({"updater.exe", ReadTextFile(App() / "updater.exe") + "release 2"});
        ServeRelease(2, release);
        for (int run = 0; run < 2; ++run) {
            const std::string operations = folder / ("operations-" + std::to_string(run) + ".txt");
            ExpectStartedOnce(App().Run({{"UPDATER_OP_LOG", operations}}),
                              static_cast<size_t>(run));
            EXPECT_EQ(App().ClientVersion(), 1);
            EXPECT_EQ(Files(), m_before) << Log();
            ExpectNothingLeftOver();
            EXPECT_NE(Log().find("dropped: the release holds " + spelling +
                                 ", another spelling (a short name) of " + c.own +
                                 ", which the updater keeps for itself; nothing installed"),
                      std::string::npos)
                << Log();
            // Nothing of the program folder moved, nor anything of the release into it (but the
            // new updater, taken out of Temp and put back).
            for (const std::string& line : ReadLines(operations)) {
                const bool placed = line.starts_with("move ") &&
                                    line.find(App().Path() + "Temp\\") != std::string::npos &&
                                    line.find("updater.exe") == std::string::npos;
                EXPECT_FALSE(placed) << line;
                EXPECT_EQ(line.find(App().Path() + "updater.backup\\"), std::string::npos) << line;
            }
        }
    }
    Lay(m_temp / "App");
    ThenThreeGoodRuns();
}

// Release 2 of the reinstall tests: it replaces every file of release 1, so that a reinstall
// of either release writes every file of the program.
const std::vector<ZipEntry> kReinstalled2 = {
    {"app.dat", "release 2 data"},
    {"data.txt", "data of release 2"},
    {"zzz.pak", "last file of release 2"},
};

// The player reinstalls release `version` over the program folder, as an installer or a zip
// extraction would: every file of it written anew (the old one deleted first), client.ini with
// the installer's version.
void Reinstall(const CShippedFolder& app, int version)
{
    std::map<std::string, std::string> files = kRelease1;
    if (version == 2)
        files = PackagedFiles(kReinstalled2);
    for (const auto& [name, content] : files) {
        ::DeleteFileW(WidePath(app / name).c_str());
        WriteTextFile(app / name, content);
    }
    ::WritePrivateProfileStringA("upgrade", "ver", std::to_string(version).c_str(),
                                 (app / "client.ini").c_str());
}

// The run is killed part way through installing release 2 (after its first file was put in
// place, and the second one's kept in the backup), or once it was marked done; the player then
// reinstalls release 2, or release 1, over the folder. The next run finds that the journal no
// longer speaks for the folder: it neither rolls it back over the reinstalled files nor records
// its version, but discards it and its backup, and the folder is exactly the reinstalled
// release with its version. Then the good runs.
TEST_F(NeverBrickedTest, AReinstallOverAKilledInstallationIsKeptAsItIs)
{
    ServeRelease(2, kReinstalled2);
    const std::vector<std::string> operations = DryRunOperations();
    std::vector<size_t> placements;
    const std::string temp = m_temp / "dry\\App\\Temp\\";
    for (size_t i = 0; i < operations.size(); ++i) {
        if (operations[i].starts_with("move ") && operations[i].find(temp) != std::string::npos)
            placements.push_back(i + 1);
    }
    ASSERT_EQ(placements.size(), 3u) << "the release's files are not put in place by moves";
    const auto done = std::find(operations.begin(), operations.end(), "record done");
    ASSERT_NE(done, operations.end());
    const size_t partWay = placements[1];  // right before the second file is put in place
    const size_t doneAt = static_cast<size_t>(done - operations.begin()) + 1;
    struct Case {
        const char* name;
        size_t killAt;
        int reinstalled;
    };
    const Case cases[] = {
        {"killed part way, release 2 reinstalled", partWay, 2},
        {"killed part way, release 1 reinstalled", partWay, 1},
        {"killed once done, release 1 reinstalled", doneAt + 1, 1},
        {"killed once done, release 2 reinstalled", doneAt + 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App", "updater_seam.exe");
        ServeRelease(2, kReinstalled2);
        const UpdaterRun killed = App().Run({{"UPDATER_KILL_AT", std::to_string(c.killAt)}});
        ASSERT_EQ(killed.exitCode, 9u) << "the run was not killed";
        ASSERT_TRUE(FileExists(App() / "updater.backup.journal"));
        Reinstall(App(), c.reinstalled);
        const std::map<std::string, std::string> reinstalled =
            c.reinstalled == 1 ? m_before : WithRelease(m_before, kReinstalled2);

        ServeRelease(1, {{"app.dat", "release 1 data"}});
        ExpectStartedOnce(App().Run(), 0);
        EXPECT_EQ(App().ClientVersion(), c.reinstalled) << Log();
        EXPECT_EQ(Files(), reinstalled) << Log();
        ExpectNothingLeftOver();
        EXPECT_NE(Log().find("recover: the interrupted installation's files were changed since "
                             "(a reinstall?); its journal and backup are discarded, the program "
                             "folder kept as it is, version " +
                             std::to_string(c.reinstalled) + " as client.ini says"),
                  std::string::npos)
            << Log();
    }
    Lay(m_temp / "App");
    ThenThreeGoodRuns();
}

// A journal that an updater before the stamps wrote (format 1), left by a run killed part way:
// the next run rolls it back as it always did, to release 1 exactly.
TEST_F(NeverBrickedTest, AnOlderJournalIsStillRolledBack)
{
    ServeRelease(2, kReinstalled2);
    const std::vector<std::string> operations = DryRunOperations();
    size_t lastPlaced = 0;
    const std::string temp = m_temp / "dry\\App\\Temp\\";
    for (size_t i = 0; i < operations.size(); ++i) {
        if (operations[i].starts_with("move ") && operations[i].find(temp) != std::string::npos)
            lastPlaced = i + 1;
    }
    ASSERT_NE(lastPlaced, 0u);
    Lay(m_temp / "App", "updater_seam.exe");
    const UpdaterRun killed = App().Run({{"UPDATER_KILL_AT", std::to_string(lastPlaced)}});
    ASSERT_EQ(killed.exitCode, 9u) << "the run was not killed";
    // The journal as the updater before the stamps wrote it: the steps with their paths alone.
    const std::string journalPath = App() / "updater.backup.journal";
    const std::vector<std::string> lines = ReadLines(journalPath);
    ASSERT_GE(lines.size(), 3u);
    ASSERT_EQ(lines[0], "updater.exe installation journal, format 2");
    std::string older =
        "updater.exe installation journal, format 1\n" + lines[1] + "\n" + lines[2] + "\n";
    for (size_t i = 3; i < lines.size(); ++i) {
        std::istringstream fields(lines[i]);
        std::string step;
        fields >> step;
        const int stamps = step == "kept" ? 2 : step == "made" || step == "emptied" ? 0 : 1;
        std::string number;
        for (int n = 0; n < 3 * stamps; ++n)
            fields >> number;
        std::string path;
        std::getline(fields >> std::ws, path);
        older += step + " " + path + "\n";
    }
    WriteTextFile(journalPath, older);
    ServeRelease(1, {{"app.dat", "release 1 data"}});
    ExpectStartedOnce(App().Run(), 0);
    EXPECT_EQ(App().ClientVersion(), 1);
    EXPECT_EQ(Without(Files(), "Temp"), m_before) << Log();
    EXPECT_FALSE(FileExists(journalPath));
    EXPECT_FALSE(FolderExists(App() / "updater.backup"));
    EXPECT_NE(Log().find("recover: an interrupted installation was rolled back; the program folder "
                         "is as it was"),
              std::string::npos)
        << Log();
    ThenThreeGoodRuns();
}

// A genuine signed package larger than the room on the program folder's volume is not
// downloaded at all: the log says how much room it needs, nothing is kept, the free room never
// falls below the margin. Without a key, an answer with no length is ended once the room falls
// to the margin, and deleted.
TEST_F(NeverBrickedTest, VolumeTooSmallForTheDownload)
{
    for (const bool signedRelease : {true, false}) {
        SCOPED_TRACE(signedRelease ? "a signed package larger than the room"
                                   : "an unsigned answer with no length");
        CTestFolder folder;
        CSmallVolume volume(folder / "volume", 40);
        if (!volume.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (mount needs root)";
        Lay(folder / "volume\\App", "updater.exe", signedRelease);
        const uint64_t room = volume.FreeBytes();
        std::vector<std::string> expectedRequests = {"/server.ini"};
        if (signedRelease) {
            // Larger than the room less the margin, by a little.
            const std::vector<ZipEntry> large = {
                {"app.dat", "release 2 data"},
                {"big.pak", std::string(room - kMarginBytes, 'b')},
            };
            ServeRelease(2, large);
        } else {
            CHttpServer::Response endless{200, std::string(100 * kMiB, 'z')};
            endless.noLength = true;
            endless.pieceBytes = 64 * 1024;
            endless.pieceDelayMs = 2;
            m_server.Serve("/endless.zip", endless);
            m_server.Serve("/server.ini",
                           CShippedFolder::ServerIni(2, m_server.Url("/endless.zip")));
            expectedRequests.push_back("/endless.zip");
        }
        const size_t requestsBefore = m_server.Requests().size();
        CFreeRoomWatch watch(volume);
        ExpectStartedOnce(App().Run(), 0);
        const uint64_t least = watch.Least();
        EXPECT_GE(least, kMarginBytes) << "the download ate into the margin";
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(Files(), m_before);
        ExpectNothingLeftOver();
        std::vector<std::string> requests = m_server.Requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<std::ptrdiff_t>(requestsBefore));
        EXPECT_EQ(requests, expectedRequests);
        EXPECT_NE(Log().find(signedRelease ? "the volume has no room for the package"
                                           : "the volume's free room fell below"),
                  std::string::npos)
            << Log();
        // The same folder on the same volume, offered a release that fits.
        ThenThreeGoodRuns();
    }
}

// Mirrors that fail slowly share one budget of about a minute a run: five URLs that send a
// byte and stall, and nine delta URLs and nine package URLs that trickle at 100 bytes a
// second, each hold the run for about that minute and no more; the application starts.
TEST_F(NeverBrickedTest, MirrorsThatFailSlowlyShareOneMinute)
{
    struct Case {
        const char* name;
        CHttpServer::Response shape;
        int packageUrls;
        int deltaUrls;
    };
    CHttpServer::Response stall{200, ""};
    stall.cutAfter = 1;
    stall.stall = true;
    CHttpServer::Response trickle{200, ""};
    trickle.pieceBytes = 100;
    trickle.pieceDelayMs = 1000;
    const Case cases[] = {
        {"five URLs that send a byte, then nothing", stall, 5, 0},
        {"nine delta and nine package URLs at 100 bytes a second", trickle, 9, 9},
    };
    const std::vector<ZipEntry> release = {{"app.dat", "release 2 data"},
                                           {"big.pak", std::string(200000, 'p')}};
    const std::string package = MakeZip(release);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        std::string serverIni = SignedServerIni(SignRelease(2, package), m_server.Url("/p1.zip"));
        CHttpServer::Response answer = c.shape;
        answer.body = package;
        for (int i = 1; i <= c.packageUrls; ++i) {
            m_server.Serve("/p" + std::to_string(i) + ".zip", answer);
            if (i > 1)
                serverIni += "url" + std::to_string(i) + "=" +
                             m_server.Url("/p" + std::to_string(i) + ".zip") + "\r\n";
        }
        if (c.deltaUrls != 0) {
            const std::string delta = MakeZip({{"app.dat", "release 2 data"},
                                               {"big.pak", std::string(100000, 'd')}});
            answer.body = delta;
            serverIni += SignedDeltaSection(1, SignDelta(1, 2, delta), m_server.Url("/d1.zip"));
            for (int i = 1; i <= c.deltaUrls; ++i) {
                m_server.Serve("/d" + std::to_string(i) + ".zip", answer);
                if (i > 1)
                    serverIni += "url" + std::to_string(i) + "=" +
                                 m_server.Url("/d" + std::to_string(i) + ".zip") + "\r\n";
            }
        }
        m_server.Serve("/server.ini", serverIni);
        const auto start = std::chrono::steady_clock::now();
        ExpectStartedOnce(App().Run({}, "", 200000), 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(seconds, 95.0) << Log();
        EXPECT_GE(seconds, 50.0) << "the budget was not spent: " << Log();
        EXPECT_NE(Log().find("time for slow"), std::string::npos) << Log();
        EXPECT_EQ(App().ClientVersion(), 1);
        std::map<std::string, std::string> files = Files();
        for (auto it = files.begin(); it != files.end();)
            it = it->first.rfind("updater.download.partial-", 0) == 0 ? files.erase(it)
                                                                      : std::next(it);
        EXPECT_EQ(files, m_before);
        ThenThreeGoodRuns();
    }
}

// A delta of a release that changed nothing is a package of no entry: it installs, and the
// full package is never asked for.
TEST_F(NeverBrickedTest, EmptyDeltaInstalls)
{
    Lay(m_temp / "App");
    const std::vector<ZipEntry> release = {{"app.dat", "release 1 data"}};
    const std::string package = MakeZip(release);
    const std::string delta = MakeZip({});
    m_server.Serve("/r2.zip", package);
    m_server.Serve("/d2.zip", delta);
    m_server.Serve("/server.ini",
                   SignedServerIni(SignRelease(2, package), m_server.Url("/r2.zip")) +
                       SignedDeltaSection(1, SignDelta(1, 2, delta), m_server.Url("/d2.zip")));
    ExpectStartedOnce(App().Run(), 0);
    EXPECT_EQ(App().ClientVersion(), 2) << Log();
    EXPECT_EQ(m_server.Requests(), (std::vector<std::string>{"/server.ini", "/d2.zip"}));
    EXPECT_EQ(Files(), m_before);
    ExpectNothingLeftOver();
    ThenThreeGoodRuns();
}

// Without 7za.exe the listing cannot be made: the run stops as it always has (the application
// is not started, the package stays for the next run), and leaves no listing file behind.
TEST_F(NeverBrickedTest, ArchiveToolThatCannotStartLeavesNoListing)
{
    Lay(m_temp / "App");
    ServeRelease(2, {{"app.dat", "release 2 data"}});
    ASSERT_TRUE(::DeleteFileW(WidePath(App() / "7za.exe").c_str()));
    const UpdaterRun run = App().Run();
    EXPECT_TRUE(App().ApplicationStarts().empty());
    EXPECT_FALSE(FileExists(App() / "updater.download.list"));
    EXPECT_TRUE(FileExists(App() / "updater.download.zip"));
    CopyOrFail(ToolsFolder() + "7za.exe", App() / "7za.exe");
    ThenThreeGoodRuns();
}

// A release whose client.ini would leave the next run without an address of server.ini (a
// mistyped scheme, a comment after the URL, no [air] at all, a mirror address that cannot be
// used) is dropped before anything is moved: the application starts, the player's client.ini
// keeps its address, and a later good release still reaches the machine.
TEST_F(NeverBrickedTest, ReleaseThatWouldCutTheWayHome)
{
    struct Case {
        const char* name;
        std::string air;
    };
    const Case cases[] = {
        {"a mistyped scheme", "[air]\r\nurl=htps://updates.example.com/server.ini\r\n"},
        {"a comment after the URL",
         "[air]\r\nurl=https://updates.example.com/server.ini ; the live server\r\n"},
        {"no [air] at all", ""},
        {"an empty url", "[air]\r\nurl=\r\n"},
        {"a mirror address that cannot be used",
         "[air]\r\nurl=https://updates.example.com/server.ini\r\nurl2=ftp://mirror.example.com/"
         "server.ini\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        const std::string clientIni = ReadTextFile(App() / "client.ini");
        ServeRelease(2, {{"app.dat", "release 2 data"},
                         {"client.ini", c.air + "[upgrade]\r\nver=2\r\nlog=1\r\n"}});
        for (int run = 0; run < 2; ++run) {
            ExpectStartedOnce(App().Run(), static_cast<size_t>(run));
            EXPECT_EQ(App().ClientVersion(), 1);
            EXPECT_EQ(Files(), m_before);
            EXPECT_EQ(ReadTextFile(App() / "client.ini"), clientIni);
            ExpectNothingLeftOver();
            EXPECT_NE(Log().find("dropped: its client.ini"), std::string::npos) << Log();
        }
        ThenThreeGoodRuns();
    }
}

// A release whose updater.exe does not run on this machine (it needs a DLL that is missing, it
// is no updater at all, or it never answers) is dropped whole: the running updater stays, and
// every later run works.
TEST_F(NeverBrickedTest, ReleaseWhoseUpdaterDoesNotRun)
{
    struct Case {
        const char* name;
        std::string updater;
        const char* logged;
    };
    const std::string bin = ProgramFolderOfTests();
    const Case cases[] = {
        {"a DLL the loader cannot find",
         ReadTextFile(bin + "missing-dll\\missing_dll_app.exe"), "0xC0000135"},
        {"a program that is no updater", ReadTextFile(bin + "probe.exe"), "exit code 0x00000000"},
        {"no program at all", "MZ but nothing a loader takes", "cannot be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        const std::string running = ReadTextFile(App() / "updater.exe");
        ServeRelease(2, {{"app.dat", "release 2 data"}, {"updater.exe", c.updater}});
        for (int run = 0; run < 2; ++run) {
            ExpectStartedOnce(App().Run(), static_cast<size_t>(run));
            EXPECT_EQ(App().ClientVersion(), 1);
            EXPECT_EQ(Files(), m_before);
            EXPECT_EQ(Shown(ReadTextFile(App() / "updater.exe")), Shown(running));
            ExpectNothingLeftOver();
            EXPECT_NE(Log().find("dropped: the release's updater does not run here"),
                      std::string::npos)
                << Log();
            EXPECT_NE(Log().find(c.logged), std::string::npos) << Log();
        }
        ThenThreeGoodRuns();
    }
}

// A release whose updater gives no answer to its check (it hangs) has the check's 10 s and no
// more: the release is dropped, the running updater kept, and the hung one is ended with the
// check. When the running updater is itself killed during the check, the hung one goes with it
// (the check's job), and the next run drops the release the same way.
TEST_F(NeverBrickedTest, ReleaseWhoseUpdaterGivesNoAnswer)
{
    // The test application as the release's updater, told to run for two minutes by
    // "updater.exe.behaviour": its name in the check, updater.exe.new, without the last
    // extension. It logs its start to updater.exe.log beside it.
    const std::string hangs = ReadTextFile(ProgramFolderOfTests() + "Tallowmere.exe");
    const auto files = [this] {
        std::map<std::string, std::string> files = Files();
        files.erase("updater.exe.log");
        return files;
    };
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "the running updater killed during the check" : "a whole run");
        CTestFolder folder;
        Lay(folder / "App");
        WriteTextFile(App() / "updater.exe.behaviour", "run 120000");
        m_before = Files();
        const std::string running = ReadTextFile(App() / "updater.exe");
        ServeRelease(2, {{"app.dat", "release 2 data"}, {"updater.exe", hangs}});
        if (killed) {
            const platform::CUniqueHandle updater =
                StartProcess("\"" + (App() / "updater.exe") + "\"", App().Path());
            ASSERT_TRUE(updater);
            for (int i = 0; i < 6000 && FindProcessIds("updater.exe.new").empty(); ++i)
                ::Sleep(10);
            ASSERT_FALSE(FindProcessIds("updater.exe.new").empty()) << "no check was started";
            ::TerminateProcess(updater.get(), 9);
            EXPECT_EQ(::WaitForSingleObject(updater.get(), 10000), WAIT_OBJECT_0);
            EXPECT_TRUE(WaitUntilNoProcess("updater.exe.new", 5000))
                << "the release's updater outlived the updater that checked it";
        }
        const auto start = std::chrono::steady_clock::now();
        ExpectStartedOnce(App().Run(), 0);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LE(seconds, 60.0) << "the check waited past its 10 s";
        EXPECT_TRUE(WaitUntilNoProcess("updater.exe.new", 5000)) << "the release's updater still runs";
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(files(), m_before);
        EXPECT_EQ(Shown(ReadTextFile(App() / "updater.exe")), Shown(running));
        ExpectNothingLeftOver();
        EXPECT_NE(Log().find("dropped: the release's updater does not run here (it gave no answer "
                             "within 10 s); nothing installed, the running updater kept"),
                  std::string::npos)
            << Log();
        ThenThreeGoodRuns();
    }
}

}  // namespace
