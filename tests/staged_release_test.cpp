// Safe releases, end to end under Wine with the real tools: a staged rollout that server.ini's
// [upgrade] rollout= paces by each machine's share (the machine GUID set in this test's own
// Wine prefix), and a release whose application fails to start within its probation put back
// by itself: exit codes of the loader's and of a crash, a real missing DLL, a release that
// brings a new updater, a delta, a probation and an application that the release's own [run]
// names, every failed version passed over for good, an updater killed while it watches or
// while it puts a release back, and a put-back killed part way over a folder reinstalled since.
#include "platform/crypto.h"
#include "platform/handles.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

const wchar_t kCryptographyKey[] = L"SOFTWARE\\Microsoft\\Cryptography";

// The machine GUID of this Wine prefix, read and set as Windows keeps it; the original comes
// back when the object goes.
class CMachineGuid {
public:
    CMachineGuid() : m_original(Read()) {}
    ~CMachineGuid()
    {
        if (m_original)
            Set(*m_original);
        else
            Remove();
    }
    CMachineGuid(const CMachineGuid&) = delete;
    CMachineGuid& operator=(const CMachineGuid&) = delete;

    static std::optional<std::wstring> Read()
    {
        wchar_t value[128] = L"";
        DWORD size = sizeof(value);
        if (::RegGetValueW(HKEY_LOCAL_MACHINE, kCryptographyKey, L"MachineGuid", RRF_RT_REG_SZ,
                           nullptr, value, &size) != ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(value);
    }
    static void Set(const std::wstring& guid)
    {
        ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kCryptographyKey, L"MachineGuid", REG_SZ,
                                    guid.c_str(),
                                    static_cast<DWORD>((guid.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    static void Remove()
    {
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kCryptographyKey, L"MachineGuid");
    }

private:
    std::optional<std::wstring> m_original;
};

// The share a machine has of a release, worked out here as docs/publishing.md states it: the
// first eight bytes of the SHA-256 of "updater.exe rollout share, format 1", the machine GUID,
// the application's name in capitals and the version, a line each, as a number modulo 100.
int ExpectedShare(const std::string& guid, int version)
{
    const std::string statement = "updater.exe rollout share, format 1\n" + guid +
                                  "\nTALLOWMERE.EXE\n" + std::to_string(version) + "\n";
    const std::optional<platform::Sha256Digest> digest = platform::Sha256Of(statement);
    EXPECT_TRUE(digest.has_value());
    uint64_t number = 0;
    for (int i = 0; i < 8; ++i)
        number = number << 8 | (*digest)[static_cast<size_t>(i)];
    return static_cast<int>(number % 100);
}

std::string GuidNumber(int n)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%08x-1d2e-4f3a-9b8c-%012x", 0x5eed0000 + n * 7919, n * 104729);
    return text;
}

class StagedReleaseTest : public testing::Test {
protected:
    // A program folder at release 1, unsigned, logging, with [run] `runLines`, whose updater is
    // the build's `updaterName`.
    CShippedFolder& Lay(const std::string& name, const std::string& runLines = "",
                        const std::string& updaterName = "updater.exe")
    {
        m_app = std::make_unique<CShippedFolder>(m_temp / name, updaterName);
        WriteTextFile(App() / "app.dat", "release 1 data");
        WriteTextFile(App() / "notes.txt", "the player's notes");
        WriteTextFile(App() / "client.ini", "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                                "\r\n[upgrade]\r\nver=1\r\nlog=1\r\n" +
                                                (runLines.empty() ? "" : "[run]\r\n" + runLines));
        return *m_app;
    }
    CShippedFolder& App() { return *m_app; }

    // Serves `release` as release `version` with the [upgrade] lines `extra`.
    void Serve(int version, const std::vector<ZipEntry>& release, const std::string& extra = "")
    {
        const std::string path = "/r" + std::to_string(version) + ".zip";
        m_server.Serve(path, MakeZip(release));
        m_server.Serve("/server.ini", CShippedFolder::ServerIni(version, m_server.Url(path)) + extra);
    }

    // The program's files but what every run writes and client.ini (whose version is checked on
    // its own).
    std::map<std::string, std::string> Files() const
    {
        std::map<std::string, std::string> files = TreeFiles(m_app->Path());
        for (const char* written : {"server.ini", "updater.log", "Tallowmere.log", "client.ini",
                                    "updater.failed"})
            files.erase(written);
        return Shown(files);
    }

    std::string Log() const { return ReadTextFile(m_app->Path() + "updater.log"); }

    CTestFolder m_temp;
    CHttpServer m_server;
    std::unique_ptr<CShippedFolder> m_app;
};

// The share that updater.log names for this machine ("rollout P%, this machine's share S: not
// yet"), -1 when it names none.
int LoggedShare(const std::string& log)
{
    const std::string said = "this machine's share ";
    const std::string::size_type at = log.rfind(said);
    if (at == std::string::npos)
        return -1;
    const std::string::size_type end = log.find(": not yet", at);
    if (end == std::string::npos)
        return -1;
    const std::string digits = log.substr(at + said.size(), end - at - said.size());
    if (digits.empty() || digits.size() > 2 ||
        digits.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(digits);
}

// Over a table of machines, rollout= 0, 10, 30, 50, 90, 100, absent and malformed: exactly the
// machines whose share of release 2 is below the pace update; raising the pace never drops a
// machine that already qualified; a machine without an identity, or with an empty one, updates
// only at 100. Nothing is deleted from a machine whose turn has not come.
TEST_F(StagedReleaseTest, RolloutTakesExactlyTheMachinesBelowThePace)
{
    CMachineGuid restore;
    struct Pace {
        const char* line;  // the [upgrade] line, empty for none
        int percent;
    };
    const Pace paces[] = {{"rollout=0\r\n", 0},    {"rollout=10\r\n", 10},
                          {"rollout=30\r\n", 30},  {"rollout=50\r\n", 50},
                          {"rollout=90\r\n", 90},  {"rollout=100\r\n", 100},
                          {"", 100},               {"rollout=30%\r\n", 0},
                          {"rollout=030\r\n", 0},  {"rollout=101\r\n", 0},
                          {"rollout=\r\n", 0}};
    // A few machines, and those whose share sits on an edge of a pace: 0, 29, 30 and 99.
    std::vector<std::string> machines;
    for (int n = 0; n < 4; ++n)
        machines.push_back(GuidNumber(n));
    for (const int edge : {0, 29, 30, 99}) {
        int n = 100;
        while (ExpectedShare(GuidNumber(n), 2) != edge && n < 100000)
            ++n;
        ASSERT_EQ(ExpectedShare(GuidNumber(n), 2), edge);
        machines.push_back(GuidNumber(n));
    }
    // What the runs did: whether each machine updated at each pace read strictly, and the share
    // that its log named at rollout=0, where no machine is due.
    std::map<std::string, std::map<int, bool>> updatedAt;
    std::map<std::string, int> loggedShare;
    for (const Pace& pace : paces) {
        for (const std::string& guid : machines) {
            SCOPED_TRACE(std::string("[") + pace.line + "] on " + guid);
            CMachineGuid::Set(std::wstring(guid.begin(), guid.end()));
            CTestFolder folder;
            m_app = std::make_unique<CShippedFolder>(folder / "App");
            WriteTextFile(App() / "app.dat", "release 1 data");
            App().WriteClientIni(m_server.Url("/server.ini"), 1);
            ::WritePrivateProfileStringA("upgrade", "log", "1", (App() / "client.ini").c_str());
            Serve(2, {{"app.dat", "release 2 data"}}, pace.line);
            const int share = ExpectedShare(guid, 2);
            const bool due = share < pace.percent;
            const UpdaterRun run = App().Run();
            EXPECT_EQ(run.exitCode, 0u);
            EXPECT_EQ(App().ApplicationStarts().size(), 1u);
            EXPECT_EQ(App().ClientVersion(), due ? 2 : 1) << Log();
            if (!due)
                EXPECT_NE(Log().find("rollout " + std::to_string(pace.percent) +
                                     "%, this machine's share " + std::to_string(share) +
                                     ": not yet"),
                          std::string::npos)
                    << Log();
            if (std::string(pace.line) == "rollout=" + std::to_string(pace.percent) + "\r\n")
                updatedAt[guid][pace.percent] = App().ClientVersion() == 2;
            if (pace.percent == 0 && std::string(pace.line) == "rollout=0\r\n")
                loggedShare[guid] = LoggedShare(Log());
        }
    }
    // Raised from 10 to 50 to 90, a machine that updated at one pace updated at every higher
    // one, and each raise took in machines that were not due before.
    std::map<int, int> joined;
    for (const std::string& guid : machines) {
        bool before = false;
        for (const int percent : {10, 50, 90}) {
            const bool now = updatedAt[guid][percent];
            EXPECT_TRUE(now || !before) << guid << " dropped at " << percent << "%";
            joined[percent] += now && !before ? 1 : 0;
            before = now;
        }
    }
    EXPECT_GT(joined[50], 0) << "raised to 50%, no machine joined";
    EXPECT_GT(joined[90], 0) << "raised to 90%, no machine joined";
    // At 30%, the machines that updated are those whose share, as the updater names it, is
    // below 30: some of the table, not all.
    int updatedAt30 = 0;
    int namedBelow30 = 0;
    for (const std::string& guid : machines) {
        ASSERT_GE(loggedShare[guid], 0) << guid << ": no share in the log at rollout=0";
        updatedAt30 += updatedAt[guid][30] ? 1 : 0;
        namedBelow30 += loggedShare[guid] < 30 ? 1 : 0;
    }
    EXPECT_EQ(updatedAt30, namedBelow30);
    EXPECT_GT(updatedAt30, 0);
    EXPECT_LT(updatedAt30, static_cast<int>(machines.size()));
    // A machine whose identity cannot be read, or is empty, has the last share.
    struct Unknown {
        const char* name;
        std::optional<std::wstring> guid;
    };
    for (const Unknown& unknown : {Unknown{"no machine GUID", std::nullopt},
                                   Unknown{"an empty machine GUID", std::wstring()}}) {
        for (const auto& [line, updates] : std::vector<std::pair<std::string, bool>>{
                 {"rollout=99\r\n", false}, {"rollout=100\r\n", true}}) {
            SCOPED_TRACE(unknown.name + (", " + line));
            if (unknown.guid)
                CMachineGuid::Set(*unknown.guid);
            else
                CMachineGuid::Remove();
            CTestFolder folder;
            m_app = std::make_unique<CShippedFolder>(folder / "App");
            App().WriteClientIni(m_server.Url("/server.ini"), 1);
            ::WritePrivateProfileStringA("upgrade", "log", "1", (App() / "client.ini").c_str());
            Serve(2, {{"app.dat", "release 2 data"}}, line);
            App().Run();
            EXPECT_EQ(App().ClientVersion(), updates ? 2 : 1) << Log();
            if (!updates) {
                EXPECT_EQ(LoggedShare(Log()), 99) << Log();
            }
        }
    }
    std::printf("[ rollout  ] at 30%%, %d of %zu machines updated\n", updatedAt30, machines.size());
}

// Each release picks its own first group: over twenty machines, the shares of release 2 that
// the updater names are not those of release 3, and a signed parts' download of a machine not
// yet due stays for its turn.
TEST_F(StagedReleaseTest, EachReleasePicksItsOwnFirstGroup)
{
    CMachineGuid restore;
    int differing = 0;
    for (int n = 0; n < 20; ++n) {
        const std::string guid = GuidNumber(n);
        SCOPED_TRACE(guid);
        CMachineGuid::Set(std::wstring(guid.begin(), guid.end()));
        std::map<int, int> shares;
        for (const int version : {2, 3}) {
            CTestFolder folder;
            m_app = std::make_unique<CShippedFolder>(folder / "App");
            App().WriteClientIni(m_server.Url("/server.ini"), 1);
            ::WritePrivateProfileStringA("upgrade", "log", "1", (App() / "client.ini").c_str());
            Serve(version, {{"app.dat", "release data"}}, "rollout=0\r\n");
            App().Run();
            shares[version] = LoggedShare(Log());
            ASSERT_GE(shares[version], 0) << Log();
        }
        differing += shares[2] != shares[3] ? 1 : 0;
    }
    EXPECT_GE(differing, 15);

    const std::string guid = GuidNumber(3);
    CMachineGuid::Set(std::wstring(guid.begin(), guid.end()));
    Lay("App");
    const std::string part = "updater.download.partial-" + std::string(64, 'a');
    WriteTextFile(App() / part, "a part of an earlier download");
    Serve(2, {{"app.dat", "release 2 data"}}, "rollout=0\r\n");
    App().Run();
    EXPECT_EQ(App().ClientVersion(), 1);
    EXPECT_TRUE(FileExists(App() / part)) << "a machine whose turn has not come lost its part";
}

// A release whose application fails to start within its probation: its exit code, a DLL it
// imports that the release lacks (the loader's own refusal), an access violation, a crash after
// some seconds of its probation's ten. Release 1
// comes back byte for byte with its version, its application is started, the version is
// recorded as failed here and passed over by the next run, and release 3 installs.
TEST_F(StagedReleaseTest, AReleaseThatFailsToStartIsPutBack)
{
    const std::string missingDll =
        ReadTextFile(ProgramFolderOfTests() + "missing-dll\\missing_dll_app.exe");
    ASSERT_FALSE(missingDll.empty());
    struct Case {
        const char* name;
        std::vector<ZipEntry> release;
        const char* exitCode;  // as the log names it
        bool withDelta = false;
        bool newUpdater = false;
    };
    const std::vector<ZipEntry> base = {{"app.dat", "release 2 data"},
                                        {"levels/", ""},
                                        {"levels/new.map", "a map release 2 adds"}};
    auto with = [&](std::vector<ZipEntry> extra) {
        std::vector<ZipEntry> release = base;
        release.insert(release.end(), extra.begin(), extra.end());
        return release;
    };
    const Case cases[] = {
        {"exit code 0xC0000135", with({{"Tallowmere.behaviour", "exit 0xC0000135"}}),
         "0xC0000135"},
        {"a DLL it imports is not there", with({{"Tallowmere.exe", missingDll}}), "0xC0000135"},
        {"an access violation", with({{"Tallowmere.behaviour", "crash"}}), "0xC0000005"},
        {"a crash after 2 s", with({{"Tallowmere.behaviour", "run 2000 exit 3"}}), "0x00000003"},
        {"from a delta", with({{"Tallowmere.behaviour", "exit 3"}}), "0x00000003", true},
        {"with a new updater", with({{"Tallowmere.behaviour", "exit 3"}}), "0x00000003", false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        m_app = std::make_unique<CShippedFolder>(folder / "App");
        WriteTextFile(App() / "app.dat", "release 1 data");
        WriteTextFile(App() / "client.ini", "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                                "\r\n[upgrade]\r\nver=1\r\nlog=1\r\n[run]\r\n"
                                                "probation=10\r\n");
        const std::map<std::string, std::string> before = Files();
        std::vector<ZipEntry> release = c.release;
        if (c.newUpdater)
            release.push_back(
                {"updater.exe", ReadTextFile(App() / "updater.exe") + "release 2's updater"});
        const std::string package = MakeZip(release);
        m_server.Serve("/r2.zip", package);
        std::string serverIni = CShippedFolder::ServerIni(2, m_server.Url("/r2.zip"));
        if (c.withDelta) {
            m_server.Serve("/d2.zip", MakeZip(release));
            serverIni += "[delta.1]\r\nfrom=1\r\nver=2\r\nurl=" + m_server.Url("/d2.zip") + "\r\n";
        }
        m_server.Serve("/server.ini", serverIni);

        const UpdaterRun run = App().Run();
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ClientVersion(), 1) << Log();
        EXPECT_EQ(Files(), before) << "release 1 is not back byte for byte\n" << Log();
        EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
        EXPECT_NE(Log().find(std::string("with exit code ") + c.exitCode), std::string::npos)
            << Log();
        EXPECT_NE(Log().find("version 2 failed to start here: version 1 is put back"),
                  std::string::npos)
            << Log();
        // The previous application was started after the failed one.
        const std::vector<std::string> starts = App().ApplicationStarts();
        ASSERT_FALSE(starts.empty());
        if (c.withDelta)
            EXPECT_NE(Log().find("from the delta from version 1"), std::string::npos) << Log();

        // Version 2 is passed over from now on; release 3 installs.
        const size_t startsBefore = App().ApplicationStarts().size();
        App().Run();
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(App().ApplicationStarts().size(), startsBefore + 1);
        EXPECT_NE(Log().find("version 2 failed to start here; waiting for a later one"),
                  std::string::npos)
            << Log();
        EXPECT_FALSE(FileExists(App() / "updater.exe.new")) << "the set-aside updater stays";
        Serve(3, {{"app.dat", "release 3 data"}});
        App().Run();
        EXPECT_EQ(App().ClientVersion(), 3) << Log();
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 3 data");
    }
}

// Each version that failed to start here is passed over for good, not only the last one: after
// releases 2 and 3 failed, a server that announces either of them again (a stale copy of its
// server.ini) installs nothing.
TEST_F(StagedReleaseTest, EveryVersionThatFailedHereIsPassedOverForGood)
{
    Lay("App", "probation=10\r\n");
    const std::map<std::string, std::string> before = Files();
    for (const int version : {2, 3}) {
        SCOPED_TRACE("release " + std::to_string(version) + " fails to start");
        Serve(version, {{"app.dat", "release " + std::to_string(version) + " data"},
                        {"Tallowmere.behaviour", "exit 3"}});
        App().Run();
        EXPECT_EQ(App().ClientVersion(), 1) << Log();
        EXPECT_NE(Log().find("version " + std::to_string(version) +
                             " failed to start here: version 1 is put back"),
                  std::string::npos)
            << Log();
    }
    for (const int version : {2, 3}) {
        SCOPED_TRACE("release " + std::to_string(version) + " announced again");
        Serve(version, {{"app.dat", "release " + std::to_string(version) + " data"},
                        {"Tallowmere.behaviour", "exit 3"}});
        const size_t asked = m_server.Requests().size();
        const size_t starts = App().ApplicationStarts().size();
        App().Run();
        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(Files(), before) << Log();
        EXPECT_EQ(App().ApplicationStarts().size(), starts + 1);
        const std::vector<std::string> requests = m_server.Requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + static_cast<std::ptrdiff_t>(asked),
                                           requests.end()),
                  std::vector<std::string>{"/server.ini"});
        EXPECT_NE(Log().find("version " + std::to_string(version) +
                             " failed to start here; waiting for a later one"),
                  std::string::npos)
            << Log();
    }
}

// A release whose application still runs when the probation ends, or ends at once with 0 (a
// launcher), is kept: its version stays and the backup goes. One that crashes after its
// probation of 2 s is kept too: only those seconds are watched.
TEST_F(StagedReleaseTest, AReleaseThatStartsIsKept)
{
    for (const char* behaviour : {"run 6000 exit 3", "exit 0"}) {
        SCOPED_TRACE(behaviour);
        CTestFolder folder;
        m_app = std::make_unique<CShippedFolder>(folder / "App");
        WriteTextFile(App() / "app.dat", "release 1 data");
        WriteTextFile(App() / "client.ini", "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                                "\r\n[upgrade]\r\nver=1\r\nlog=1\r\n[run]\r\n"
                                                "probation=2\r\n");
        Serve(2, {{"app.dat", "release 2 data"}, {"Tallowmere.behaviour", behaviour}});
        const UpdaterRun run = App().Run({}, "", 300000);
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ClientVersion(), 2) << Log();
        EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 2 data");
        EXPECT_FALSE(FolderExists(App() / "updater.backup"));
        EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
        EXPECT_FALSE(FileExists(App() / "updater.failed"));
        EXPECT_NE(Log().find("version 2 is kept"), std::string::npos) << Log();
    }
}

// A release's client.ini brings its own [run], and the release just installed is the one that
// says which application starts and how long it is watched: a release that renames its
// application starts the new name; a probation that the release brings, or shortens, is the
// one that counts. After a put-back, the application is started as the release put back says.
TEST_F(StagedReleaseTest, TheInstalledReleasesRunSaysWhatStartsAndHowLongItIsWatched)
{
    const std::string tallowmere = ReadTextFile(ProgramFolderOfTests() + "Tallowmere.exe");
    ASSERT_FALSE(tallowmere.empty());
    struct Case {
        const char* name;
        const char* runBefore;  // release 1's [run] lines
        const char* runBrought;  // the [run] lines of release 2's client.ini
        std::vector<ZipEntry> release;  // besides app.dat and client.ini
        int version;  // after the run
        size_t tallowmereStarts;
        size_t renamedStarts;  // Renamed.exe, which release 2 may bring
        const char* logSays;
    };
    const std::vector<ZipEntry> renamed = {{"Renamed.exe", tallowmere}};
    auto with = [&](std::vector<ZipEntry> extra) {
        std::vector<ZipEntry> release = renamed;
        release.insert(release.end(), extra.begin(), extra.end());
        return release;
    };
    const Case cases[] = {
        {"a release that renames its application", "", "app=Renamed.exe\r\nshow=normal\r\n",
         renamed, 2, 0, 1, "application: Renamed.exe started (SW_SHOWNORMAL)"},
        {"a probation that the release brings", "", "probation=10\r\n",
         {{"Tallowmere.behaviour", "run 2000 exit 3"}}, 1, 2, 0,
         "version 2 failed to start here: version 1 is put back"},
        {"a probation that the release shortens", "probation=10\r\n", "probation=2\r\n",
         {{"Tallowmere.behaviour", "run 6000 exit 3"}}, 2, 1, 0, "version 2 is kept"},
        {"a renamed application that fails to start", "",
         "app=Renamed.exe\r\nprobation=10\r\n", with({{"Renamed.behaviour", "exit 3"}}), 1, 1,
         1, "version 2 failed to start here: version 1 is put back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        m_app = std::make_unique<CShippedFolder>(folder / "App");
        WriteTextFile(App() / "app.dat", "release 1 data");
        const std::string ini = "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                "\r\n[upgrade]\r\nver=1\r\nlog=1\r\n[run]\r\n";
        WriteTextFile(App() / "client.ini", ini + c.runBefore);
        std::vector<ZipEntry> release = {{"app.dat", "release 2 data"},
                                         {"client.ini", ini + c.runBrought}};
        release.insert(release.end(), c.release.begin(), c.release.end());
        Serve(2, release);

        const UpdaterRun run = App().Run();
        EXPECT_TRUE(WaitUntilNoProcess("Renamed.exe", 60000));

        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(App().ClientVersion(), c.version) << Log();
        EXPECT_EQ(ReadTextFile(App() / "app.dat"),
                  c.version == 2 ? "release 2 data" : "release 1 data");
        EXPECT_EQ(App().ApplicationStarts().size(), c.tallowmereStarts) << Log();
        EXPECT_EQ(ReadLines(App() / "Renamed.log").size(), c.renamedStarts) << Log();
        EXPECT_NE(Log().find(c.logSays), std::string::npos) << Log();
        if (c.version == 1) {
            // The application of the release put back, started after the put-back.
            const std::string log = Log();
            const std::string::size_type putBack = log.find("is put back");
            EXPECT_NE(log.find("application: Tallowmere.exe started (SW_HIDE)", putBack),
                      std::string::npos)
                << log;
        }
    }
}

// The updater killed while it watches a release on probation: the next run finishes the
// installation, since a second start of a good release must not be undone.
TEST_F(StagedReleaseTest, AnUpdaterKilledDuringTheProbationKeepsTheRelease)
{
    Lay("App", "probation=60\r\n");
    Serve(2, {{"app.dat", "release 2 data"}, {"Tallowmere.behaviour", "run 8000"}});
    platform::CUniqueHandle updater = StartProcess("\"" + App().Path() + "updater.exe\"");
    ASSERT_TRUE(updater);
    // Until the release is installed and its application started, then killed.
    const DWORD start = ::GetTickCount();
    while (App().ApplicationStarts().empty() && ::GetTickCount() - start < 60000)
        ::Sleep(50);
    ASSERT_FALSE(App().ApplicationStarts().empty()) << Log();
    ASSERT_EQ(::WaitForSingleObject(updater.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the updater did not wait for the probation";
    ::TerminateProcess(updater.get(), 9);
    ::WaitForSingleObject(updater.get(), 10000);
    EXPECT_TRUE(FileExists(App() / "updater.backup.journal"));
    ASSERT_TRUE(WaitUntilNoProcess("Tallowmere.exe", 60000));

    App().Run();
    EXPECT_EQ(App().ClientVersion(), 2) << Log();
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 2 data");
    EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
    EXPECT_FALSE(FolderExists(App() / "updater.backup"));
    EXPECT_FALSE(FileExists(App() / "updater.failed"));
}

// The updater killed while it puts back a release that failed to start, at each operation from
// the journal's mark to its removal: the next run finishes the put-back with the version before
// it, release 1 byte for byte, starts the application and passes over the failed version.
TEST_F(StagedReleaseTest, AnUpdaterKilledWhileItPutsBackIsFinishedByTheNextRun)
{
    const std::vector<ZipEntry> release = {{"app.dat", "release 2 data"},
                                           {"levels/", ""},
                                           {"levels/new.map", "a map release 2 adds"},
                                           {"Tallowmere.behaviour", "exit 3"}};
    // The operations that a run of the seam's updater logged to `log`, named below its program
    // folder, so that every run's are the same.
    const auto operationsOf = [this](const std::string& log) {
        std::vector<std::string> operations = ReadLines(log);
        const std::string folder = "\\\\?\\" + App().Path();
        for (std::string& operation : operations) {
            for (std::string::size_type at; (at = operation.find(folder)) != std::string::npos;)
                operation.erase(at, folder.size());
        }
        return operations;
    };
    // A dry run lists the operations of the put-back, which the seam's updater counts.
    Lay("dry\\App", "probation=10\r\n", "updater_seam.exe");
    Serve(2, release);
    App().Run({{"UPDATER_OP_LOG", m_temp / "dry.txt"}});
    ASSERT_NE(Log().find("version 2 failed to start here: version 1 is put back"),
              std::string::npos)
        << Log();
    const std::vector<std::string> operations = operationsOf(m_temp / "dry.txt");
    const auto marked = std::find(operations.begin(), operations.end(), "record failed");
    ASSERT_NE(marked, operations.end()) << "the put-back was never marked";
    const auto removed = std::find_if(marked, operations.end(), [](const std::string& operation) {
        return operation == "delete updater.backup.journal";
    });
    ASSERT_NE(removed, operations.end()) << "the journal was never removed";
    const size_t first = static_cast<size_t>(marked - operations.begin()) + 2;
    const size_t last = static_cast<size_t>(removed - operations.begin()) + 1;
    for (size_t killAt = first; killAt <= last; ++killAt) {
        SCOPED_TRACE("killed right before " + operations[killAt - 1]);
        // A start that the system refused for a moment, and the updater tried again, moves
        // every later operation by one: such a run is laid out and killed again, so that the
        // point is the one named.
        std::map<std::string, std::string> before;
        UpdaterRun killed;
        std::string hit;
        for (int attempt = 1; attempt <= 3 && hit != operations[killAt - 1]; ++attempt) {
            const std::string name = "kill-" + std::to_string(killAt) + "-" + std::to_string(attempt);
            Lay(name + "\\App", "probation=10\r\n", "updater_seam.exe");
            before = Files();
            Serve(2, release);
            killed = App().Run({{"UPDATER_KILL_AT", std::to_string(killAt)},
                                {"UPDATER_OP_LOG", m_temp / (name + ".txt")}});
            const std::vector<std::string> made = operationsOf(m_temp / (name + ".txt"));
            hit = made.empty() ? std::string() : made.back();
        }
        ASSERT_EQ(hit, operations[killAt - 1]);
        ASSERT_EQ(killed.exitCode, 9u) << "the run was not killed\n" << Log();
        ASSERT_TRUE(FileExists(App() / "updater.backup.journal"));

        const size_t starts = App().ApplicationStarts().size();
        App().Run();
        EXPECT_EQ(App().ClientVersion(), 1) << Log();
        EXPECT_EQ(Files(), before) << "release 1 is not back byte for byte\n" << Log();
        EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
        EXPECT_EQ(App().ApplicationStarts().size(), starts + 1);
        EXPECT_NE(Log().find("recover: a release that failed to start was put back; version 1 "
                             "recorded"),
                  std::string::npos)
            << Log();
        EXPECT_NE(Log().find("version 2 failed to start here; waiting for a later one"),
                  std::string::npos)
            << Log();
        // The failed version is the one recorded, never the one put back.
        const std::string failed = ReadTextFile(App() / "updater.failed");
        EXPECT_NE(failed.find("\n2\n"), std::string::npos) << failed;
        EXPECT_EQ(failed.find("\n1\n"), std::string::npos) << failed;
    }
}

// The updater is killed part way through putting release 1 back after release 2 failed to
// start (release 2 brings its own client.ini, into which the updater wrote version 2 once it was
// installed). The next run finishes the put-back: release 1 byte for byte, version 1. When the
// player reinstalled release 2 over the folder in between, its journal no longer speaks for the
// folder: the reinstalled release stays as it is, with the installer's version.
TEST_F(StagedReleaseTest, APutBackKilledPartWayIsFinishedUnlessTheFolderWasReinstalled)
{
    const std::string clientIni = "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                  "\r\n[upgrade]\r\nver=1\r\nlog=1\r\n[run]\r\nprobation=10\r\n";
    const std::vector<ZipEntry> release = {{"app.dat", "release 2 data"},
                                           {"client.ini", clientIni},
                                           {"levels/", ""},
                                           {"levels/new.map", "a map release 2 adds"},
                                           {"Tallowmere.behaviour", "exit 3"}};
    // The program folder of release 1, run by the seam's updater.
    const auto lay = [&](const std::string& folder) {
        m_app = std::make_unique<CShippedFolder>(folder, "updater_seam.exe");
        WriteTextFile(App() / "app.dat", "release 1 data");
        WriteTextFile(App() / "client.ini", clientIni);
        Serve(2, release);
    };
    lay(m_temp / "dry\\App");
    const std::string log = m_temp / "dry\\operations.txt";
    App().Run({{"UPDATER_OP_LOG", log}});
    ASSERT_EQ(App().ClientVersion(), 1) << Log();
    const std::vector<std::string> operations = ReadLines(log);
    const auto failed = std::find(operations.begin(), operations.end(), "record failed");
    ASSERT_NE(failed, operations.end()) << "the release was never marked as failed to start";
    // The third move of the put-back.
    size_t killAt = 0;
    int moves = 0;
    for (auto it = failed; it != operations.end() && killAt == 0; ++it) {
        if (it->starts_with("move ") && ++moves == 3)
            killAt = static_cast<size_t>(it - operations.begin()) + 1;
    }
    ASSERT_NE(killAt, 0u);

    for (const bool reinstalled : {false, true}) {
        SCOPED_TRACE(reinstalled ? "release 2 reinstalled" : "nothing done in between");
        CTestFolder folder;
        lay(folder / "App");
        const std::map<std::string, std::string> atOne = Files();
        const UpdaterRun killed = App().Run({{"UPDATER_KILL_AT", std::to_string(killAt)}});
        ASSERT_EQ(killed.exitCode, 9u) << "the run was not killed";
        ASSERT_TRUE(FileExists(App() / "updater.backup.journal"));
        std::map<std::string, std::string> expected = atOne;
        int version = 1;
        if (reinstalled) {
            for (const ZipEntry& entry : release) {
                if (entry.name.back() == '/' || entry.name == "client.ini")
                    continue;
                std::string name = entry.name;
                std::replace(name.begin(), name.end(), '/', '\\');
                ::DeleteFileW(WidePath(App() / name).c_str());
                MakeFolders(App() / "levels");
                WriteTextFile(App() / name, entry.content);
                expected[name] = entry.content;
            }
            ::DeleteFileW(WidePath(App() / "client.ini").c_str());
            WriteTextFile(App() / "client.ini", clientIni);
            ::WritePrivateProfileStringA("upgrade", "ver", "2", (App() / "client.ini").c_str());
            version = 2;
        }
        App().Run();
        EXPECT_EQ(App().ClientVersion(), version) << Log();
        EXPECT_EQ(Files(), expected) << Log();
        EXPECT_FALSE(FileExists(App() / "updater.backup.journal"));
        EXPECT_FALSE(FolderExists(App() / "updater.backup"));
        EXPECT_NE(Log().find(reinstalled ? "recover: the interrupted installation's files were "
                                           "changed since"
                                         : "recover: a release that failed to start was put "
                                           "back; version 1 recorded"),
                  std::string::npos)
            << Log();
    }
}

}  // namespace
