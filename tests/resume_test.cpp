// Downloads that finish, end to end with updater.exe, the real curl.exe and 7za.exe and a
// loopback server that honours ranges (or not), cuts answers and stalls: with a key, a package
// download that is cut, or killed with the updater, is continued by the next run from the bytes
// it kept, and a kept part that cannot be finished into the signed package (another release's,
// changed on disk, refused by the server's range handling, already as long as the package) is
// dropped and the package fetched from the first byte; without a key nothing is kept. A package
// comes from the first of its URLs that delivers it, and a part from one is continued from the
// next.
#include "platform/handles.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_fixture.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace {

const char kPackagePath[] = "/pkg/release-6.zip";
const char kPartialPrefix[] = "updater.download.partial-";

// Release `version`: a large file of its own bytes (stored, so that the package is as long) and
// a small one that names it.
std::string Package(int version)
{
    std::string big(3 * 1024 * 1024, '\0');
    uint32_t state = 2166136261u + static_cast<uint32_t>(version);
    for (char& byte : big) {
        state = state * 1664525u + 1013904223u;
        byte = static_cast<char>(state >> 24);
    }
    return MakeZip({{"data/", ""},
                    {"data/big.pak", big},
                    {"app.dat", "release " + std::to_string(version) + " data"}});
}

class ResumeTest : public ReleaseOneTest {
protected:
    void SetUp() override
    {
        ReleaseOneTest::SetUp();
        m_package = Package(6);
        m_signed = SignRelease(6, m_package);
    }

    // The program folder at version 5, with the test key or without one, logging its runs.
    void LayAtFive(bool withKey)
    {
        App().WriteClientIni(m_server.Url("/server.ini"), 5);
        const std::string clientIni = App() / "client.ini";
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "log", "1", clientIni.c_str()));
        if (withKey) {
            ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "pubkey", kTestPublicKeyHex,
                                                     clientIni.c_str()));
        }
    }

    // server.ini announcing release 6, signed, at `urls` (url=, then url2=, ...).
    std::string ServerIni(const std::vector<std::string>& urls) const
    {
        std::string text = SignedServerIni(m_signed, urls.front());
        for (size_t i = 1; i < urls.size(); ++i)
            text += "url" + std::to_string(i + 1) + "=" + urls[i] + "\r\n";
        return text;
    }

    // The names of the kept parts of downloads in the program folder.
    std::vector<std::string> Parts() const
    {
        std::vector<std::string> parts;
        for (const std::string& name : NamesIn(m_app->Path())) {
            if (name.rfind(kPartialPrefix, 0) == 0)
                parts.push_back(name);
        }
        return parts;
    }

    std::string PartOfSix() const { return std::string(kPartialPrefix) + m_signed.sha256; }

    // Runs the updater; the requests the server saw in that run.
    std::vector<CHttpServer::ServedRequest> RunAndListServed()
    {
        const size_t before = m_server.Served().size();
        const size_t startsBefore = App().ApplicationStarts().size();
        const UpdaterRun run = App().Run();
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ApplicationStarts().size(), startsBefore + 1);
        const std::vector<CHttpServer::ServedRequest> served = m_server.Served();
        return std::vector<CHttpServer::ServedRequest>(served.begin() + before, served.end());
    }

    void ExpectInstalledSix()
    {
        EXPECT_EQ(App().ClientVersion(), 6);
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 6 data");
        EXPECT_TRUE(Parts().empty()) << "a part of a download remains";
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        EXPECT_FALSE(FolderExists(App() / "Temp"));
    }

    std::string m_package;
    SignedReleaseText m_signed;
};

// (target, range start) of each package request, for comparison.
std::vector<std::pair<std::string, long long>> PackageRequests(
    const std::vector<CHttpServer::ServedRequest>& served)
{
    std::vector<std::pair<std::string, long long>> requests;
    for (const CHttpServer::ServedRequest& request : served) {
        if (request.target != "/server.ini")
            requests.emplace_back(request.target, request.rangeFrom);
    }
    return requests;
}

long long BytesSent(const std::vector<CHttpServer::ServedRequest>& served)
{
    long long bytes = 0;
    for (const CHttpServer::ServedRequest& request : served) {
        if (request.target != "/server.ini")
            bytes += request.bytesSent;
    }
    return bytes;
}

// A signed package cut at 60% in one run: the part stays, bound to the package's digest, and the
// next run continues it, or drops it and starts over where it cannot be finished.
TEST_F(ResumeTest, ACutDownloadIsContinuedByTheNextRunOrStartedOver)
{
    const long long cut = static_cast<long long>(m_package.size() * 6 / 10);
    struct Case {
        const char* name;
        // Between the runs: what is done to the kept part, and what the server serves.
        std::function<void(const std::string& part, const std::string& package)> between;
        CHttpServer::Response secondAnswer;
        // The package requests of the second run: their range starts (-1: none).
        std::vector<long long> ranges;
        std::string logSays;
    };
    CHttpServer::Response whole{200, m_package};
    CHttpServer::Response ignoring = whole;
    ignoring.ignoreRanges = true;
    const Case cases[] = {
        {"continued with a range", [](const std::string&, const std::string&) {}, whole, {cut},
         "resumed from " + std::to_string(cut) + " bytes: curl.exe exit code 0"},
        {"a server that ignores ranges", [](const std::string&, const std::string&) {}, ignoring,
         {cut, -1},
         "started over from the first byte"},
        {"the part changed on disk",
         [](const std::string& part, const std::string&) {
             std::string bytes = ReadTextFile(part);
             bytes[bytes.size() / 2] ^= 0x01;
             WriteTextFile(part, bytes);
         },
         whole, {cut, -1}, "not the signed one"},
        // A part as long as the package is never continued (a range from its end would be
        // answered 416): it is dropped before any request.
        {"a part already as long as the package",
         [](const std::string& part, const std::string& package) { WriteTextFile(part, package); },
         whole, {-1}, " as updater.download.zip: curl.exe exit code 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        LayAtFive(true);
        m_server.Serve("/server.ini", ServerIni({m_server.Url(kPackagePath)}));
        CHttpServer::Response cutAnswer = whole;
        cutAnswer.cutAfter = cut;
        m_server.Serve(kPackagePath, cutAnswer);

        const std::vector<CHttpServer::ServedRequest> first = RunAndListServed();
        EXPECT_EQ(App().ClientVersion(), 5);
        ASSERT_EQ(Parts(), std::vector<std::string>{PartOfSix()}) << "the part was not kept";
        EXPECT_EQ(ReadTextFile(App() / PartOfSix()), m_package.substr(0, cut));

        c.between(App() / PartOfSix(), m_package);
        m_server.Serve(kPackagePath, c.secondAnswer);
        const std::vector<CHttpServer::ServedRequest> second = RunAndListServed();
        std::vector<std::pair<std::string, long long>> expected;
        for (long long range : c.ranges)
            expected.emplace_back(kPackagePath, range);
        EXPECT_EQ(PackageRequests(second), expected);
        ExpectInstalledSix();
        const std::string log = ReadTextFile(App() / "updater.log");
        EXPECT_NE(log.find(c.logSays), std::string::npos) << log;
        if (c.ranges == std::vector<long long>{cut}) {
            // The package's bytes went out about once in all.
            EXPECT_EQ(BytesSent(first) + BytesSent(second),
                      static_cast<long long>(m_package.size()));
        }
    }
}

// A part belongs to the release whose digest it names: when the server announces another
// release, the part goes and the new package comes from its first byte, and when none is due,
// it goes too. Without a key nothing tells a good part from a bad one, so nothing is kept and
// every run starts over.
TEST_F(ResumeTest, APartOfAnotherReleaseOrWithoutAKeyIsNeverContinued)
{
    const long long cut = static_cast<long long>(m_package.size() * 6 / 10);
    CHttpServer::Response cutAnswer{200, m_package};
    cutAnswer.cutAfter = cut;
    // A client at release 5 whose download of release 6 is cut at 60%.
    auto cutSix = [&](bool withKey) {
        LayAtFive(withKey);
        m_server.Serve("/server.ini", ServerIni({m_server.Url(kPackagePath)}));
        m_server.Serve(kPackagePath, cutAnswer);
        RunAndListServed();
    };

    {
        SCOPED_TRACE("another release announced");
        cutSix(true);
        EXPECT_EQ(Parts(), std::vector<std::string>{PartOfSix()});

        // Release 7, as long as release 6 but not the same bytes.
        const std::string seven = Package(7);
        ASSERT_EQ(seven.size(), m_package.size());
        m_server.Serve("/server.ini", SignedServerIni(SignRelease(7, seven),
                                                      m_server.Url("/pkg/release-7.zip")));
        m_server.Serve("/pkg/release-7.zip", seven);
        EXPECT_EQ(PackageRequests(RunAndListServed()),
                  (std::vector<std::pair<std::string, long long>>{{"/pkg/release-7.zip", -1}}));
        EXPECT_EQ(App().ClientVersion(), 7);
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 7 data");
        EXPECT_TRUE(Parts().empty());
    }
    {
        // A part is of no use once nothing newer is due: the server withdrew release 6.
        SCOPED_TRACE("no update due");
        CTestFolder folder;
        Lay(folder / "App");
        cutSix(true);
        EXPECT_EQ(Parts(), std::vector<std::string>{PartOfSix()});

        const std::string five = Package(5);
        m_server.Serve("/server.ini", SignedServerIni(SignRelease(5, five),
                                                      m_server.Url("/pkg/release-5.zip")));
        EXPECT_TRUE(PackageRequests(RunAndListServed()).empty());
        EXPECT_EQ(App().ClientVersion(), 5);
        EXPECT_TRUE(Parts().empty()) << "a part stayed with no update due";
    }
    {
        SCOPED_TRACE("no key");
        CTestFolder folder;
        Lay(folder / "App");
        cutSix(false);
        EXPECT_EQ(App().ClientVersion(), 5);
        EXPECT_TRUE(Parts().empty()) << "a part was kept without a key";
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));

        m_server.Serve(kPackagePath, m_package);
        EXPECT_EQ(PackageRequests(RunAndListServed()),
                  (std::vector<std::pair<std::string, long long>>{{kPackagePath, -1}}));
        ExpectInstalledSix();
    }
}

// The package comes from the first of its URLs that delivers the signed bytes; a part that one
// URL sent is continued from the next.
TEST_F(ResumeTest, AnotherUrlDeliversWhenOneFails)
{
    // A port that refuses connections: one the system gave and took back.
    const std::string closedPort = [] {
        CHttpServer gone;
        return gone.Url(kPackagePath);
    }();
    const long long cut = static_cast<long long>(m_package.size() * 6 / 10);
    CHttpServer::Response cutAnswer{200, m_package};
    cutAnswer.cutAfter = cut;
    struct Case {
        const char* name;
        bool withKey;
        std::string firstUrl;
        CHttpServer::Response firstAnswer;
        // The package requests of the run, on this server: (target, range start).
        std::vector<std::pair<std::string, long long>> requests;
    };
    const Case cases[] = {
        {"the first host down", true, closedPort, {}, {{"/mirror/release-6.zip", -1}}},
        {"the first answers 404", true, m_server.Url("/first/release-6.zip"), {404, "gone"},
         {{"/first/release-6.zip", -1}, {"/mirror/release-6.zip", -1}}},
        {"the first serves other bytes", true, m_server.Url("/first/release-6.zip"),
         {200, Package(7)},
         {{"/first/release-6.zip", -1}, {"/mirror/release-6.zip", -1}}},
        {"the first cut at 60%, the part continued from the second", true,
         m_server.Url("/first/release-6.zip"), cutAnswer,
         {{"/first/release-6.zip", -1}, {"/mirror/release-6.zip", cut}}},
        {"no key, the first answers 404", false, m_server.Url("/first/release-6.zip"),
         {404, "gone"}, {{"/first/release-6.zip", -1}, {"/mirror/release-6.zip", -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        LayAtFive(c.withKey);
        m_server.Serve("/server.ini",
                       ServerIni({c.firstUrl, m_server.Url("/mirror/release-6.zip")}));
        m_server.Serve("/first/release-6.zip", c.firstAnswer);
        m_server.Serve("/mirror/release-6.zip", m_package);

        EXPECT_EQ(PackageRequests(RunAndListServed()), c.requests);
        ExpectInstalledSix();
        const std::string log = ReadTextFile(App() / "updater.log");
        EXPECT_NE(log.find("/mirror/release-6.zip as updater.download.zip"), std::string::npos)
            << log;
    }
}

// URLs that answer and then send nothing cost the tool's stall limit each, and no more than
// about a minute together: the third of three such URLs is never asked, and the application
// is started.
TEST_F(ResumeTest, SilentUrlsCostARunAboutAMinuteAtMost)
{
    LayAtFive(true);
    CHttpServer::Response silent{200, m_package};
    silent.cutAfter = 0;
    silent.stall = true;
    std::vector<std::string> urls;
    for (const char* path : {"/one/release-6.zip", "/two/release-6.zip", "/three/release-6.zip"}) {
        m_server.Serve(path, silent);
        urls.push_back(m_server.Url(path));
    }
    m_server.Serve("/server.ini", ServerIni(urls));

    const DWORD start = ::GetTickCount();
    const std::vector<CHttpServer::ServedRequest> served = RunAndListServed();
    const double seconds = (::GetTickCount() - start) / 1000.0;
    EXPECT_EQ(PackageRequests(served), (std::vector<std::pair<std::string, long long>>{
                                           {"/one/release-6.zip", -1}, {"/two/release-6.zip", -1}}));
    EXPECT_GE(seconds, 55.0);
    EXPECT_LE(seconds, 85.0);
    EXPECT_EQ(App().ClientVersion(), 5);
}

// The updater ended from outside in the middle of a slow download (the player closes it): the
// download tool ends with it, the part stays, and the next run continues it.
TEST_F(ResumeTest, ADownloadKilledWithTheUpdaterIsContinued)
{
    LayAtFive(true);
    m_server.Serve("/server.ini", ServerIni({m_server.Url(kPackagePath)}));
    CHttpServer::Response slow{200, m_package};
    slow.pieceDelayMs = 40;
    m_server.Serve(kPackagePath, slow);

    platform::CUniqueHandle updater = StartProcess("\"" + (App() / "updater.exe") + "\"", App().Path());
    ASSERT_TRUE(updater);
    const std::string part = App() / PartOfSix();
    uint64_t kept = 0;
    for (DWORD start = ::GetTickCount(); ::GetTickCount() - start < 60000; ::Sleep(20)) {
        kept = ReadTextFile(part).size();
        if (kept >= m_package.size() / 3)
            break;
    }
    ASSERT_GE(kept, m_package.size() / 3) << "the download did not get under way";
    ASSERT_TRUE(::TerminateProcess(updater.get(), 1));
    ::WaitForSingleObject(updater.get(), 10000);
    EXPECT_TRUE(WaitUntilNoProcess("curl.exe", 5000)) << "curl.exe goes on alone";
    const long long partLength = static_cast<long long>(ReadTextFile(part).size());
    ASSERT_GT(partLength, 0);
    EXPECT_EQ(ReadTextFile(part), m_package.substr(0, partLength));

    m_server.Serve(kPackagePath, m_package);
    EXPECT_EQ(PackageRequests(RunAndListServed()),
              (std::vector<std::pair<std::string, long long>>{{kPackagePath, partLength}}));
    ExpectInstalledSix();
}

}  // namespace
