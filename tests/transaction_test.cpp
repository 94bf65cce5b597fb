// The installation as one step, end to end: updater.exe with the real curl.exe and 7za.exe and
// a loopback HTTP server. Before the extraction, the package's unpacked size is weighed against
// the room on the volume (a real tmpfs); the files are then moved into place, never copied, so
// a release that fits once fits twice; and a file that cannot be put in place rolls all of it
// back: the program folder as it was, Temp whole again for the next run.
#include "platform/handles.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_fixture.h"
#include "tests/support/signing.h"
#include "tests/support/small_volume.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

// Where an interrupted or failed installation would show: the backup of the files it replaces,
// the backup of a done one, the package and the archive tool's listing of it.
const char* const kWorkingNames[] = {"updater.backup", "updater.backup.done",
                                     "updater.download.zip", "updater.download.list"};

// Every file below `root` (relative path to content, as Shown), but what any run writes beside
// the program: server.ini, the application's log and the run log.
std::map<std::string, std::string> Files(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const std::string& line : TreeListing(root)) {
        const std::string::size_type equals = line.find('=');
        const std::string name = line.substr(0, equals);
        if (name == "server.ini" || name == "Tallowmere.log" || name == "updater.log")
            continue;
        files[name] = Shown(line.substr(equals + 1));
    }
    return files;
}

// The packaged files of `release`, as Files shows them.
std::map<std::string, std::string> ShownFiles(const std::vector<ZipEntry>& release)
{
    return Shown(PackagedFiles(release));
}

// `base` with `release`'s files put over it.
std::map<std::string, std::string> Installed(std::map<std::string, std::string> base,
                                             const std::vector<ZipEntry>& release)
{
    for (const auto& [name, content] : ShownFiles(release))
        base[name] = content;
    return base;
}

uint64_t FileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data))
        return UINT64_MAX;
    return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

class TransactionTest : public ReleaseOneTest {
protected:
    // What of the updater's working names is in the program folder.
    std::vector<std::string> WorkingNamesLeft()
    {
        std::vector<std::string> left;
        for (const char* name : kWorkingNames) {
            if (FileExists(App() / name) || FolderExists(App() / name))
                left.push_back(name);
        }
        if (FolderExists(App() / "Temp"))
            left.push_back("Temp");
        return left;
    }
};

// A release of one large file of zeros (a package of a few hundred KB) for a program folder on
// a small volume, with the free room made exact by a filler file beside the program folder.
// Where the unpacked release does not fit with 8 MiB to spare, it is dropped before the
// extraction: nothing written but the package, which is deleted (a signed one is held from its
// check on, and let go first), and the application started. Where it fits, it is extracted and
// then moved into place: a copy would need the room twice (Temp and the copy) and does not fit.
TEST_F(TransactionTest, ReleaseIsExtractedOnlyWhereItFitsAndThenMovedNotCopied)
{
    struct Case {
        const char* name;
        uint64_t freeMiB;     // free on the volume before the run
        uint64_t zerosMiB;    // the release's large file
        bool installed;
        bool signedRelease = false;
    };
    const Case cases[] = {
        {"60 MiB unpacked, 40 MiB free: does not fit", 40, 60, false},
        {"35 MiB unpacked, 40 MiB free: fits, but not with 8 MiB to spare", 40, 35, false},
        {"30 MiB unpacked, 45 MiB free: fits once, not twice", 45, 30, true},
        {"signed, 60 MiB unpacked, 40 MiB free: does not fit", 40, 60, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        CSmallVolume volume(folder / "volume", 64);
        if (!volume.Mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here (mount needs root under Wine): the room "
                            "on a small volume cannot be tried";
        Lay(folder / "volume\\App");
        CHttpServer server;
        App().WriteClientIni(server.Url("/server.ini"), 1);
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1",
                                                 (App() / "client.ini").c_str()));
        const std::string zeros(c.zerosMiB * kMiB, '\0');
        const std::vector<ZipEntry> release = {
            {"app.dat", "release 2 data"},
            {"levels/", ""},
            {"levels/big.pak", zeros, false, true},
        };
        const std::string package = MakeZip(release);
        ASSERT_LT(package.size(), kMiB) << "the package is not small: not deflated?";
        if (c.signedRelease) {
            ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "pubkey", kTestPublicKeyHex,
                                                     (App() / "client.ini").c_str()));
            server.Serve("/server.ini",
                         SignedServerIni(SignRelease(2, package), server.Url("/release.zip")));
        } else {
            server.Serve("/server.ini", CShippedFolder::ServerIni(2, server.Url("/release.zip")));
        }
        server.Serve("/release.zip", package);

        const uint64_t room = volume.FreeBytes();
        ASSERT_GT(room, c.freeMiB * kMiB) << "the volume is too small for the row";
        WriteTextFile(folder / "volume\\filler.bin", std::string(room - c.freeMiB * kMiB, 'f'));
        const uint64_t freeBefore = volume.FreeBytes();
        ASSERT_LE(freeBefore, (c.freeMiB + 1) * kMiB);
        ASSERT_GE(freeBefore + kMiB, c.freeMiB * kMiB);
        const std::map<std::string, std::string> before = Files(App().Path());

        const UpdaterRun run = App().Run();

        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), 1u) << "the application was not started";
        EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/server.ini", "/release.zip"}));
        EXPECT_EQ(WorkingNamesLeft(), std::vector<std::string>{});
        EXPECT_FALSE(FileExists(App() / "updater.exe.old"));
        const std::string log = ReadTextFile(App() / "updater.log");
        if (c.installed) {
            EXPECT_EQ(App().ClientVersion(), 2) << log;
            std::map<std::string, std::string> after = Files(App().Path());
            std::map<std::string, std::string> expected = Installed(before, release);
            after.erase("client.ini");  // it takes the version
            expected.erase("client.ini");
            EXPECT_EQ(after, expected);
            // Whole, not a fragment: the size and every byte.
            EXPECT_EQ(FileSize(App() / "levels\\big.pak"), c.zerosMiB * kMiB);
            EXPECT_TRUE(ReadTextFile(App() / "levels\\big.pak") == zeros);
            EXPECT_NE(log.find("install: done, version 2 recorded"), std::string::npos) << log;
        } else {
            EXPECT_EQ(App().ClientVersion(), 1);
            EXPECT_EQ(Files(App().Path()), before) << "the program folder changed";
            EXPECT_NE(log.find("dropped: the volume has no room"), std::string::npos) << log;
            EXPECT_EQ(log.find("extract:"), std::string::npos) << "extracted all the same:\n"
                                                               << log;
        }
    }
}

// A file of the release that exists in the program folder, and that comes after the others,
// is held open without sharing, so that it cannot be moved aside: by then the installation has
// replaced files, added files at the top, beside kept ones and in folders it made. All of it
// is rolled back: the program folder holds exactly what it held, byte for byte, and no folder
// more; Temp holds exactly the release again, the new updater among it; the version is kept
// and the application not started (as when a copy fails). With the file free, the next run
// installs exactly the release.
TEST_F(TransactionTest, FileHeldOpenRollsBackTheWholeInstallationAndTheNextRunInstallsIt)
{
    Lay(m_temp / "Seam", "updater_seam.exe");
    MakeFolders(App() / "bin");
    WriteTextFile(App() / "bin\\engine.dll", "engine 1");
    WriteTextFile(App() / "bin\\old.dll", "kept by every update");
    WriteTextFile(App() / "readme.txt", "read me, release 1");
    SetAttributes(App() / "readme.txt", FILE_ATTRIBUTE_READONLY);
    WriteTextFile(App() / "zzz.pak", "last file of release 1");
    const std::string oldUpdater = ReadTextFile(App() / "updater.exe");
    const std::string newUpdater = oldUpdater + "updater of release 2";
    const std::vector<ZipEntry> release = {
        {"added.txt", "added at the top"},
        {"app.dat", "release 2 data"},
        {"bin/", ""},
        {"bin/engine.dll", "engine 2"},
        {"bin/new.dll", "added beside kept files"},
        {"maps/", ""},
        {"maps/deep/", ""},
        {"maps/deep/forest.map", "forest of release 2"},
        {"maps/town.map", "town of release 2"},
        {"readme.txt", "read me, release 2", true},
        {"updater.exe", newUpdater},
        {"zzz.pak", "last file of release 2"},
    };
    AnnounceReleaseTwo(m_server);
    m_server.Serve("/release.zip", MakeZip(release));
    const std::map<std::string, std::string> before = Files(App().Path());
    const std::vector<std::string> foldersBefore = FoldersBelow(App().Path());
    const std::string operations = m_temp / "operations.txt";

    UpdaterRun run;
    {
        platform::CUniqueFileHandle held(::CreateFileW(WidePath(App() / "zzz.pak").c_str(),
                                                       GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(held);
        run = App().Run({{"UPDATER_OP_LOG", operations}});
    }

    EXPECT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_TRUE(App().ApplicationStarts().empty()) << "the application was started";
    EXPECT_EQ(App().ClientVersion(), 1);
    // The installation got as far as the held file: everything else had been put in place.
    const std::vector<std::string> made = ReadLines(operations);
    const std::string app = "\\\\?\\" + App().Path();
    std::vector<std::string> expectedSteps;
    for (const auto& [name, content] : ShownFiles(release)) {
        if (name != "zzz.pak" && name != "updater.exe")
            expectedSteps.push_back("move " + app + "Temp\\" + name + " -> " + app + name);
    }
    expectedSteps.push_back("mkdir " + app + "maps");
    expectedSteps.push_back("mkdir " + app + "maps\\deep");
    expectedSteps.push_back("move " + app + "zzz.pak -> " + app + "updater.backup\\zzz.pak");
    for (const std::string& step : expectedSteps)
        EXPECT_NE(std::find(made.begin(), made.end(), step), made.end())
            << "the installation never made: " << step;
    // Rolled back whole.
    EXPECT_EQ(Files(App().Path() + "Temp"), ShownFiles(release))
        << "Temp does not hold exactly the release";
    std::map<std::string, std::string> after = Files(App().Path());
    for (auto it = after.begin(); it != after.end();)
        it = it->first.rfind("Temp\\", 0) == 0 ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before) << "the program folder is not as it was";
    std::vector<std::string> folders = FoldersBelow(App().Path());
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [](const std::string& f) { return f.rfind("Temp", 0) == 0; }),
                  folders.end());
    EXPECT_EQ(folders, foldersBefore) << "a folder the release made stayed";
    EXPECT_NE(Attributes(App() / "readme.txt") & FILE_ATTRIBUTE_READONLY, 0u)
        << "the kept read-only file lost its attribute";
    EXPECT_EQ(WorkingNamesLeft(), std::vector<std::string>{"Temp"});
    EXPECT_FALSE(FileExists(App() / "updater.exe.new"));
    EXPECT_FALSE(FileExists(App() / "updater.exe.old"));

    const UpdaterRun next = App().Run();

    EXPECT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 2);
    std::map<std::string, std::string> expected = Installed(before, release);
    expected["updater.exe.old"] = Shown(oldUpdater);
    after = Files(App().Path());
    after.erase("client.ini");
    expected.erase("client.ini");
    EXPECT_EQ(after, expected) << "not exactly the release";
    EXPECT_EQ(WorkingNamesLeft(), std::vector<std::string>{});
    EXPECT_EQ(m_server.Requests(), (std::vector<std::string>{"/server.ini", "/release.zip",
                                                             "/server.ini", "/release.zip"}));
}

}  // namespace
