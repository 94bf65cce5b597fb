// Releases that drop files, end to end: releases made by scripts/publish.sh (run on the host),
// each package and delta with its manifest, served from loopback to updater.exe with the real
// curl.exe and 7za.exe. What the installed release put there and the new one no longer carries
// goes, with the folders that only it filled; what the player made or changed stays, and so
// does everything no manifest lists. A rollback puts back every file it removed, byte for byte.
// Manifests that are no manifest drop the update; entries that point outside the rules are
// never acted on. A release may turn a folder into a file or a file into a folder, where what
// stands there is all the installed release's.
#include "platform/crypto.h"
#include "platform/handles.h"
#include "release/release_text.h"
#include "tests/support/files.h"
#include "tests/support/folder_link.h"
#include "tests/support/host_shell.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_manifest.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Files = std::map<std::string, std::string>;

// The releases: 2 changes app.dat; 3 drops readme.txt, the DLL bin\plugins\old.dll (its folder
// then empty), the whole folder retired\, the skin in extras\skins\ (both folders then empty)
// and custom.cfg, and changes app.dat again. maps\ is another folder that every release carries
// as it is.
Files Release(int version)
{
    Files files = {
        {"Tallowmere.exe", ReadTextFile(ProgramFolderOfTests() + "Tallowmere.exe")},
        {"app.dat", "release " + std::to_string(version) + " data"},
        {"bin\\engine.dll", "engine"},
        {"maps\\forest.map", "the forest"},
        {"maps\\town.map", "the town"},
    };
    if (version < 3) {
        files["readme.txt"] = "read me";
        files["custom.cfg"] = "settings as shipped";
        files["bin\\plugins\\old.dll"] = "an old plugin";
        files["retired\\a.txt"] = "retired a";
        files["retired\\deep\\b.txt"] = "retired b";
        files["extras\\skins\\red.skin"] = "a red skin";
    }
    return files;
}

// The program's files: without what every run writes (the records of the installed files among
// them), client.ini (whose version is checked on its own) and the manifest (checked on its own).
Files ProgramFiles(const CShippedFolder& app)
{
    Files files = TreeFiles(app.Path());
    for (const char* written : {"server.ini", "updater.log", "Tallowmere.log", "client.ini",
                                "updater.manifest", "updater.files", "updater.exe", "curl.exe",
                                "7za.exe"})
        files.erase(written);
    return Shown(files);
}

std::string Sha256Hex(const std::string& bytes)
{
    const std::optional<platform::Sha256Digest> digest = platform::Sha256Of(bytes);
    return digest ? LowerHex(*digest) : std::string();
}

class RemovalTest : public testing::Test {
protected:
    // server.ini for `package`, written to `name` in the test's folder, as release `version`
    // signed by the fixtures' key with sign-package.sh, its package at `url`.
    std::string SignedByFixture(int version, const std::string& package, const std::string& name,
                                const std::string& url)
    {
        const std::string path = m_temp / name;
        WriteTextFile(path, package);
        const std::string script = UnixPath(TestDataFolder() + "..\\..\\scripts\\sign-package.sh");
        const std::string lines = m_temp / (name + ".lines");
        EXPECT_EQ(RunHostShell("bash '" + script + "' '" +
                                   UnixPath(TestDataFolder() + "release-key.pem") + "' '" +
                                   UnixPath(path) + "' " + std::to_string(version) + " >'" +
                                   UnixPath(lines) + "' 2>&1",
                               300000),
                  0)
            << ReadTextFile(lines);
        std::string ini = "[upgrade]\r\n";
        for (const std::string& line : ReadLines(lines))
            ini += line + "\r\n";
        return ini + "url=" + url + "\r\n";
    }

    // Publishes releases 1, 2 (a delta from 1) and 3 (a delta from 2) with publish.sh, signed,
    // into out-<version>.
    void PublishAll()
    {
        for (int version = 1; version <= 3; ++version) {
            const std::string folder = m_temp / ("release-" + std::to_string(version));
            WriteFiles(folder, Release(version));
            std::string options;
            if (version > 1)
                options = " --from " + std::to_string(version - 1) + "='" +
                          UnixPath(m_temp / ("release-" + std::to_string(version - 1))) + "'";
            Publish(version, folder, options);
        }
    }

    void Publish(int version, const std::string& folder, const std::string& options)
    {
        const std::string script = UnixPath(TestDataFolder() + "..\\..\\scripts\\publish.sh");
        const std::string out = m_temp / ("out-" + std::to_string(version));
        const std::string said = m_temp / ("publish-" + std::to_string(version) + ".txt");
        const std::string command =
            "bash '" + script + "' '" + UnixPath(folder) + "' " + std::to_string(version) +
            " '" + m_server.Url("/r" + std::to_string(version)) + "' '" + UnixPath(out) +
            "' --key '" + UnixPath(TestDataFolder() + "release-key.pem") + "'" + options +
            " >'" + UnixPath(said) + "' 2>&1";
        ASSERT_EQ(RunHostShell(command, 300000), 0) << ReadTextFile(said);
        m_said[version] = ReadTextFile(said);
    }

    // Serves release `version` as publish.sh wrote it; without `files`, its server.ini offers
    // only the package and the delta.
    void Serve(int version, bool files = false)
    {
        const std::string out = m_temp / ("out-" + std::to_string(version));
        const std::string path = "/r" + std::to_string(version);
        std::string serverIni = ReadTextFile(out + "\\server.ini");
        const std::string::size_type start = serverIni.find("[files]\r\n");
        EXPECT_NE(start, std::string::npos) << serverIni;
        if (!files && start != std::string::npos)
            serverIni.erase(start, serverIni.find("\r\n[", start) + 2 - start);
        m_server.Serve("/server.ini", serverIni);
        for (const auto& [file, content] : TreeFiles(out)) {
            std::string name = file;
            std::replace(name.begin(), name.end(), '\\', '/');
            if (name != "server.ini")
                m_server.Serve(path + "/" + name, content);
        }
    }

    // A program folder that holds only what a user ships (version 0, the key, a log); the first
    // update installs release 1 whole, with its manifest.
    CShippedFolder& Lay(const std::string& name)
    {
        m_apps.emplace_back(std::make_unique<CShippedFolder>(m_temp / name));
        CShippedFolder& app = *m_apps.back();
        app.WriteClientIni(m_server.Url("/server.ini"), 0);
        const std::string ini = app / "client.ini";
        EXPECT_TRUE(::WritePrivateProfileStringA("upgrade", "pubkey", FixtureKeyHex().c_str(),
                                                 ini.c_str()));
        EXPECT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1", ini.c_str()));
        return app;
    }

    // Runs the updater, which must start the application and end with `version`.
    void RunTo(CShippedFolder& app, int version)
    {
        const size_t starts = app.ApplicationStarts().size();
        const UpdaterRun run = app.Run();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(app.ApplicationStarts().size(), starts + 1);
        EXPECT_EQ(app.ClientVersion(), version) << ReadTextFile(app / "updater.log");
    }

    CTestFolder m_temp;
    CHttpServer m_server;
    std::map<int, std::string> m_said;
    std::vector<std::unique_ptr<CShippedFolder>> m_apps;
};

// Release 3 drops a file, a DLL in a subfolder and a whole folder: after the update to 3 they
// are gone, with the folders they alone filled (a folder and the one inside it), whether the
// player came from 2 by the delta, from 1 by the full package or from 2 by the release's files;
// the player's save in the dropped folder, the files the player changed (one to another length,
// one to the same) and the files of another folder stay. The installed manifest is release 3's.
TEST_F(RemovalTest, WhatAReleaseDropsGoesAndThePlayersFilesStay)
{
    PublishAll();
    EXPECT_NE(m_said[3].find("release 3 no longer carries 6 files of release 2"), std::string::npos)
        << m_said[3];
    CShippedFolder& byDelta = Lay("ByDelta");
    CShippedFolder& byPackage = Lay("ByPackage");
    CShippedFolder& byFiles = Lay("ByFiles");
    Serve(1);
    RunTo(byDelta, 1);
    RunTo(byPackage, 1);
    EXPECT_EQ(ProgramFiles(byDelta), Shown(Release(1)));
    Serve(1, true);
    RunTo(byFiles, 1);
    Serve(2);
    RunTo(byDelta, 2);
    Serve(2, true);
    RunTo(byFiles, 2);
    for (CShippedFolder* app : {&byDelta, &byPackage, &byFiles}) {
        WriteTextFile(*app / "retired\\save.dat", "the player's save in a dropped folder");
        WriteTextFile(*app / "custom.cfg", "settings the player changed");
        WriteTextFile(*app / "readme.txt", "READ ME");
    }
    Serve(3);
    RunTo(byDelta, 3);
    RunTo(byPackage, 3);
    Serve(3, true);
    RunTo(byFiles, 3);

    Files expected = Shown(Release(3));
    expected["retired\\save.dat"] = "the player's save in a dropped folder";
    expected["custom.cfg"] = "settings the player changed";
    expected["readme.txt"] = "READ ME";
    ASSERT_EQ(expected["readme.txt"].size(), Release(2)["readme.txt"].size());
    for (CShippedFolder* app : {&byDelta, &byPackage, &byFiles}) {
        SCOPED_TRACE(app == &byDelta     ? "from 2 by the delta"
                     : app == &byPackage ? "from 1 by the full package"
                                         : "from 2 by the release's files");
        EXPECT_EQ(ProgramFiles(*app), expected);
        EXPECT_FALSE(FolderExists(*app / "bin\\plugins")) << "a folder left empty stays";
        EXPECT_FALSE(FolderExists(*app / "retired\\deep")) << "a folder left empty stays";
        EXPECT_FALSE(FolderExists(*app / "extras")) << "a folder left empty stays";
        EXPECT_TRUE(FolderExists(*app / "retired"));
        EXPECT_EQ(ReadTextFile(*app / "updater.manifest"), ManifestOf(Release(3)));
        const std::string log = ReadTextFile(*app / "updater.log");
        EXPECT_NE(log.find("custom.cfg is kept: its bytes are not those"), std::string::npos) << log;
        EXPECT_NE(log.find("readme.txt is kept: its bytes are not those"), std::string::npos) << log;
    }
    const std::vector<std::string> requests = m_server.Requests();
    EXPECT_NE(std::find(requests.begin(), requests.end(), "/r3/release-3-from-2.zip"),
              requests.end());
    EXPECT_NE(ReadTextFile(byFiles / "updater.log")
                  .find("install: done, version 3 recorded, from the release's files"),
              std::string::npos);
}

// A file that release 3 replaces is held open when the update runs, so that the installation
// fails there, after the files that release 3 drops were removed: all of it is rolled back,
// every removed file back byte for byte, every emptied folder back, release 2 whole with its
// manifest. With the file free, the next run removes them all. A held file that release 3
// drops is a file in use as well: held so that it cannot be read, nothing is moved; held by a
// reader that lets others read it, it cannot be moved, and what was removed before it is put
// back. Either way the next run removes it.
TEST_F(RemovalTest, ARollbackPutsBackWhatWasRemoved)
{
    PublishAll();
    CShippedFolder& app = Lay("App");
    Serve(1);
    RunTo(app, 1);
    Serve(2);
    RunTo(app, 2);
    const Files atTwo = ProgramFiles(app);
    const std::string manifestTwo = ReadTextFile(app / "updater.manifest");
    Serve(3);
    struct Held {
        const char* path;
        DWORD share;  // what the holder lets others do with it
        const char* logSays;
    };
    const Held helds[] = {
        {"app.dat", 0, "install: the file app.dat cannot be kept in the backup (in use)"},
        {"retired\\deep\\b.txt", 0, "which the release drops, cannot be read (in use)"},
        {"retired\\deep\\b.txt", FILE_SHARE_READ,
         "install: the file retired\\deep\\b.txt cannot be removed (in use)"},
    };
    for (const Held& held : helds) {
        SCOPED_TRACE(std::string(held.path) + (held.share != 0 ? ", read by another" : ""));
        const size_t starts = app.ApplicationStarts().size();
        const size_t logBefore = ReadTextFile(app / "updater.log").size();
        UpdaterRun run;
        {
            platform::CUniqueFileHandle hold(::CreateFileW(WidePath(app / held.path).c_str(),
                                                           GENERIC_READ, held.share, nullptr,
                                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                           nullptr));
            ASSERT_TRUE(hold);
            run = app.Run();
        }
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(app.ApplicationStarts().size(), starts) << "a file in use starts nothing";
        EXPECT_EQ(app.ClientVersion(), 2);
        Files now = ProgramFiles(app);
        for (auto it = now.begin(); it != now.end();)
            it = it->first.rfind("Temp\\", 0) == 0 ? now.erase(it) : std::next(it);
        EXPECT_EQ(now, atTwo) << ReadTextFile(app / "updater.log");
        EXPECT_TRUE(FolderExists(app / "bin\\plugins"));
        EXPECT_TRUE(FolderExists(app / "retired\\deep"));
        EXPECT_TRUE(FolderExists(app / "extras\\skins"));
        EXPECT_EQ(ReadTextFile(app / "updater.manifest"), manifestTwo);
        EXPECT_FALSE(FileExists(app / "updater.backup.journal"));
        const std::string log = ReadTextFile(app / "updater.log").substr(logBefore);
        EXPECT_NE(log.find(held.logSays), std::string::npos) << log;
    }

    RunTo(app, 3);
    EXPECT_EQ(ProgramFiles(app), Shown(Release(3)));
}

// The first time: a program folder without an installed manifest (a release before manifests,
// or one installed by hand) removes nothing and takes the new manifest; a package without a
// manifest (an older publisher) removes nothing but the installed manifest, which no longer
// describes the folder.
TEST_F(RemovalTest, WithoutOneOfTheManifestsNothingIsRemoved)
{
    PublishAll();
    CShippedFolder& handmade = Lay("Handmade");
    WriteFiles(handmade.Path(), Release(2));
    ::WritePrivateProfileStringA("upgrade", "ver", "2", (handmade / "client.ini").c_str());
    Serve(3);
    RunTo(handmade, 3);
    Files expected = Shown(Release(2));
    expected["app.dat"] = "release 3 data";
    EXPECT_EQ(ProgramFiles(handmade), expected);
    EXPECT_EQ(ReadTextFile(handmade / "updater.manifest"), ManifestOf(Release(3)));

    // Release 4 by another publisher's script: no manifest in its package.
    const std::vector<ZipEntry> four = {{"app.dat", "release 4 data"}};
    const std::string package = MakeZip(four);
    m_server.Serve("/r4.zip", package);
    m_server.Serve("/server.ini", SignedByFixture(4, package, "r4.zip", m_server.Url("/r4.zip")));
    RunTo(handmade, 4);
    expected["app.dat"] = "release 4 data";
    EXPECT_EQ(ProgramFiles(handmade), expected);
    EXPECT_FALSE(FileExists(handmade / "updater.manifest"));
}

// Manifests that point outside the rules, in the program folder's (installed) one and in the
// package's (new) one, signed and unsigned. No file outside the program folder, none behind a
// link, none of the updater's own is ever removed, nor one that the new manifest lists in another
// case; an installed manifest that is no manifest removes nothing (the update goes on); a
// package whose manifest is no manifest is dropped, with the application started.
TEST_F(RemovalTest, HostileManifestsRemoveNothingOutsideTheRules)
{
    const std::string head = "updater.exe release manifest, format 1\n";
    // A manifest line for `name` with the bytes of `path`, which are what is there.
    const auto lineFor = [](const std::string& name, const std::string& path) {
        const std::string content = ReadTextFile(path);
        return std::to_string(content.size()) + " " + Sha256Hex(content) + " " + name + "\n";
    };
    struct Case {
        const char* name;
        // Besides app.dat and gone.txt, the installed manifest lists these (names below the
        // program folder, each with the bytes that are there), then these raw lines.
        std::vector<std::string> installedNames;
        std::string installedLines;
        // The package's manifest lists app.dat, then these raw lines; or it is exactly
        // `carriedWhole` when that is set.
        std::string carriedLines;
        std::string carriedWhole;
        bool installs;
        bool goneRemoved;  // gone.txt, which the installed release put there and 2 drops
    };
    const std::string emptyDigest = Sha256Hex("");
    const Case cases[] = {
        {"well-formed, for comparison", {}, "", "", "", true, true},
        {"installed: a path out of the folder", {"..\\outside.txt"}, "", "", "", true, false},
        {"installed: a drive", {}, "0 " + emptyDigest + " C:\\x.txt\n", "", "", true, false},
        {"installed: a device", {}, "0 " + emptyDigest + " NUL\n", "", "", true, false},
        {"installed: the updater's own files", {"updater.exe", "curl.exe", "client.ini"}, "",
         "", "", true, true},
        {"installed: a file behind a link", {"saves\\kept.dat"}, "", "", "", true, true},
        {"installed: a file twice", {"gone.txt"}, "", "", "", true, false},
        // A delta that only changes a name's case does not carry the file: the name is the
        // same file's, in any case.
        {"package: gone.txt in another case, not carried", {}, "",
         "9 " + Sha256Hex("only in 1") + " GONE.TXT\n", "", true, false},
        {"package: a path out of the folder", {}, "", "0 " + emptyDigest + " ..\\outside.txt\n",
         "", false, false},
        {"package: a device", {}, "", "0 " + emptyDigest + " bin\\com1.dll\n", "", false, false},
        {"package: a file twice", {}, "", "0 " + emptyDigest + " APP.DAT\n", "", false, false},
        {"package: a line of 1 MB", {}, "",
         "0 " + emptyDigest + " " + std::string(1 << 20, 'a') + "\n", "", false, false},
        {"package: not a manifest", {}, "", "", "Tallowmere 2.0\n", false, false},
    };
    for (const bool withKey : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withKey ? ", signed" : ", unsigned"));
            CTestFolder folder;
            WriteTextFile(folder / "outside.txt", "a file beside the program folder");
            MakeFolders(folder / "elsewhere");
            WriteTextFile(folder / "elsewhere\\kept.dat", "behind a link");
            CShippedFolder app(folder / "App");
            CFolderLink link(app / "saves", folder / "elsewhere");
            WriteFiles(app.Path(), {{"app.dat", "release 1 data"}, {"gone.txt", "only in 1"}});
            app.WriteClientIni(m_server.Url("/server.ini"), 1);
            const std::string ini = app / "client.ini";
            ::WritePrivateProfileStringA("upgrade", "log", "1", ini.c_str());
            if (withKey)
                ::WritePrivateProfileStringA("upgrade", "pubkey", kTestPublicKeyHex, ini.c_str());
            std::string installed = head + lineFor("app.dat", app / "app.dat") +
                                    lineFor("gone.txt", app / "gone.txt");
            for (const std::string& name : c.installedNames)
                installed += lineFor(name, app / name);
            installed += c.installedLines;
            WriteTextFile(app / "updater.manifest", installed);
            const Files before = TreeFiles(folder.Path());

            const std::string carried =
                !c.carriedWhole.empty()
                    ? c.carriedWhole
                    : head + "14 " + Sha256Hex("release 2 data") + " app.dat\n" + c.carriedLines;
            const std::string package =
                MakeZip({{"app.dat", "release 2 data"}, {"updater.manifest", carried}});
            m_server.Serve("/r2.zip", package);
            m_server.Serve("/server.ini",
                           withKey ? SignedServerIni(SignRelease(2, package), m_server.Url("/r2.zip"))
                                   : CShippedFolder::ServerIni(2, m_server.Url("/r2.zip")));

            RunTo(app, c.installs ? 2 : 1);
            const std::string log = ReadTextFile(app / "updater.log");
            // Nothing changed but app.dat and the manifest, and gone.txt where it went.
            Files expected = before;
            if (c.installs) {
                expected["App\\app.dat"] = "release 2 data";
                expected["App\\updater.manifest"] = carried;
            }
            if (c.goneRemoved)
                expected.erase("App\\gone.txt");
            Files after = TreeFiles(folder.Path());
            for (const char* written : {"App\\server.ini", "App\\updater.log",
                                        "App\\Tallowmere.log", "App\\client.ini",
                                        "App\\updater.files"}) {
                after.erase(written);
                expected.erase(written);
            }
            EXPECT_EQ(after, expected) << log;
            EXPECT_FALSE(FolderExists(app / "Temp"));
            if (!c.installs)
                EXPECT_NE(log.find("is not one"), std::string::npos) << log;
            EXPECT_TRUE(link.IsMade());
        }
    }
}

// A program folder laid out as release `files` installed it, with its manifest, beside the
// player's notes; signed releases only, logging.
void LayInstalled(CShippedFolder& app, const Files& files, const std::string& serverIni)
{
    WriteFiles(app.Path(), files);
    WriteTextFile(app / "notes.txt", "the player's notes");
    WriteTextFile(app / "updater.manifest", ManifestOf(files));
    app.WriteClientIni(serverIni, 1);
    const std::string ini = app / "client.ini";
    ::WritePrivateProfileStringA("upgrade", "log", "1", ini.c_str());
    ::WritePrivateProfileStringA("upgrade", "pubkey", kTestPublicKeyHex, ini.c_str());
}

// The signed package of release `files` (with its manifest, and the folders `folders`), served
// at /r<version>.zip with its server.ini.
void ServeShaped(CHttpServer& server, int version, const Files& files,
                 const std::vector<std::string>& folders)
{
    std::vector<ZipEntry> entries;
    for (const std::string& folder : folders)
        entries.push_back({folder + "/", ""});
    for (const auto& [name, content] : files) {
        std::string entry = name;
        std::replace(entry.begin(), entry.end(), '\\', '/');
        entries.push_back({entry, content});
    }
    entries.push_back({"updater.manifest", ManifestOf(files)});
    const std::string package = MakeZip(entries);
    const std::string path = "/r" + std::to_string(version) + ".zip";
    server.Serve(path, package);
    server.Serve("/server.ini", SignedServerIni(SignRelease(version, package), server.Url(path)));
}

// Release 1 of the shape changes: a folder data\ (a file, a file a folder deeper, and an empty
// folder) and a file maps; release 2 has a file data and a folder maps\ in their places; release
// 3 turns both back. zzz.pak comes last in every one.
const Files kShapes1 = {
    {"app.dat", "release 1 data"},
    {"data\\a.txt", "a of release 1"},
    {"data\\deep\\b.txt", "b of release 1"},
    {"maps", "the maps of release 1, one file"},
    {"zzz.pak", "last file of release 1"},
};
const std::vector<std::string> kShapes1Folders = {"data", "data/deep", "data/empty"};
const Files kShapes2 = {
    {"app.dat", "release 2 data"},
    {"data", "the data of release 2, one file"},
    {"maps\\forest.map", "the forest of release 2"},
    {"maps\\towns\\town.map", "the town of release 2"},
    {"zzz.pak", "last file of release 2"},
};
const std::vector<std::string> kShapes2Folders = {"maps", "maps/towns"};
const Files kShapes3 = {
    {"app.dat", "release 3 data"},
    {"data\\c.txt", "c of release 3"},
    {"maps", "the maps of release 3, one file again"},
    {"zzz.pak", "last file of release 3"},
};

// The files and the folders of the program folder, but what every run writes.
std::pair<Files, std::vector<std::string>> TreeOf(const CShippedFolder& app)
{
    Files files = TreeFiles(app.Path());
    for (const char* written :
         {"server.ini", "updater.log", "Tallowmere.log", "client.ini", "updater.files"})
        files.erase(written);
    return {Shown(files), FoldersBelow(app.Path())};
}

// Release 2 turns release 1's folder data\ into a file and its file maps into a folder. With
// zzz.pak held, the installation fails after both changes were made, and all of it is rolled
// back: data\ again a folder with its files and its empty folder, maps a file, byte for byte,
// the manifest release 1's. With the file free, release 2 installs exactly; release 3 then
// turns both back.
TEST_F(RemovalTest, AFolderBecomesAFileAndAFileAFolder)
{
    CShippedFolder app(m_temp / "App");
    LayInstalled(app, kShapes1, m_server.Url("/server.ini"));
    MakeFolders(app / "data\\empty");
    const auto atOne = TreeOf(app);
    ServeShaped(m_server, 2, kShapes2, kShapes2Folders);
    {
        platform::CUniqueFileHandle hold(::CreateFileW(WidePath(app / "zzz.pak").c_str(),
                                                       GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(hold);
        const UpdaterRun held = app.Run();
        EXPECT_TRUE(held.finished);
    }
    EXPECT_TRUE(app.ApplicationStarts().empty()) << "a file in use starts nothing";
    EXPECT_EQ(app.ClientVersion(), 1);
    const std::string log = ReadTextFile(app / "updater.log");
    EXPECT_NE(log.find("zzz.pak cannot be kept in the backup (in use); all of it rolled back"),
              std::string::npos)
        << log;
    auto now = TreeOf(app);
    for (auto it = now.first.begin(); it != now.first.end();)
        it = it->first.rfind("Temp\\", 0) == 0 ? now.first.erase(it) : std::next(it);
    std::erase_if(now.second, [](const std::string& f) { return f.rfind("Temp", 0) == 0; });
    EXPECT_EQ(now, atOne) << "not rolled back to release 1 exactly\n" << log;
    EXPECT_FALSE(FileExists(app / "updater.backup.journal"));
    EXPECT_FALSE(FolderExists(app / "updater.backup"));

    // The program folder of `release`: its files and manifest, beside the program's own and
    // the player's notes.
    const auto at = [&](const Files& release) {
        Files files = atOne.first;
        for (const auto& [name, content] : kShapes1)
            files.erase(name);
        for (const auto& [name, content] : Shown(release))
            files[name] = content;
        files["updater.manifest"] = Shown(ManifestOf(release));
        return files;
    };
    RunTo(app, 2);
    EXPECT_EQ(TreeOf(app),
              std::make_pair(at(kShapes2), std::vector<std::string>{"maps", "maps\\towns"}))
        << ReadTextFile(app / "updater.log");

    ServeShaped(m_server, 3, kShapes3, {"data"});
    RunTo(app, 3);
    EXPECT_EQ(TreeOf(app), std::make_pair(at(kShapes3), std::vector<std::string>{"data"}))
        << ReadTextFile(app / "updater.log");
}

// What no release put in the folder that becomes a file (the player's save, a file the player
// changed, a link), and a file that becomes a folder but was changed since, keeps release 2
// out, as a file in use would: nothing moves, the log names what stays, the application starts.
// Once the player takes it away (or there is nothing to keep: the folder as release 1 left it),
// release 2 installs.
TEST_F(RemovalTest, WhatNoReleasePutThereKeepsAShapeChangeOut)
{
    struct Case {
        const char* name;
        std::function<void(const CShippedFolder&)> make;  // what the player did
        std::function<void(const CShippedFolder&)> undo;  // and how it is taken away
        std::string logged;
    };
    const auto write = [](const char* name, const char* content) {
        return [=](const CShippedFolder& app) { WriteTextFile(app / name, content); };
    };
    const auto remove = [](const char* name) {
        return [=](const CShippedFolder& app) { ::DeleteFileW(WidePath(app / name).c_str()); };
    };
    std::unique_ptr<CFolderLink> link;
    const Case cases[] = {
        {"the player's save in the folder", write("data\\deep\\save.dat", "the player's save"),
         remove("data\\deep\\save.dat"),
         "dropped: the release's file data cannot take the place of the folder data, which holds "
         "data\\deep\\save.dat that no release put there; nothing installed"},
        {"a file of the folder that the player changed", write("data\\a.txt", "a, changed"),
         write("data\\a.txt", "a of release 1"),
         "dropped: the release's file data cannot take the place of the folder data, which holds "
         "data\\a.txt, changed since the installed release put it there; nothing installed"},
        {"a file that becomes a folder, changed", write("maps", "the maps, changed"),
         write("maps", "the maps of release 1, one file"),
         "dropped: the release's folder maps cannot take the place of the file maps, which "
         "changed since the installed release put it there; nothing installed"},
        {"a link in the folder",
         [&](const CShippedFolder& app) {
             MakeFolders(m_temp / "elsewhere");
             link = std::make_unique<CFolderLink>(app / "data\\linked", m_temp / "elsewhere");
             ASSERT_TRUE(link->IsMade()) << link->How();
         },
         [&](const CShippedFolder&) { link.reset(); },
         "dropped: the release's file data cannot take the place of the folder data, which holds "
         "the link data\\linked; nothing installed"},
    };
    ServeShaped(m_server, 2, kShapes2, kShapes2Folders);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        CShippedFolder app(folder / "App");
        LayInstalled(app, kShapes1, m_server.Url("/server.ini"));
        c.make(app);
        const auto before = TreeOf(app);
        for (int run = 0; run < 2; ++run) {
            RunTo(app, 1);
            EXPECT_EQ(TreeOf(app), before) << "the program folder changed";
            const std::string log = ReadTextFile(app / "updater.log");
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
            EXPECT_EQ(log.find("rolled back"), std::string::npos) << "something moved:\n" << log;
        }
        c.undo(app);
        RunTo(app, 2);
        EXPECT_EQ(ReadTextFile(app / "data"), "the data of release 2, one file");
        EXPECT_EQ(ReadTextFile(app / "maps\\forest.map"), "the forest of release 2");
        EXPECT_EQ(ReadTextFile(app / "notes.txt"), "the player's notes");
        EXPECT_FALSE(FolderExists(app / "Temp"));
    }
}

}  // namespace
