// Installations end to end that the ANSI file calls got wrong: updater.exe with the real
// curl.exe and 7za.exe and a loopback HTTP server, installing packages with names outside the
// ANSI code page and paths far beyond 260 characters, over targets whose attributes block a
// replacement on Windows, and with a link left in Temp; and the updater's own replacement: its
// leftovers whatever their attributes, names taken by folders, and a swap that fails.
#include "platform/handles.h"
#include "tests/support/files.h"
#include "tests/support/folder_link.h"
#include "tests/support/release_fixture.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class InstallTest : public ReleaseOneTest {
protected:
    // Release 2 carrying `updater` as updater.exe.
    static std::vector<ZipEntry> ReleaseTwoWithUpdater(const std::string& updater)
    {
        std::vector<ZipEntry> package = kRelease2;
        package.push_back({"updater.exe", updater});
        return package;
    }

    // New bytes for the program folder's updater that still run: a program's trailing data is
    // not loaded.
    std::string NewUpdaterBuild()
    {
        return ReadTextFile(App() / "updater.exe") + "new build of the updater";
    }

    // client.ini at version 1, and version 2 announced with `package`.
    void ServeReleaseTwo(const std::vector<ZipEntry>& package)
    {
        AnnounceReleaseTwo(m_server);
        m_server.Serve("/release.zip", MakeZip(package));
    }

    // The run installed the update and started the application.
    void ExpectInstalled(const UpdaterRun& run)
    {
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        EXPECT_EQ(App().ClientVersion(), 2);
        EXPECT_EQ(m_server.Requests(), (std::vector<std::string>{"/server.ini", "/release.zip"}));
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        EXPECT_EQ(ReadTextFile(App() / "notes.txt"), "kept by every update");
    }

    // Whether TreeListing of the program folder holds `line`.
    bool Lists(const std::string& line)
    {
        const std::vector<std::string> listing = TreeListing(App().Path());
        return std::find(listing.begin(), listing.end(), line) != listing.end();
    }
};

TEST_F(InstallTest, NamesOutsideTheAnsiCodePageAreInstalledUnderTheirOwnNames)
{
    ServeReleaseTwo({
        {"app.dat", "release 2 data"},
        {"日本/", ""},
        {"日本/データ.txt", "Japanese"},
        {"Ελληνικά.txt", "Greek"},
        {"😀/", ""},
        {"😀/smile 😀.txt", "astral"},
        {"😀/𝄞/", ""},
        {"😀/𝄞/music.txt", "deeper"},
    });

    const UpdaterRun run = App().Run();

    ExpectInstalled(run);
    for (const char* line : {"app.dat=release 2 data", "日本\\データ.txt=Japanese",
                             "Ελληνικά.txt=Greek", "😀\\smile 😀.txt=astral",
                             "😀\\𝄞\\music.txt=deeper"})
        EXPECT_TRUE(Lists(line)) << line;
    // Nothing landed under a name that the ANSI code page made up.
    for (const std::string& name : NamesIn(App().Path()))
        EXPECT_EQ(name.find('?'), std::string::npos) << name;
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

TEST_F(InstallTest, FileAbout300CharactersBelowTheProgramFolderIsInstalled)
{
    std::string folder = "deep/";
    for (char letter = 'a'; folder.size() < 290; ++letter)
        folder += std::string(50, letter) + "/";
    const std::string name = folder + "installed.txt";
    ASSERT_GE(name.size(), 300u);
    std::vector<ZipEntry> package = {{"app.dat", "release 2 data"}};
    for (std::string::size_type slash = folder.find('/'); slash != std::string::npos;
         slash = folder.find('/', slash + 1))
        package.push_back({folder.substr(0, slash + 1), ""});
    package.push_back({name, "far down"});
    ServeReleaseTwo(package);

    const UpdaterRun run = App().Run();

    ExpectInstalled(run);
    std::string relative = name;
    std::replace(relative.begin(), relative.end(), '/', '\\');
    EXPECT_EQ(ReadTextFile(App() / relative), "far down");
    EXPECT_TRUE(Lists("app.dat=release 2 data"));
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

TEST_F(InstallTest, HiddenSystemAndReadOnlyTargetsAreReplacedAndAReadOnlyClientIniTakesTheVersion)
{
    struct Target {
        const char* name;
        DWORD attributes;
    };
    const Target targets[] = {
        {"hidden.dat", FILE_ATTRIBUTE_HIDDEN},
        {"system.dll", FILE_ATTRIBUTE_SYSTEM},
        {"readonly.txt", FILE_ATTRIBUTE_READONLY},
    };
    std::vector<ZipEntry> package = {{"app.dat", "release 2 data"}};
    for (const Target& target : targets) {
        WriteTextFile(App() / target.name, "release 1");
        SetAttributes(App() / target.name, target.attributes);
        package.push_back({target.name, std::string("release 2 ") + target.name});
    }
    // On Windows a packaged read-only client.ini lands read-only over the local one (the copy
    // gives a replaced file the attributes of its source) and the version write then fails.
    // Wine's copy keeps the attributes of the file it replaces, so a read-only client.ini in
    // place stands in for it here.
    ServeReleaseTwo(package);
    SetAttributes(App() / "client.ini", FILE_ATTRIBUTE_READONLY);

    const UpdaterRun run = App().Run();

    ExpectInstalled(run);
    constexpr DWORD kBlocking =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    for (const Target& target : targets) {
        SCOPED_TRACE(target.name);
        EXPECT_EQ(ReadTextFile(App() / target.name), std::string("release 2 ") + target.name);
        // Wine replaces such files where Windows refuses, and keeps their attributes: that
        // they are gone shows that the copy dealt with them.
        ASSERT_NE(Attributes(App() / target.name), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(Attributes(App() / target.name) & kBlocking, 0u);
    }
    // Likewise Wine rewrites a read-only client.ini where Windows refuses.
    EXPECT_EQ(Attributes(App() / "client.ini") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

TEST_F(InstallTest, LinkLeftInTempIsNeitherFollowedNorEmptied)
{
    // A Temp that an earlier run left behind, holding a link to a folder of the user's.
    const std::string documents = m_temp / "Documents";
    MakeFolders(documents + "\\inner");
    WriteTextFile(documents + "\\letter.txt", "the user's own");
    WriteTextFile(documents + "\\inner\\notes.txt", "also the user's");
    SetAttributes(documents + "\\letter.txt", FILE_ATTRIBUTE_READONLY);
    const std::vector<std::string> documentsBefore = TreeListing(documents);
    MakeFolders(App() / "Temp");
    const CFolderLink link(App() / "Temp\\linked", documents);
    if (!link.IsMade())
        GTEST_SKIP() << "no link to a folder can be made here: " << link.How();
    // Windows removes such a link itself. Wine cannot remove a Linux symbolic link to a folder
    // that is not empty, so there Temp cannot be emptied before the extraction and the update
    // is dropped: found out on a second link of the same kind.
    bool linksRemovable = false;
    {
        MakeFolders(m_temp / "probe");
        CFolderLink probe(m_temp / "probe\\linked", documents);
        linksRemovable = probe.IsMade() && ::RemoveDirectoryW(WidePath(m_temp / "probe\\linked").c_str());
    }
    ServeReleaseTwo(kRelease2);

    const UpdaterRun run = App().Run();

    EXPECT_EQ(TreeListing(documents), documentsBefore) << "link made as " << link.How();
    EXPECT_FALSE(FolderExists(App() / "linked")) << "the link was followed by the copy";
    if (linksRemovable) {
        ExpectInstalled(run);
        for (const std::string& line : kRelease2Files)
            EXPECT_TRUE(Lists(line)) << line;
        EXPECT_FALSE(FolderExists(App() / "Temp"));
    } else {
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(m_server.Requests(), std::vector<std::string>{"/server.ini"});
        EXPECT_EQ(NamesIn(App() / "Temp"), std::vector<std::string>{"linked"});
    }
}

// A package that carries updater.exe, curl.exe and 7za.exe: the running updater is set aside
// and the new one put in its place; the tools install like any file. The next run, by the new
// updater, removes the set-aside copy.
TEST_F(InstallTest, PackageCarryingTheUpdaterAndItsToolsReplacesThem)
{
    const std::string oldUpdater = ReadTextFile(App() / "updater.exe");
    const std::string newUpdater = NewUpdaterBuild();
    const std::string newCurl = ReadTextFile(App() / "curl.exe") + "new curl";
    const std::string new7za = ReadTextFile(App() / "7za.exe") + "new 7za";
    std::vector<ZipEntry> package = ReleaseTwoWithUpdater(newUpdater);
    package.push_back({"curl.exe", newCurl});
    package.push_back({"7za.exe", new7za});
    ServeReleaseTwo(package);

    ExpectInstalled(App().Run());
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == newUpdater) << "updater.exe not replaced";
    EXPECT_TRUE(ReadTextFile(App() / "curl.exe") == newCurl);
    EXPECT_TRUE(ReadTextFile(App() / "7za.exe") == new7za);
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe.old") == oldUpdater) << "nothing set aside";
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
    EXPECT_FALSE(FolderExists(App() / "Temp"));
    for (const std::string& line : kRelease2Files)
        EXPECT_TRUE(Lists(line)) << line;

    // The new updater runs, with the new tools, and clears what was set aside.
    const UpdaterRun next = App().Run();
    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 2u);
    EXPECT_EQ(m_server.Requests().size(), 3u) << "the new curl.exe did not fetch server.ini";
    EXPECT_FALSE(FileExists(App() / "updater.exe.old")) << "the set-aside copy stayed";
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == newUpdater);
}

// A copy that fails after the new updater was taken out of Temp leaves the running one in
// place, so that the folder always holds an updater that runs; the next run installs it all.
TEST_F(InstallTest, FailedCopyKeepsTheRunningUpdaterAndTheNextRunInstallsTheNewOne)
{
    const std::string oldUpdater = ReadTextFile(App() / "updater.exe");
    const std::string newUpdater = NewUpdaterBuild();
    ServeReleaseTwo(ReleaseTwoWithUpdater(newUpdater));
    MakeFolders(App() / "bin");
    WriteTextFile(App() / "bin\\engine.dll", "engine 1");
    {
        platform::CUniqueFileHandle held(::CreateFileW(WidePath(App() / "bin\\engine.dll").c_str(),
                                                       GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        const UpdaterRun run = App().Run();
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_TRUE(App().ApplicationStarts().empty());
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == oldUpdater)
            << "the running updater was replaced by a failed installation";
    }
    // Rolled back whole: what was put in place is back in Temp, the new updater with it, and
    // the program folder holds release 1 with no backup of the installation.
    EXPECT_TRUE(ReadTextFile(App() / "Temp\\updater.exe") == newUpdater)
        << "the new updater is not back in Temp";
    EXPECT_EQ(ReadTextFile(App() / "Temp\\app.dat"), "release 2 data");
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data");
    EXPECT_EQ(ReadTextFile(App() / "bin\\engine.dll"), "engine 1");
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
    EXPECT_FALSE(FolderExists(App() / "updater.backup"));

    const UpdaterRun next = App().Run();
    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 2);
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == newUpdater);
    EXPECT_EQ(ReadTextFile(App() / "bin\\engine.dll"), "engine 2");
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
}

// A release may bring updater.exe read-only (7-Zip keeps the attribute): it installs, and so
// does the next release with its own read-only updater, which sets the first aside as a
// read-only updater.exe.old. The run after removes that, whatever its attribute.
TEST_F(InstallTest, ReadOnlyUpdatersOfReleasesAreSetAsideAndThenRemoved)
{
    const std::string original = ReadTextFile(App() / "updater.exe");
    const std::string build2 = original + "updater of release 2";
    const std::string build3 = original + "updater of release 3";
    std::vector<ZipEntry> release2 = kRelease2;
    release2.push_back({"updater.exe", build2, true});
    ServeReleaseTwo(release2);

    ExpectInstalled(App().Run());
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == build2) << "updater.exe not replaced";
    ASSERT_NE(Attributes(App() / "updater.exe") & FILE_ATTRIBUTE_READONLY, 0u)
        << "the package's read-only attribute did not reach updater.exe";
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe.old") == original);
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));

    ServeUpdate(3, "/release-3.zip",
                MakeZip({{"app.dat", "release 3 data"}, {"updater.exe", build3, true}}));
    const UpdaterRun third = App().Run();
    EXPECT_EQ(third.exitCode, 0u);
    EXPECT_EQ(App().ClientVersion(), 3);
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 3 data");
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == build3) << "updater.exe not replaced";
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe.old") == build2);
    ASSERT_NE(Attributes(App() / "updater.exe.old") & FILE_ATTRIBUTE_READONLY, 0u)
        << "the updater set aside is not read-only: nothing to show";
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));

    // Nothing new: the run only clears what the last one set aside.
    const UpdaterRun after = App().Run();
    EXPECT_EQ(after.exitCode, 0u);
    EXPECT_EQ(App().ClientVersion(), 3);
    EXPECT_FALSE(FileExists(App() / "updater.exe.old")) << "the read-only updater.exe.old stayed";
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == build3);
    EXPECT_EQ(App().ApplicationStarts().size(), 3u);
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

// A leftover of an earlier self-update that is read-only is removed by the next run, which
// finds nothing new; then a release bringing an updater installs.
TEST_F(InstallTest, ReadOnlyLeftoversOfTheSelfUpdateAreRemoved)
{
    const char* const leftovers[] = {"updater.exe.new", "updater.exe.old"};
    for (const char* leftover : leftovers) {
        SCOPED_TRACE(leftover);
        CTestFolder folder;
        Lay(folder / "App");
        CHttpServer server;
        const std::string original = ReadTextFile(App() / "updater.exe");
        const std::string newUpdater = NewUpdaterBuild();
        WriteTextFile(App() / leftover, "left behind by an earlier run");
        SetAttributes(App() / leftover, FILE_ATTRIBUTE_READONLY);
        ASSERT_NE(Attributes(App() / leftover) & FILE_ATTRIBUTE_READONLY, 0u);
        App().WriteClientIni(server.Url("/server.ini"), 1);
        server.Serve("/server.ini", CShippedFolder::ServerIni(1, server.Url("/release.zip")));

        const UpdaterRun run = App().Run();
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        EXPECT_FALSE(FileExists(App() / leftover)) << "the read-only leftover stayed";

        server.Serve("/server.ini", CShippedFolder::ServerIni(2, server.Url("/release.zip")));
        server.Serve("/release.zip", MakeZip(ReleaseTwoWithUpdater(newUpdater)));
        const UpdaterRun next = App().Run();
        EXPECT_EQ(next.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 2u);
        EXPECT_EQ(App().ClientVersion(), 2);
        EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == newUpdater);
        EXPECT_TRUE(ReadTextFile(App() / "updater.exe.old") == original);
        EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
        EXPECT_EQ(ReadTextFile(App() / "bin\\engine.dll"), "engine 2");
    }
}

// A folder under a name the self-update needs is no leftover of the updater's: it is renamed
// aside, with what it holds, and the release with its updater installs.
TEST_F(InstallTest, FolderInTheWayOfTheSelfUpdateIsRenamedAsideNotDeleted)
{
    const char* const names[] = {"updater.exe.old", "updater.exe.new"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        CTestFolder folder;
        Lay(folder / "App");
        CHttpServer server;
        const std::string original = ReadTextFile(App() / "updater.exe");
        const std::string newUpdater = NewUpdaterBuild();
        MakeFolders(App() / name);
        WriteTextFile(App() / name + "\\keep.txt", "the user's own");
        AnnounceReleaseTwo(server);
        server.Serve("/release.zip", MakeZip(ReleaseTwoWithUpdater(newUpdater)));

        const UpdaterRun run = App().Run();

        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        EXPECT_EQ(App().ClientVersion(), 2);
        EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == newUpdater) << "updater.exe not replaced";
        EXPECT_EQ(ReadTextFile(App() / name + ".1\\keep.txt"), "the user's own");
        EXPECT_EQ(NamesIn(App() / name + ".1"), std::vector<std::string>{"keep.txt"});
        EXPECT_TRUE(ReadTextFile(App() / "updater.exe.old") == original);
        EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
        EXPECT_FALSE(FolderExists(App() / "Temp"));
        for (const std::string& line : kRelease2Files)
            EXPECT_TRUE(Lists(line)) << line;
    }
}

// The new updater cannot be moved into the running one's place (the test seam makes that move
// fail, as when something takes the freed name first): the running updater is put back byte
// for byte, the rest of the release stays installed, the version is kept and the application
// started. The next run installs the release again, with its updater.
TEST_F(InstallTest, FailedSwapPutsTheRunningUpdaterBack)
{
    Lay(m_temp / "Seam", "updater_seam.exe");
    const std::string oldUpdater = ReadTextFile(App() / "updater.exe");
    const std::string newUpdater = NewUpdaterBuild();
    ServeReleaseTwo(ReleaseTwoWithUpdater(newUpdater));

    const UpdaterRun run = App().Run({{"UPDATER_FAULT", "swap"}});

    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u) << "the application was not started";
    EXPECT_EQ(App().ClientVersion(), 1);
    EXPECT_TRUE(FileExists(App() / "updater.exe")) << "no updater.exe left in the folder";
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == oldUpdater) << "not the running updater";
    EXPECT_FALSE(FileExists(App() / "updater.exe.old"));
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
    EXPECT_TRUE(ReadTextFile(App() / "Temp\\updater.exe") == newUpdater)
        << "the new updater is not back in Temp";
    for (const std::string& line : kRelease2Files)
        EXPECT_TRUE(Lists(line)) << line;
    // The rest was installed: its backup is gone.
    EXPECT_FALSE(FolderExists(App() / "updater.backup"));
    EXPECT_FALSE(FolderExists(App() / "updater.backup.done"));

    const UpdaterRun next = App().Run();

    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 2u);
    EXPECT_EQ(App().ClientVersion(), 2);
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == newUpdater) << "updater.exe not replaced";
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe.old") == oldUpdater);
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
    EXPECT_FALSE(FolderExists(App() / "Temp"));
    for (const std::string& line : kRelease2Files)
        EXPECT_TRUE(Lists(line)) << line;
    EXPECT_EQ(m_server.Requests(), (std::vector<std::string>{"/server.ini", "/release.zip",
                                                             "/server.ini", "/release.zip"}));
}

// A program folder whose name the ANSI code page cannot spell: reached through its short
// form, updated, and the application started from it.
TEST_F(InstallTest, ProgramFolderNamedOutsideTheAnsiCodePageIsUpdated)
{
    Lay(m_temp / "Spiele 日本\\App Ελλάδα");
    ServeReleaseTwo(kRelease2);

    ExpectInstalled(App().Run());
    for (const std::string& line : kRelease2Files)
        EXPECT_TRUE(Lists(line)) << line;
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 2 data");
    EXPECT_FALSE(FolderExists(App() / "Temp"));
}

}  // namespace
