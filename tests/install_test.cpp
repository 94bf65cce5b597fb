// Installations end to end that the ANSI file calls got wrong: updater.exe with the real
// curl.exe and 7za.exe and a loopback HTTP server, installing packages with names outside the
// ANSI code page and paths far beyond 260 characters, over targets whose attributes block a
// replacement on Windows, and with a link left in Temp.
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
    ServeReleaseTwo(kRelease2);

    const UpdaterRun run = App().Run();

    ExpectInstalled(run);
    for (const std::string& line : kRelease2Files)
        EXPECT_TRUE(Lists(line)) << line;
    EXPECT_EQ(TreeListing(documents), documentsBefore) << "link made as " << link.How();
    EXPECT_FALSE(FolderExists(App() / "linked")) << "the link was followed by the copy";
    // Windows removes the link with Temp. Wine cannot remove a Linux symbolic link to a folder
    // that is not empty: then Temp stays with the link alone in it.
    if (FolderExists(App() / "Temp")) {
        EXPECT_EQ(NamesIn(App() / "Temp"), std::vector<std::string>{"linked"});
    }
}

}  // namespace
