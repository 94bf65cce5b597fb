// Delta releases end to end: releases made by scripts/publish.sh (run on the host) with a delta
// from an earlier release, served from loopback to updater.exe with the real curl.exe and
// 7za.exe. A client at the delta's base downloads the delta alone and ends with the very files
// that the full package gives; a client at another version gets the full package; a delta that
// cannot be used (missing, cut, changed, signed by another key or for another base, not an
// archive) is passed over in the same run for the full package; and a delta that brings a new
// updater.exe installs it as the full package would.
#include "tests/support/files.h"
#include "tests/support/host_shell.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Release files by relative Windows path, with their content.
using Files = std::map<std::string, std::string>;

// A release of the benchmark's kind in small: a large file that no release changes, and small
// ones of which a release changes some. Tallowmere.exe is the tests' application, the same in
// every release, so that the updater can start it.
Files Release(int version)
{
    Files files = {
        {"Tallowmere.exe", ReadTextFile(ProgramFolderOfTests() + "Tallowmere.exe")},
        {"readme.txt", "read me"},
        {"data\\big.pak", std::string(3 * 1024 * 1024, 'p')},
        {"docs\\manual.txt", "the manual"},
        {"app.dat", "release " + std::to_string(version) + " data"},
        {"data\\levels\\one.map", "level one of release " + std::to_string(version)},
    };
    if (version >= 6) {
        files["bin\\new.dll"] = "new in release 6";
        files["bin\\plugins\\more.dll"] = "more in release 6";
    }
    return files;
}

// The files below `root` with their content, without what every run writes (server.ini, the
// logs).
Files FilesBelow(const std::string& root)
{
    Files files = TreeFiles(root);
    for (const char* written : {"server.ini", "updater.log", "Tallowmere.log", "updater.files"})
        files.erase(written);
    return files;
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

// `text` with `from` replaced by `to`, which must be there.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const std::string::size_type at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The value of the line "name=" after `from` in `text`.
std::string ValueAfter(const std::string& text, std::string::size_type from, const std::string& name)
{
    const std::string::size_type at = text.find("\r\n" + name + "=", from);
    if (at == std::string::npos)
        return "";
    const std::string::size_type start = at + name.size() + 3;
    return text.substr(start, text.find("\r\n", start) - start);
}

// What publish.sh wrote: server.ini, and the package and deltas by name.
struct Published {
    bool sign = false;
    std::string serverIni;
    std::map<std::string, std::string> files;
};

class DeltaTest : public testing::Test {
protected:
    // Release folders base-5, base-4 and release-6 (release 6 with an updater.exe of
    // `newUpdater` when it is not empty, base-5 then with the build's own), published by
    // publish.sh with deltas from 5 and from 4, signed with the fixture key or not, in a folder
    // of their own.
    Published Publish(bool sign, const std::string& newUpdater = "",
                      const std::string& options = "")
    {
        const std::string root = m_temp / (sign ? "signed" : "unsigned");
        Files base5 = Release(5);
        Files release6 = Release(6);
        if (!newUpdater.empty()) {
            base5["updater.exe"] = ReadTextFile(ProgramFolderOfTests() + "updater.exe");
            release6["updater.exe"] = newUpdater;
        }
        WriteFiles(root + "\\base-5", base5);
        WriteFiles(root + "\\base-4", Release(4));
        WriteFiles(root + "\\release-6", release6);
        m_release6 = release6;
        const std::string script = UnixPath(TestDataFolder() + "..\\..\\scripts\\publish.sh");
        const std::string out = root + "\\out";
        std::string command = "bash '" + script + "' '" + UnixPath(root + "\\release-6") +
                              "' 6 '" + m_server.Url("/pkg") + "' '" + UnixPath(out) +
                              "' --from 5='" + UnixPath(root + "\\base-5") + "' --from 4='" +
                              UnixPath(root + "\\base-4") + "'";
        if (sign)
            command += " --key '" + UnixPath(TestDataFolder() + "release-key.pem") + "'";
        command += options;
        command += " >'" + UnixPath(root + "\\publish.txt") + "' 2>&1";
        Published published;
        published.sign = sign;
        EXPECT_EQ(RunHostShell(command, 300000), 0) << ReadTextFile(root + "\\publish.txt");
        // The release's files are offered too, which this updater takes first: the deltas are
        // for the updaters before it, and for a server.ini without them, as here.
        published.serverIni = ReadTextFile(out + "\\server.ini");
        const std::string files = Section(published.serverIni, "files");
        EXPECT_FALSE(files.empty()) << published.serverIni;
        published.serverIni = Replaced(published.serverIni, files, "");
        for (const char* name :
             {"release-6.zip", "release-6-from-5.zip", "release-6-from-4.zip"}) {
            published.files[name] = ReadTextFile(out + "\\" + name);
            EXPECT_FALSE(published.files[name].empty()) << name << " was not published";
        }
        return published;
    }

    // Serves server.ini and everything `published` holds under /pkg/.
    void Serve(const Published& published)
    {
        m_server.Serve("/server.ini", published.serverIni);
        for (const auto& [name, content] : published.files)
            m_server.Serve("/pkg/" + name, content);
    }

    // A program folder at `version` in `name`, with base 5's files and, for a signed release,
    // the key; it logs each run.
    CShippedFolder LayClient(const std::string& name, int version, bool sign)
    {
        CShippedFolder app(m_temp / name);
        Files base5 = Release(5);
        base5.erase("Tallowmere.exe");
        WriteFiles(m_temp / name, base5);
        app.WriteClientIni(m_server.Url("/server.ini"), version);
        const std::string clientIni = app / "client.ini";
        EXPECT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1", clientIni.c_str()));
        if (sign) {
            EXPECT_TRUE(::WritePrivateProfileStringA("upgrade", "pubkey", FixtureKeyHex().c_str(),
                                                     clientIni.c_str()));
        }
        return app;
    }

    // Runs the updater in `app`; what it asked the server for.
    std::vector<std::string> RunAndListRequests(const CShippedFolder& app)
    {
        const size_t before = m_server.Requests().size();
        const UpdaterRun run = app.Run();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(app.ApplicationStarts().size(), 1u);
        const std::vector<std::string> requests = m_server.Requests();
        return std::vector<std::string>(requests.begin() + before, requests.end());
    }

    // What differs between release 6's files and those in `app` (updater.exe aside, unless the
    // release brings one), besides the run's own leftovers.
    void ExpectReleaseSixIn(const CShippedFolder& app)
    {
        const Files installed = FilesBelow(app.Path());
        for (const auto& [name, content] : m_release6) {
            const auto found = installed.find(name);
            if (found == installed.end())
                ADD_FAILURE() << name << " is missing";
            else if (found->second != content)
                ADD_FAILURE() << name << " holds other bytes (" << found->second.size()
                              << " instead of " << content.size() << ")";
        }
        EXPECT_EQ(app.ClientVersion(), 6);
        for (const char* leftover : {"Temp", "updater.download.zip", "updater.download.list",
                                     "updater.backup", "updater.backup.done"}) {
            EXPECT_FALSE(FileExists(app / leftover) || FolderExists(app / leftover))
                << leftover << " remains";
        }
    }

    CTestFolder m_temp;
    CHttpServer m_server;
    Files m_release6;
};

// A client at the base installs from the delta alone and ends with exactly the files that the
// full package gives a client at a version without a delta.
TEST_F(DeltaTest, AClientAtTheBaseDownloadsOnlyTheDelta)
{
    for (const bool sign : {false, true}) {
        SCOPED_TRACE(sign ? "signed" : "unsigned");
        const Published published = Publish(sign);
        ASSERT_FALSE(HasFailure());
        ASSERT_LT(published.files.at("release-6-from-5.zip").size() * 10,
                  published.files.at("release-6.zip").size())
            << "the delta is no smaller than the package: nothing to show";
        Serve(published);

        const CShippedFolder atBase = LayClient(sign ? "signed at 5" : "at 5", 5, sign);
        EXPECT_EQ(RunAndListRequests(atBase),
                  (std::vector<std::string>{"/server.ini", "/pkg/release-6-from-5.zip"}));
        ExpectReleaseSixIn(atBase);
        const std::string log = ReadTextFile(atBase / "updater.log");
        EXPECT_NE(log.find("install: done, version 6 recorded, from the delta from version 5"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("signature: checked") != std::string::npos, sign) << log;

        const CShippedFolder withoutDelta = LayClient(sign ? "signed at 3" : "at 3", 3, sign);
        EXPECT_EQ(RunAndListRequests(withoutDelta),
                  (std::vector<std::string>{"/server.ini", "/pkg/release-6.zip"}));
        ExpectReleaseSixIn(withoutDelta);
        EXPECT_NE(ReadTextFile(withoutDelta / "updater.log")
                      .find("delta: none from version 3; the full package"),
                  std::string::npos);

        // Every file alike, client.ini included (the same settings, the same version).
        EXPECT_EQ(FilesBelow(atBase.Path()), FilesBelow(withoutDelta.Path()));
    }
}

// Whatever keeps a delta from being used before the installation, the same run installs the
// full package: the delta file and Temp go, and the client ends at the release.
TEST_F(DeltaTest, ADeltaThatCannotBeUsedGivesWayToTheFullPackageInTheSameRun)
{
    struct Case {
        const char* name;
        bool sign;
        // What the server answers for the delta, from what was published.
        std::function<CHttpServer::Response(const std::string& delta)> answer;
        // server.ini as served, from what was published and the delta from 5.
        std::function<std::string(const std::string& serverIni, const std::string& delta)>
            serverIni;
        bool deltaAsked;
        const char* logSays;
    };
    const auto genuine = [](const std::string& delta) { return CHttpServer::Response{200, delta}; };
    const auto asPublished = [](const std::string& serverIni, const std::string&) {
        return serverIni;
    };
    const Case cases[] = {
        {"missing on the server", true,
         [](const std::string&) { return CHttpServer::Response{404, "no such file"}; },
         asPublished, true, "delta: passed over, the download failed; the full package instead"},
        {"cut short", true,
         [](const std::string& delta) {
             CHttpServer::Response cut{200, delta};
             cut.cutAfter = static_cast<long long>(delta.size() / 2);
             return cut;
         },
         asPublished, true, "delta: passed over, the download failed"},
        {"one byte changed", true,
         [](const std::string& delta) {
             std::string changed = delta;
             changed[changed.size() / 2] ^= 0x01;
             return CHttpServer::Response{200, changed};
         },
         asPublished, true, "delta: passed over, the delta is not the signed one"},
        // The same statement, signed by the tests' other key.
        {"its statement signed by another key", true, genuine,
         [](const std::string& serverIni, const std::string& delta) {
             const std::string url = ValueAfter(serverIni, serverIni.find("[delta.5]"), "url");
             return Replaced(serverIni, Section(serverIni, "delta.5"),
                             SignedDeltaSection(5, SignDelta(5, 6, delta), url));
         },
         false, "delta: passed over, its signature does not verify under the key"},
        // The genuine delta from 4, offered to clients at 5.
        {"its statement made for another base", true, genuine,
         [](const std::string& serverIni, const std::string&) {
             const std::string fromFour = Section(serverIni, "delta.4");
             return Replaced(serverIni, Section(serverIni, "delta.5"),
                             Replaced(fromFour, "[delta.4]", "[delta.5]"));
         },
         false, "delta: passed over, it is not made from version 5 to version 6"},
        // Without a key nothing but the section's own lines binds the delta to the release: one
        // made for another target would leave its files under the announced number.
        {"unsigned, made for another target", false, genuine,
         [](const std::string& serverIni, const std::string&) {
             const std::string fromFive = Section(serverIni, "delta.5");
             return Replaced(serverIni, fromFive,
                             Replaced(fromFive, "\r\nver=6\r\n", "\r\nver=7\r\n"));
         },
         false, "delta: passed over, it is not made from version 5 to version 6"},
        // Unchecked without a key; its listing reads, but a file fails its CRC in 7za.exe.
        {"unsigned, a file damaged", false,
         [](const std::string&) {
             std::string damaged = MakeZip({{"app.dat", "release 6 data, damaged"}});
             damaged[30 + 7] ^= 0x01;  // the stored file's first byte, after its local header
             return CHttpServer::Response{200, damaged};
         },
         asPublished, true, "delta: passed over, the extraction failed"},
    };
    const Published releases[] = {Publish(false), Publish(true)};
    ASSERT_FALSE(HasFailure());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Published& published = releases[c.sign ? 1 : 0];
        const std::string& delta = published.files.at("release-6-from-5.zip");
        Serve(published);
        m_server.Serve("/server.ini", c.serverIni(published.serverIni, delta));
        m_server.Serve("/pkg/release-6-from-5.zip", c.answer(delta));
        const CShippedFolder app = LayClient(c.name, 5, c.sign);

        std::vector<std::string> expected = {"/server.ini"};
        if (c.deltaAsked)
            expected.push_back("/pkg/release-6-from-5.zip");
        expected.push_back("/pkg/release-6.zip");
        EXPECT_EQ(RunAndListRequests(app), expected);
        ExpectReleaseSixIn(app);
        const std::string log = ReadTextFile(app / "updater.log");
        EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
        EXPECT_NE(log.find("install: done, version 6 recorded, from the full package"),
                  std::string::npos)
            << log;
    }
}

// A delta that brings a new updater.exe: it is put in place of the running one, which the next
// run (by the new updater) removes.
TEST_F(DeltaTest, ADeltaBringsANewUpdater)
{
    const std::string newUpdater =
        ReadTextFile(ProgramFolderOfTests() + "updater.exe") + "release 6";
    Serve(Publish(true, newUpdater));
    ASSERT_FALSE(HasFailure());
    const CShippedFolder app = LayClient("at 5", 5, true);
    EXPECT_EQ(RunAndListRequests(app),
              (std::vector<std::string>{"/server.ini", "/pkg/release-6-from-5.zip"}));
    ExpectReleaseSixIn(app);
    EXPECT_EQ(ReadTextFile(app / "updater.exe"), newUpdater);
    EXPECT_TRUE(FileExists(app / "updater.exe.old"));

    const size_t startsBefore = app.ApplicationStarts().size();
    const UpdaterRun next = app.Run();
    EXPECT_EQ(next.exitCode, 0u);
    EXPECT_EQ(app.ApplicationStarts().size(), startsBefore + 1);
    EXPECT_FALSE(FileExists(app / "updater.exe.old"));
    EXPECT_NE(ReadTextFile(app / "updater.log").find("versions: local 6, server 6: no update due"),
              std::string::npos);
}

// A delta comes from its mirror when its first URL fails, and what one URL sent of it is
// continued from the next, as for a package.
TEST_F(DeltaTest, ADeltaIsContinuedFromItsMirror)
{
    const Published published = Publish(true, "", " --mirror '" + m_server.Url("/mirror") + "'");
    ASSERT_FALSE(HasFailure());
    EXPECT_NE(published.serverIni.find("url2=" + m_server.Url("/mirror/release-6-from-5.zip")),
              std::string::npos)
        << published.serverIni;
    Serve(published);
    const std::string& delta = published.files.at("release-6-from-5.zip");
    CHttpServer::Response cut{200, delta};
    cut.cutAfter = static_cast<long long>(delta.size() / 2);
    m_server.Serve("/pkg/release-6-from-5.zip", cut);
    m_server.Serve("/mirror/release-6-from-5.zip", delta);
    const CShippedFolder app = LayClient("at 5", 5, true);

    const size_t before = m_server.Served().size();
    EXPECT_EQ(RunAndListRequests(app),
              (std::vector<std::string>{"/server.ini", "/pkg/release-6-from-5.zip",
                                        "/mirror/release-6-from-5.zip"}));
    const std::vector<CHttpServer::ServedRequest> served = m_server.Served();
    ASSERT_EQ(served.size(), before + 3);
    EXPECT_EQ(served[before + 2].rangeFrom, static_cast<long long>(delta.size() / 2));
    ExpectReleaseSixIn(app);
    EXPECT_NE(ReadTextFile(app / "updater.log")
                  .find("install: done, version 6 recorded, from the delta from version 5"),
              std::string::npos);
}

// A delta cut in one run (the full package missing too, so nothing is installed) is kept for
// the next run, which continues it from where it was cut.
TEST_F(DeltaTest, ADeltaCutInOneRunIsContinuedByTheNext)
{
    const Published published = Publish(true);
    ASSERT_FALSE(HasFailure());
    Serve(published);
    const std::string& delta = published.files.at("release-6-from-5.zip");
    const long long half = static_cast<long long>(delta.size() / 2);
    CHttpServer::Response cut{200, delta};
    cut.cutAfter = half;
    m_server.Serve("/pkg/release-6-from-5.zip", cut);
    m_server.Serve("/pkg/release-6.zip", CHttpServer::Response{404, "not yet"});
    const CShippedFolder app = LayClient("at 5", 5, true);

    RunAndListRequests(app);
    EXPECT_EQ(app.ClientVersion(), 5);

    m_server.Serve("/pkg/release-6-from-5.zip", delta);
    const size_t before = m_server.Served().size();
    const UpdaterRun run = app.Run();
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(app.ApplicationStarts().size(), 2u);
    const std::vector<CHttpServer::ServedRequest> served = m_server.Served();
    ASSERT_EQ(served.size(), before + 2);
    EXPECT_EQ(served[before + 1].target, "/pkg/release-6-from-5.zip");
    EXPECT_EQ(served[before + 1].rangeFrom, half) << "the delta was not continued";
    ExpectReleaseSixIn(app);
}

}  // namespace
