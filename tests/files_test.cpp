// Updates from any release, by the release's files: releases 1 to 6 made by scripts/publish.sh
// (run on the host) into one folder, whose objects (each file once under its digest) accumulate
// as a publisher's do, served from loopback to updater.exe with the real curl.exe and 7za.exe. A
// player 1, 2 or 5 releases behind downloads the manifest and the objects of exactly the files
// that differ, signed and unsigned, and ends with release 6 byte for byte; what the folder lost
// since is mended with it; a fault of the files (no objects, a manifest that is not the signed one
// or not one, a statement signed by another key, an object that is not the listed file or no
// archive, so much to fetch that the package is lighter) ends in the full package in the same
// run; the records of the installation spare the reads of the next; and a repair that
// client.ini asks for mends missing and damaged files, and nothing of the player's.
#include "fetch/download.h"
#include "install/file_records.h"
#include "install/file_records_text.h"
#include "platform/crypto.h"
#include "platform/file_io.h"
#include "release/release_text.h"
#include "tests/support/files.h"
#include "tests/support/host_shell.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/small_volume.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// Release files by relative Windows path, with their content.
using Files = std::map<std::string, std::string>;

std::string Sha256Hex(const std::string& bytes)
{
    const std::optional<platform::Sha256Digest> digest = platform::Sha256Of(bytes);
    return digest ? LowerHex(*digest) : std::string();
}

// The files below `root` with their content, without what every run writes.
Files FilesBelow(const std::string& root)
{
    Files files = TreeFiles(root);
    for (const char* written : {"server.ini", "updater.log", "Tallowmere.log", "updater.files",
                                "updater.manifest"})
        files.erase(written);
    return files;
}

// `text` with `from` replaced by `to`, which must be there.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::string::size_type at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The [name] section of an INI text, its header line included, up to the next section.
std::string Section(const std::string& ini, const std::string& name)
{
    const std::string header = "[" + name + "]\r\n";
    const std::string::size_type start = ini.find(header);
    if (start == std::string::npos)
        return "";
    const std::string::size_type end = ini.find("\r\n[", start);
    return ini.substr(start, end == std::string::npos ? std::string::npos : end + 2 - start);
}

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

class FilesTest : public testing::Test {
protected:
    // Release `version` (1 to 6), as a publisher's release folder holds it: the tests'
    // application, the same in every release; a large file and a readme that no release
    // changes, and two paths of the same bytes; a file that each release changes, one that every
    // other release changes, one level that each release adds; and client.ini, which keeps the
    // log on and, signed, the key.
    Files Release(int version, bool sign) const
    {
        Files files = {
            {"Tallowmere.exe", ReadTextFile(ProgramFolderOfTests() + "Tallowmere.exe")},
            {"readme.txt", "read me"},
            {"data\\big.pak", std::string(2 * 1024 * 1024, 'p')},
            {"data\\same-a.txt", "the same bytes at two paths"},
            {"docs\\same-b.txt", "the same bytes at two paths"},
            {"app.dat", "release " + std::to_string(version) + " data"},
            {"docs\\manual.txt", "the manual, edition " + std::to_string((version + 1) / 2)},
            {"client.ini", "[air]\r\nurl=" + m_server.Url("/server.ini") + "\r\n[upgrade]\r\nlog=1\r\n" +
                               (sign ? "pubkey=" + FixtureKeyHex() + "\r\n" : std::string())},
        };
        for (int level = 1; level <= version; ++level)
            files["levels\\level" + std::to_string(level) + ".map"] =
                "level " + std::to_string(level) + ", new in release " + std::to_string(level);
        return files;
    }

    // Releases 1 to 6 published one after the other into one folder, signed with the fixture
    // key or not: what the server holds then, by name (objects/<sha256>.zip among them).
    const Files& Published(bool sign)
    {
        Files& published = m_published[sign ? 1 : 0];
        if (!published.empty())
            return published;
        const std::string root = m_temp / (sign ? "signed" : "unsigned");
        const std::string script = UnixPath(TestDataFolder() + "..\\..\\scripts\\publish.sh");
        const std::string out = root + "\\out";
        for (int version = 1; version <= 6; ++version) {
            const std::string folder = root + "\\release-" + std::to_string(version);
            WriteFiles(folder, Release(version, sign));
            std::string command = "bash '" + script + "' '" + UnixPath(folder) + "' " +
                                  std::to_string(version) + " '" + m_server.Url("/pkg") + "' '" +
                                  UnixPath(out) + "'";
            if (sign)
                command += " --key '" + UnixPath(TestDataFolder() + "release-key.pem") + "'";
            command += " >'" + UnixPath(root + "\\publish.txt") + "' 2>&1";
            EXPECT_EQ(RunHostShell(command, 300000), 0) << ReadTextFile(root + "\\publish.txt");
            m_serverIni[sign ? 1 : 0][version] = ReadTextFile(out + "\\server.ini");
        }
        published = TreeFiles(out);
        EXPECT_FALSE(published["release-6.manifest"].empty());
        EXPECT_TRUE(Has(published["server.ini"], "[files]\r\nver=6\r\nurl=" +
                                                     m_server.Url("/pkg/release-6.manifest")))
            << published["server.ini"];
        return published;
    }

    // Serves what was published under /pkg/ and its server.ini (or `serverIni`).
    void Serve(const Files& published, const std::string& serverIni = "")
    {
        for (const auto& [name, content] : published) {
            std::string path = "/pkg/" + name;
            std::replace(path.begin(), path.end(), '\\', '/');
            m_server.Serve(path, content);
        }
        m_server.Serve("/server.ini", serverIni.empty() ? published.at("server.ini") : serverIni);
    }

    // A program folder `name` holding release `version` as its installation left it (its
    // files and its manifest; no records), logging each run, with the key when signed.
    CShippedFolder LayClient(const std::string& name, int version, bool sign)
    {
        CShippedFolder app(m_temp / name);
        WriteFiles(app.Path(), Release(version, sign));
        WriteTextFile(app / "updater.manifest",
                      Published(sign).at("release-" + std::to_string(version) + ".manifest"));
        const std::string clientIni = app / "client.ini";
        EXPECT_TRUE(::WritePrivateProfileStringA("upgrade", "ver", std::to_string(version).c_str(),
                                                 clientIni.c_str()));
        return app;
    }

    // Runs the updater in `app`; what it asked the server for, the objects by name alone.
    std::vector<std::string> RunAndListRequests(const CShippedFolder& app)
    {
        const size_t before = m_server.Requests().size();
        const size_t starts = app.ApplicationStarts().size();
        const UpdaterRun run = app.Run();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(app.ApplicationStarts().size(), starts + 1);
        const std::vector<std::string> requests = m_server.Requests();
        return std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(before),
                                        requests.end());
    }

    // The objects that a player at `base` needs for release 6: those of the files whose bytes
    // release `base` does not hold at the same path, and of client.ini, which the installation
    // writes into; each by its request.
    std::set<std::string> ObjectsFor(int base, bool sign) const
    {
        const Files from = Release(base, sign);
        std::set<std::string> objects;
        for (const auto& [name, content] : Release(6, sign)) {
            const auto held = from.find(name);
            if (name == "client.ini" || held == from.end() || held->second != content)
                objects.insert("/pkg/objects/" + Sha256Hex(content) + ".zip");
        }
        return objects;
    }

    // What differs between release 6's files and those in `app`, besides client.ini's content,
    // and what a run left that it should not have.
    void ExpectReleaseSixIn(const CShippedFolder& app, bool sign) const
    {
        const Files installed = FilesBelow(app.Path());
        for (const auto& [name, content] : Release(6, sign)) {
            const auto found = installed.find(name);
            if (found == installed.end())
                ADD_FAILURE() << name << " is missing";
            else if (name != "client.ini" && found->second != content)
                ADD_FAILURE() << name << " holds other bytes (" << found->second.size()
                              << " instead of " << content.size() << ")";
        }
        EXPECT_EQ(app.ClientVersion(), 6);
        EXPECT_EQ(ReadTextFile(app / "updater.manifest"),
                  m_published[sign ? 1 : 0].at("release-6.manifest"));
        for (const char* leftover : {"Temp", "updater.download.zip", "updater.download.objects",
                                     "updater.backup", "updater.backup.journal"}) {
            EXPECT_FALSE(FileExists(app / leftover) || FolderExists(app / leftover))
                << leftover << " remains";
        }
    }

    CTestFolder m_temp;
    CHttpServer m_server;
    Files m_published[2];
    // server.ini as publish.sh wrote it for each release.
    std::map<int, std::string> m_serverIni[2];
};

// Players 1, 2 and 5 releases behind take release 6 from its files: the manifest and the
// objects of exactly the files that differ, each object whole and once, and they end with
// exactly the files that the full package gives.
TEST_F(FilesTest, APlayerAnyReleasesBehindDownloadsOnlyWhatDiffers)
{
    for (const bool sign : {false, true}) {
        const Files& published = Published(sign);
        ASSERT_FALSE(HasFailure());
        Serve(published);
        for (const int behind : {1, 2, 5}) {
            SCOPED_TRACE(std::string(sign ? "signed, " : "unsigned, ") + std::to_string(behind) +
                         " behind");
            const int base = 6 - behind;
            const CShippedFolder app =
                LayClient((sign ? "signed at " : "at ") + std::to_string(base), base, sign);
            const size_t served = m_server.Served().size();
            const std::vector<std::string> requests = RunAndListRequests(app);
            ASSERT_GE(requests.size(), 2u);
            EXPECT_EQ(requests[0], "/server.ini");
            EXPECT_EQ(requests[1], "/pkg/release-6.manifest");
            const std::set<std::string> objects(requests.begin() + 2, requests.end());
            EXPECT_EQ(objects.size(), requests.size() - 2) << "an object was asked for twice";
            EXPECT_EQ(objects, ObjectsFor(base, sign));
            // Each object whole, nothing else.
            const std::vector<CHttpServer::ServedRequest> answers = m_server.Served();
            for (size_t i = served + 2; i < answers.size(); ++i) {
                const std::string name = answers[i].target.substr(5);  // "/pkg/..."
                EXPECT_EQ(answers[i].bytesSent,
                          static_cast<long long>(published.at(
                              "objects\\" + name.substr(name.find('/') + 1)).size()))
                    << name;
            }
            ExpectReleaseSixIn(app, sign);
            const std::string log = ReadTextFile(app / "updater.log");
            EXPECT_TRUE(Has(log, "install: done, version 6 recorded, from the release's files (" +
                                     std::to_string(objects.size()) + " of 14 fetched)"))
                << log;
            EXPECT_EQ(Has(log, "signature: checked"), sign) << log;
            // The full package gives the same files.
            const CShippedFolder full = LayClient(
                (sign ? "signed full from " : "full from ") + std::to_string(base), base, sign);
            std::string serverIni = published.at("server.ini");
            serverIni = Replaced(serverIni, Section(serverIni, "files"), "");
            m_server.Serve("/server.ini", serverIni);
            EXPECT_EQ(RunAndListRequests(full).back(), "/pkg/release-6.zip");
            m_server.Serve("/server.ini", published.at("server.ini"));
            EXPECT_EQ(FilesBelow(app.Path()), FilesBelow(full.Path()));
        }
    }
}

// What the folder lost of the files that the release keeps is mended with the update, and the
// records the installation leaves spare the next update every read of a file that still looks
// as it did; a file changed behind their back is read again.
TEST_F(FilesTest, AnUpdateMendsWhatWasLostAndTheRecordsSpareTheReads)
{
    const Files& published = Published(true);
    ASSERT_FALSE(HasFailure());
    // Release 4 installed from 3 by its files, which leaves its records. Without them, the files
    // that release 4 keeps as release 3 had them are read.
    Serve(published, m_serverIni[1][4]);
    const CShippedFolder app = LayClient("at 3", 3, true);
    RunAndListRequests(app);
    ASSERT_EQ(app.ClientVersion(), 4);
    ASSERT_TRUE(FileExists(app / "updater.files"));
    size_t kept = 0;
    const Files three = Release(3, true);
    for (const auto& [name, content] : Release(4, true))
        kept += name != "client.ini" && three.count(name) != 0 && three.at(name) == content;
    EXPECT_TRUE(Has(ReadTextFile(app / "updater.log"),
                    "files: " + std::to_string(kept) + " of 12 held as listed (" +
                        std::to_string(kept) + " read)"))
        << ReadTextFile(app / "updater.log");

    // Lost since: a file that release 6 keeps as it is. Changed behind the records' back, with
    // its size: another, and the other path of its bytes lost: their one object is fetched once
    // for both.
    ASSERT_TRUE(::DeleteFileW(WidePath(app / "readme.txt").c_str()));
    WriteTextFile(app / "docs\\same-b.txt", "other bytes at the same size");
    WriteTextFile(app / "docs\\same-b.txt", std::string(27, 'x'));
    ASSERT_TRUE(::DeleteFileW(WidePath(app / "data\\same-a.txt").c_str()));
    Serve(published);
    const std::vector<std::string> requests = RunAndListRequests(app);
    ExpectReleaseSixIn(app, true);
    const std::string log = ReadTextFile(app / "updater.log");
    EXPECT_TRUE(Has(log, "files: readme.txt is missing or damaged; it is fetched again")) << log;
    EXPECT_TRUE(Has(log, "files: docs\\same-b.txt is missing or damaged; it is fetched again"))
        << log;
    EXPECT_TRUE(Has(log, "files: data\\same-a.txt is missing or damaged; it is fetched again"))
        << log;
    // Only the file whose record no longer holds is read.
    EXPECT_TRUE(Has(log, " held as listed (1 read), ")) << log;
    std::set<std::string> expected = ObjectsFor(4, true);
    expected.insert("/pkg/objects/" + Sha256Hex("read me") + ".zip");
    expected.insert("/pkg/objects/" + Sha256Hex("the same bytes at two paths") + ".zip");
    EXPECT_EQ(std::set<std::string>(requests.begin() + 2, requests.end()), expected);
}

// Whatever keeps the release's files from Temp, the same run installs the full package: nothing
// of the files stays, and the player ends at release 6.
TEST_F(FilesTest, AFaultOfTheFilesEndsInTheFullPackageInTheSameRun)
{
    struct Case {
        const char* name;
        bool sign;
        // Changes what is served, from what was published.
        std::function<void(CHttpServer& server, const Files& published)> serve;
        // server.ini as served, from the published one.
        std::function<std::string(const std::string& serverIni)> serverIni;
        const char* logSays;
        bool nothingHeld = false;
    };
    const auto asPublished = [](const std::string& serverIni) { return serverIni; };
    const auto nothing = [](CHttpServer&, const Files&) {};
    const std::string appObject = "/pkg/objects/" + Sha256Hex("release 6 data") + ".zip";
    const Case cases[] = {
        {"a server without objects", true,
         [&](CHttpServer& server, const Files&) {
             server.Serve(appObject, CHttpServer::Response{404, "no such file"});
         },
         asPublished, "files: passed over, the objects' download failed; the full package instead"},
        {"a server.ini without [files]", true, nothing,
         [](const std::string& serverIni) {
             return Replaced(serverIni, Section(serverIni, "files"), "");
         },
         nullptr},
        {"a manifest that is not the signed one", true,
         [](CHttpServer& server, const Files& published) {
             std::string manifest = published.at("release-6.manifest");
             manifest[manifest.size() / 2] ^= 0x01;
             server.Serve("/pkg/release-6.manifest", manifest);
         },
         asPublished, "files: passed over, the manifest is not the signed one"},
        {"unsigned, a manifest that is not one", false,
         [](CHttpServer& server, const Files& published) {
             server.Serve("/pkg/release-6.manifest",
                          Replaced(published.at("release-6.manifest"), " app.dat\n",
                                   " ..\\app.dat\n"));
         },
         asPublished, "files: passed over, the release's manifest is not one: line "},
        {"its statement signed by another key", true, nothing,
         [](const std::string& serverIni) {
             const std::string files = Section(serverIni, "files");
             const std::string url = files.substr(files.find("url=") + 4,
                                                  files.find("\r\n", files.find("url=")) -
                                                      files.find("url=") - 4);
             return Replaced(serverIni, files, SignedFilesSection(
                                                   SignManifestWith(NewTestKey(), 6, "other"), url));
         },
         "files: passed over, its signature does not verify under the key"},
        {"unsigned, made for another version", false, nothing,
         [](const std::string& serverIni) {
             return Replaced(serverIni, "[files]\r\nver=6\r\n", "[files]\r\nver=7\r\n");
         },
         "files: passed over, it is not made for version 6"},
        {"an object that is another file's", true,
         [&](CHttpServer& server, const Files& published) {
             server.Serve(appObject, published.at("objects\\" + Sha256Hex("read me") + ".zip"));
         },
         asPublished, "files: passed over, the object of app.dat is not the file the manifest lists"},
        {"an object whose bytes are not its digest's", false,
         [&](CHttpServer& server, const Files&) {
             server.Serve(appObject, MakeZip({{Sha256Hex("release 6 data"), "release 6 date"}}));
         },
         asPublished, "files: passed over, the object of app.dat is not the file the manifest lists"},
        {"an object that is no archive", false,
         [&](CHttpServer& server, const Files&) { server.Serve(appObject, "not an archive"); },
         asPublished, "files: passed over, the objects' extraction failed"},
        {"a folder that holds nothing of the release", true, nothing, asPublished,
         "files: passed over, so much differs that the full package weighs less", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Files& published = Published(c.sign);
        ASSERT_FALSE(HasFailure());
        Serve(published, c.serverIni(published.at("server.ini")));
        c.serve(m_server, published);
        const CShippedFolder app = LayClient(c.name, 5, c.sign);
        if (c.nothingHeld) {
            for (const auto& [name, content] : Release(5, c.sign)) {
                if (name != "client.ini" && name != "Tallowmere.exe") {
                    EXPECT_TRUE(::DeleteFileW(WidePath(app / name).c_str())) << name;
                }
            }
            WriteTextFile(app / "Tallowmere.exe", "not the application");
            ::DeleteFileW(WidePath(app / "updater.manifest").c_str());
        }
        const std::vector<std::string> requests = RunAndListRequests(app);
        EXPECT_EQ(requests.back(), "/pkg/release-6.zip");
        ExpectReleaseSixIn(app, c.sign);
        const std::string log = ReadTextFile(app / "updater.log");
        if (c.logSays != nullptr)
            EXPECT_TRUE(Has(log, c.logSays)) << log;
        else
            EXPECT_FALSE(Has(log, "files:")) << log;
        EXPECT_TRUE(Has(log, "install: done, version 6 recorded, from the full package")) << log;
        // The records of the full package: every file but client.ini.
        EXPECT_EQ(ReadLines(app / "updater.files").size(), 14u);
        m_server.Serve(appObject, published.at("objects\\" + Sha256Hex("release 6 data") + ".zip"));
        m_server.Serve("/pkg/release-6.manifest", published.at("release-6.manifest"));
    }
}

// [upgrade] repair=1 makes the next run read every file of the installed release and fetch
// what is missing or damaged (a damage that keeps the file's size and times too), as one
// installation of the installed version; the player's own files, and client.ini but for the key,
// stay as they are. Without objects on the server, the installed version's package mends it.
TEST_F(FilesTest, ARepairMendsMissingAndDamagedFilesAndNothingElse)
{
    for (const bool withObjects : {true, false}) {
        SCOPED_TRACE(withObjects ? "from the objects" : "from the package");
        const Files& published = Published(true);
        ASSERT_FALSE(HasFailure());
        std::string serverIni = published.at("server.ini");
        if (!withObjects)
            serverIni = Replaced(serverIni, Section(serverIni, "files"), "");
        Serve(published);
        const CShippedFolder app = LayClient(withObjects ? "repaired" : "repaired by package", 5, true);
        RunAndListRequests(app);
        ASSERT_EQ(app.ClientVersion(), 6);
        m_server.Serve("/server.ini", serverIni);

        // Lost: a level, and the manual; damaged without a trace in its size or times: the large
        // file. The player's own: a save beside the release's files, and a note.
        ASSERT_TRUE(::DeleteFileW(WidePath(app / "levels\\level3.map").c_str()));
        ASSERT_TRUE(::DeleteFileW(WidePath(app / "docs\\manual.txt").c_str()));
        {
            const std::wstring big = WidePath(app / "data\\big.pak");
            HANDLE file = ::CreateFileW(big.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            FILETIME created{}, accessed{}, written{};
            ASSERT_TRUE(::GetFileTime(file, &created, &accessed, &written));
            ::SetFilePointer(file, 1000, nullptr, FILE_BEGIN);
            DWORD done = 0;
            ASSERT_TRUE(::WriteFile(file, "damaged", 7, &done, nullptr));
            ASSERT_TRUE(::SetFileTime(file, &created, &accessed, &written));
            ::CloseHandle(file);
        }
        WriteTextFile(app / "levels\\my-level.map", "the player's own level");
        WriteTextFile(app / "notes.txt", "the player's notes");
        const std::string clientIni = app / "client.ini";
        const std::string settingsBefore = ReadTextFile(clientIni);

        // No repair asked for: a run with no update due fetches nothing but server.ini.
        EXPECT_EQ(RunAndListRequests(app), std::vector<std::string>{"/server.ini"});
        EXPECT_FALSE(FileExists(app / "levels\\level3.map"));

        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "repair", "1", clientIni.c_str()));
        const std::vector<std::string> requests = RunAndListRequests(app);
        if (withObjects) {
            const std::set<std::string> expected = {
                "/pkg/objects/" + Sha256Hex(Release(6, true).at("levels\\level3.map")) + ".zip",
                "/pkg/objects/" + Sha256Hex(Release(6, true).at("docs\\manual.txt")) + ".zip",
                "/pkg/objects/" + Sha256Hex(Release(6, true).at("data\\big.pak")) + ".zip"};
            ASSERT_EQ(requests.size(), 5u);
            EXPECT_EQ(requests[1], "/pkg/release-6.manifest");
            EXPECT_EQ(std::set<std::string>(requests.begin() + 2, requests.end()), expected);
        } else {
            EXPECT_EQ(requests, (std::vector<std::string>{"/server.ini", "/pkg/release-6.zip"}));
        }
        ExpectReleaseSixIn(app, true);
        EXPECT_EQ(ReadTextFile(app / "levels\\my-level.map"), "the player's own level");
        EXPECT_EQ(ReadTextFile(app / "notes.txt"), "the player's notes");
        char repair[16] = "";
        ::GetPrivateProfileStringA("upgrade", "repair", "<none>", repair, sizeof(repair),
                                   clientIni.c_str());
        EXPECT_STREQ(repair, "<none>");
        if (withObjects) {
            EXPECT_EQ(ReadTextFile(clientIni), settingsBefore) << "client.ini is not the player's";
        }
        const std::string log = ReadTextFile(app / "updater.log");
        if (withObjects) {
            for (const char* mended : {"levels\\level3.map", "docs\\manual.txt", "data\\big.pak"})
                EXPECT_TRUE(Has(log, std::string("files: ") + mended +
                                         " is missing or damaged; it is fetched again"))
                    << mended << "\n" << log;
        }
        EXPECT_TRUE(Has(log, "repair: every file of the installed release is as its manifest "
                             "lists; [upgrade] repair is cleared"))
            << log;

        // The server announcing an earlier version: the repair waits, the key stays.
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "repair", "1", clientIni.c_str()));
        m_server.Serve("/server.ini", m_serverIni[1][5]);
        EXPECT_EQ(RunAndListRequests(app), std::vector<std::string>{"/server.ini"});
        ::GetPrivateProfileStringA("upgrade", "repair", "<none>", repair, sizeof(repair),
                                   clientIni.c_str());
        EXPECT_STREQ(repair, "1");
        EXPECT_TRUE(Has(ReadTextFile(app / "updater.log"),
                        "repair: the server announces version 5, not the installed version 6; "
                        "the repair waits"));
    }
}

// The files that differ are fetched only where the volume has room for their objects and the
// files they unpack to, with the margin kept: on a small volume left 14 MiB free (room for the
// manifest, not for 2 MiB twice beside the margin and its slack), a lost 2 MiB file (whose
// object is a few KB, since its bytes compress) is not fetched by its object, and the log says
// why.
TEST_F(FilesTest, FilesThatDoNotFitTheVolumeAreNotFetched)
{
    const Files& published = Published(true);
    ASSERT_FALSE(HasFailure());
    CSmallVolume volume(m_temp / "volume", 32);
    if (!volume.Mounted())
        GTEST_SKIP() << "no tmpfs can be mounted here (mount needs root)";
    const CShippedFolder app = LayClient("volume\\App", 5, true);
    ASSERT_TRUE(::DeleteFileW(WidePath(app / "data\\big.pak").c_str()));
    const uint64_t free = volume.FreeBytes();
    constexpr uint64_t kLeft = uint64_t{14} << 20;
    ASSERT_GT(free, kLeft);
    WriteTextFile(m_temp / "volume\\filler.bin", std::string(free - kLeft, 'f'));
    Serve(published);

    const std::vector<std::string> requests = RunAndListRequests(app);

    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(), [](const std::string& request) {
        return request.rfind("/pkg/objects/", 0) == 0;
    })) << "an object was fetched";
    const std::string log = ReadTextFile(app / "updater.log");
    EXPECT_TRUE(Has(log, "the volume has no room for the release's files")) << log;
}

// The records' file: its first line, then each record's creation and write times before its
// manifest line, read back as written; a file without the first line holds no record.
TEST(FileRecordsText, ReadBackAsWrittenAndOnlyUnderItsFirstLine)
{
    ManifestEntry entry;
    entry.size = 7;
    entry.path = L"docs\\a.txt";
    entry.sha256.fill(0xab);
    const std::vector<FileRecord> records = {{entry, 130000000000000001u, 130000000000000002u}};
    const std::string text = RecordsText(records);
    EXPECT_EQ(text, "updater.exe installed files, format 1\n130000000000000001 130000000000000002 " +
                        ManifestLine(entry));
    EXPECT_EQ(ParseRecords(text), records);
    EXPECT_TRUE(ParseRecords(text.substr(text.find('\n') + 1)).empty());
    EXPECT_TRUE(ParseRecords("updater.exe installed files, format 2\n" +
                             text.substr(text.find('\n') + 1))
                    .empty());
}

// A record stands for a file only while the folder shows it as the record saw it: its size, its
// creation time and its last write all the same. (Windows keeps a file's creation time over
// writes in place, so a write at the same size changes the last write alone; Wine's creation
// time follows every write, which no run in these tests can tell apart.)
TEST(FileRecordsText, ARecordMatchesOnlyAFileThatShowsItsSizeAndBothTimes)
{
    ManifestEntry entry;
    entry.size = 7;
    entry.path = L"a.txt";
    const std::vector<FileRecord> records = {{entry, 100, 200}};
    const auto matches = [&](const std::wstring& path, uint64_t size, uint64_t created,
                             uint64_t written) {
        platform::FileFacts facts;
        facts.size = size;
        facts.created = created;
        facts.written = written;
        return MatchingRecord(records, path, facts) != nullptr;
    };
    EXPECT_TRUE(matches(L"a.txt", 7, 100, 200));
    EXPECT_FALSE(matches(L"a.txt", 7, 100, 201)) << "written in place at the same size";
    EXPECT_FALSE(matches(L"a.txt", 7, 101, 200)) << "made anew";
    EXPECT_FALSE(matches(L"a.txt", 8, 100, 200));
    EXPECT_FALSE(matches(L"b.txt", 7, 100, 200));
}

// An object made to unpack to far more than the file it stands for (a hundred MB of zeros in an
// archive of 800 KB) is ended as soon as the folder shows more than its bound (7za.exe sets a
// file's length before it writes it), before it could fill the volume; within its bound, the same
// extraction ends by itself.
TEST(ObjectsExtraction, AnArchiveThatUnpacksPastItsBoundIsEndedWhileItIsWritten)
{
    CTestFolder temp;
    const std::string archive = temp / "object.zip";
    WriteTextFile(archive,
                  MakeZip({{"zeros", std::string(std::size_t{128} << 20, '\0'), false, true}}));
    const auto extract = [&](const std::string& folder) {
        EXPECT_TRUE(::CreateDirectoryW(WidePath(folder).c_str(), nullptr));
        return "\"" + ToolsFolder() + "\\7za.exe\" x -o\"" + folder + "\" -y \"" + archive + "\"";
    };
    std::optional<uint32_t> exitCode;
    const std::string bounded = temp / "bounded";
    EXPECT_EQ(RunWithinFolderBytes(extract(bounded), &exitCode, bounded, uint64_t{1} << 20),
              ToolRun::Stopped);
    const std::string roomy = temp / "roomy";
    EXPECT_EQ(RunWithinFolderBytes(extract(roomy), &exitCode, roomy, uint64_t{256} << 20),
              ToolRun::Ended);
    EXPECT_EQ(exitCode, std::optional<uint32_t>(0));
    EXPECT_EQ(platform::FileSize(roomy + "\\zeros"), std::optional<uint64_t>(uint64_t{128} << 20));
}

}  // namespace
