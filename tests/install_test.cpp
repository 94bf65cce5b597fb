// Installations end to end that the ANSI file calls got wrong: updater.exe with the real
// curl.exe and 7za.exe and a loopback HTTP server, installing packages with names outside the
// ANSI code page and paths far beyond 260 characters, over targets whose attributes block a
// replacement on Windows, and with a link left in Temp.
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
        EXPECT_FALSE(FileExists(App() / "release.zip"));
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
    // New bytes that still run: a program's trailing data is not loaded.
    const std::string newUpdater = oldUpdater + "new build of the updater";
    const std::string newCurl = ReadTextFile(App() / "curl.exe") + "new curl";
    const std::string new7za = ReadTextFile(App() / "7za.exe") + "new 7za";
    std::vector<ZipEntry> package = kRelease2;
    package.push_back({"updater.exe", newUpdater});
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
    const std::string newUpdater = oldUpdater + "new build of the updater";
    std::vector<ZipEntry> package = kRelease2;
    package.push_back({"updater.exe", newUpdater});
    ServeReleaseTwo(package);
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

    const UpdaterRun next = App().Run();
    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 2);
    EXPECT_TRUE(ReadTextFile(App() / "updater.exe") == newUpdater);
    EXPECT_EQ(ReadTextFile(App() / "bin\\engine.dll"), "engine 2");
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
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
