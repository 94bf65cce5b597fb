// Faults made for real against updater.exe in a program folder as users ship it, with the real
// curl.exe and 7za.exe and an HTTP server on loopback: a server that cannot be reached or
// answers with errors, damaged server.ini files, damaged and hostile packages, places in the
// program folder that cannot be written, updaters started together, the program it waits for
// ending with code 259, and read-only files. Each test checks the outcome of the run and that
// nothing in the program folder changed but what that outcome allows. tests/FAULTS.md lists
// the faults with their outcomes and the tests that make them.
#include <winsock2.h>

#include "tests/support/files.h"
#include "tests/support/host_shell.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_fixture.h"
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
#include <utility>
#include <vector>

namespace {

// The folder text without its trailing backslash.
std::string Unslashed(const std::string& folder)
{
    return folder.substr(0, folder.size() - 1);
}

std::string ParentFolder(const std::string& path)
{
    return path.substr(0, path.rfind('\\'));
}

std::pair<std::string, std::string> SplitListingLine(const std::string& line)
{
    const std::string::size_type equals = line.find('=');
    return {line.substr(0, equals), line.substr(equals + 1)};
}

// TreeListing of `root`, with each content over 256 bytes (the programs) given as its size and
// a hash, so that a failure stays readable.
std::vector<std::string> Listing(const std::string& root)
{
    std::vector<std::string> lines = TreeListing(root);
    for (std::string& line : lines) {
        const auto [name, content] = SplitListingLine(line);
        if (content.size() <= 256)
            continue;
        uint64_t hash = 14695981039346656037ull;  // FNV-1a
        for (unsigned char byte : content)
            hash = (hash ^ byte) * 1099511628211ull;
        line = name + "=<" + std::to_string(content.size()) + " bytes, hash " +
               std::to_string(hash) + ">";
    }
    return lines;
}

// The program folder's files as Listing lines, without the two that every run may write:
// server.ini, downloaded anew, and Tallowmere.log, the application's record of its starts,
// which the tests count on their own.
std::vector<std::string> Snapshot(const CShippedFolder& app)
{
    std::vector<std::string> lines = Listing(Unslashed(app.Path()));
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [](const std::string& line) {
                                   const std::string name = SplitListingLine(line).first;
                                   return name == "server.ini" || name == "Tallowmere.log";
                               }),
                lines.end());
    return lines;
}

// `before` with each line of `changes` in place of the line of the same file, or added.
std::vector<std::string> Changed(const std::vector<std::string>& before,
                                 const std::vector<std::string>& changes)
{
    std::map<std::string, std::string> files;
    for (const std::vector<std::string>* lines : {&before, &changes}) {
        for (const std::string& line : *lines)
            files[SplitListingLine(line).first] = SplitListingLine(line).second;
    }
    std::vector<std::string> lines;
    for (const auto& [name, content] : files)
        lines.push_back(name + "=" + content);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// For a copy that stopped part way: every file of `after` is as it was in `before`, or is one
// of `packaged` with the package's content; no file of `before` is gone.
void ExpectOnlyPackagedFilesChanged(const std::vector<std::string>& before,
                                    const std::vector<std::string>& after,
                                    const std::vector<std::string>& packaged)
{
    std::map<std::string, std::string> old, now, fromPackage;
    for (const std::string& line : before)
        old.insert(SplitListingLine(line));
    for (const std::string& line : after)
        now.insert(SplitListingLine(line));
    for (const std::string& line : packaged)
        fromPackage.insert(SplitListingLine(line));
    for (const auto& [name, content] : old)
        EXPECT_TRUE(now.count(name) == 1) << name << " is gone";
    for (const auto& [name, content] : now) {
        const bool asBefore = old.count(name) == 1 && old[name] == content;
        const bool asPackaged = fromPackage.count(name) == 1 && fromPackage[name] == content;
        EXPECT_TRUE(asBefore || asPackaged) << name << " changed to [" << content << "]";
    }
}

// The client.ini that CShippedFolder::WriteClientIni writes; the system's profile write keeps
// that layout when it replaces the version.
std::string ClientIniLine(const std::string& url, int version)
{
    return "client.ini=[air]\r\nurl=" + url + "\r\n[upgrade]\r\nver=" + std::to_string(version) +
           "\r\n";
}

// `lines` and `line`, sorted as TreeListing sorts.
std::vector<std::string> Plus(std::vector<std::string> lines, const std::string& line)
{
    lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// `lines` without those that begin with `prefix`.
std::vector<std::string> Without(std::vector<std::string> lines, const std::string& prefix)
{
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }),
                lines.end());
    return lines;
}

// A server.ini whose version is the text `version`.
std::string ServerIniText(const std::string& version, const std::string& packageUrl)
{
    return "[upgrade]\r\nver=" + version + "\r\nurl=" + packageUrl + "\r\n";
}

// A port on loopback on which nothing listens: bound once by the system's choice, then freed.
uint16_t ClosedPort()
{
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_NE(s, INVALID_SOCKET);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof(address);
    EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::closesocket(s);
    return ntohs(address.sin_port);
}

// `zip` (from MakeZip) with its central entry number `index` marked as made on Unix with the
// mode of a symbolic link, so that 7-Zip takes the entry's content as the link's target.
std::string WithUnixLink(std::string zip, size_t index)
{
    const std::string signature("PK\x01\x02", 4);
    std::string::size_type at = zip.find(signature);
    for (size_t i = 0; i < index && at != std::string::npos; ++i)
        at = zip.find(signature, at + signature.size());
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return zip;
    zip[at + 4] = 0x1E;  // version made by: 3.0
    zip[at + 5] = 0x03;  // on Unix
    const uint32_t mode = 0120777u << 16;  // S_IFLNK | 0777 in the high half
    for (int i = 0; i < 4; ++i)
        zip[at + 38 + i] = static_cast<char>((mode >> (8 * i)) & 0xFF);
    return zip;
}

// Polls `condition` every 20 ms until it holds, at most `limitMs`.
bool WaitFor(const std::function<bool()>& condition, DWORD limitMs)
{
    const DWORD start = ::GetTickCount();
    while (!condition()) {
        if (::GetTickCount() - start > limitMs)
            return false;
        ::Sleep(20);
    }
    return true;
}

// A process the test starts and owns: ended and closed when the test leaves, whatever its path.
class CChildProcess {
public:
    // Starts `commandLine` with its standard streams on NUL, so that the tools' progress does
    // not fill the test's output; `suspended` keeps its first thread from running until
    // Resume, so that several can be let go at one moment.
    explicit CChildProcess(const std::string& commandLine, bool suspended = false)
    {
        SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
        HANDLE nul = ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                   0, nullptr);
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nul;
        startup.hStdOutput = nul;
        startup.hStdError = nul;
        PROCESS_INFORMATION info{};
        std::string line = commandLine;
        const BOOL started = ::CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE,
                                              suspended ? CREATE_SUSPENDED : 0, nullptr, nullptr,
                                              &startup, &info);
        const DWORD error = ::GetLastError();
        if (nul != INVALID_HANDLE_VALUE)
            ::CloseHandle(nul);
        if (!started) {
            ADD_FAILURE() << "cannot start " << commandLine << ", error " << error;
            return;
        }
        m_hProcess = info.hProcess;
        m_hThread = info.hThread;
    }
    ~CChildProcess()
    {
        if (m_hProcess != nullptr) {
            if (!HasEnded())
                End(99);
            ::CloseHandle(m_hProcess);
        }
        if (m_hThread != nullptr)
            ::CloseHandle(m_hThread);
    }
    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;
    CChildProcess(CChildProcess&& other) noexcept
        : m_hProcess(std::exchange(other.m_hProcess, nullptr)),
          m_hThread(std::exchange(other.m_hThread, nullptr))
    {
    }

    explicit operator bool() const { return m_hProcess != nullptr; }
    void Resume() { EXPECT_NE(::ResumeThread(m_hThread), static_cast<DWORD>(-1)); }
    bool HasEnded() const { return ::WaitForSingleObject(m_hProcess, 0) == WAIT_OBJECT_0; }

    // The exit code once the process has ended within `limitMs`; nothing while it runs.
    std::optional<uint32_t> WaitForEnd(DWORD limitMs) const
    {
        if (::WaitForSingleObject(m_hProcess, limitMs) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(m_hProcess, &code);
        return code;
    }

    // Ends the process now, with `exitCode`, and waits until it has gone.
    void End(uint32_t exitCode)
    {
        ::TerminateProcess(m_hProcess, exitCode);
        ::WaitForSingleObject(m_hProcess, 10000);
    }

    // When the process ended, in 100 ns units of system time; 0 while it runs.
    uint64_t ExitTime() const
    {
        FILETIME created, exited, kernel, user;
        if (!HasEnded() || !::GetProcessTimes(m_hProcess, &created, &exited, &kernel, &user))
            return 0;
        return (uint64_t{exited.dwHighDateTime} << 32) | exited.dwLowDateTime;
    }

private:
    HANDLE m_hProcess = nullptr;
    HANDLE m_hThread = nullptr;
};

std::string UpdaterCommandLine(const CShippedFolder& app)
{
    return "\"" + app.Path() + "updater.exe\"";
}

// Quenbrook.exe copied into `folder` and started with `arguments`. While it runs, an updater
// that has fetched an update waits before it copies anything.
CChildProcess StartQuenbrook(const std::string& folder, const std::string& arguments)
{
    const std::string image = folder + "\\Quenbrook.exe";
    CopyOrFail(ProgramFolderOfTests() + "Quenbrook.exe", image);
    return CChildProcess("\"" + image + "\" " + arguments);
}

// Makes `path` immutable (Linux chattr +i) for the life of the object. Tests run as root under
// Wine, where neither Linux permissions nor the read-only attribute stop a write, but the
// kernel refuses every change to an immutable folder's entries, or to an immutable file, even
// to root.
class CImmutable {
public:
    explicit CImmutable(const std::string& path) : m_path(path)
    {
        m_bSet = RunChattr("+i", m_status);
    }
    ~CImmutable()
    {
        if (m_bSet)
            Lift();
    }
    CImmutable(const CImmutable&) = delete;
    CImmutable& operator=(const CImmutable&) = delete;

    bool IsSet() const { return m_bSet; }
    const std::string& Status() const { return m_status; }

    void Lift()
    {
        std::string status;
        EXPECT_TRUE(RunChattr("-i", status))
            << "cannot lift the flag of " << m_path << ": " << status;
        m_bSet = false;
    }

private:
    bool RunChattr(const char* flag, std::string& status) const
    {
        const std::string unixPath = UnixPath(m_path);
        if (unixPath.empty()) {
            status = "not running under Wine";
            return false;
        }
        const int exitStatus = RunHostShell("chattr " + std::string(flag) + " '" + unixPath + "'");
        status = "chattr exit status " + std::to_string(exitStatus);
        return exitStatus == 0;
    }

    std::string m_path;
    std::string m_status;
    bool m_bSet = false;
};

class FaultMatrixTest : public ReleaseOneTest {
protected:
    // The run ended with `exitCode` and the application was started `starts` times.
    void ExpectRun(const UpdaterRun& run, uint32_t exitCode, size_t starts)
    {
        EXPECT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, exitCode);
        EXPECT_EQ(App().ApplicationStarts().size(), starts);
    }

    // Waits until `updater` has extracted release.zip and waits for Quenbrook.exe: Temp exists
    // and the package file has been deleted after the extraction. False when it ended instead.
    bool ReachesTheWaitForQuenbrook(const CChildProcess& updater)
    {
        auto waiting = [&] {
            return FolderExists(App() / "Temp") && !FileExists(App() / "updater.download.zip");
        };
        WaitFor([&] { return waiting() || updater.HasEnded(); }, 60000);
        return waiting() && !updater.HasEnded();
    }

    // After a run that installed release 2 over `before` and recorded `version`.
    void ExpectInstalled(const std::vector<std::string>& before, const std::string& clientUrl,
                         int version)
    {
        EXPECT_EQ(App().ClientVersion(), version);
        EXPECT_EQ(Snapshot(App()),
                  Changed(before, Plus(kRelease2Files, ClientIniLine(clientUrl, version))));
        EXPECT_FALSE(FolderExists(App() / "Temp"));
    }

};

// ---------------------------------------------------------------------------------------------
// The server

// A check that does not end with curl.exe's exit code 0 brings no update, whatever server.ini
// the program folder held before: here one of an earlier run that announces release 2 at a
// live address, which a run that acted on it would request and install.
TEST_F(FaultMatrixTest, FailedCheckGivesNoUpdateAndNoStaleServerIniIsActedUpon)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
    const std::string stale = CShippedFolder::ServerIni(2, m_server.Url("/release.zip"));
    m_server.Serve("/release.zip", MakeZip(kRelease2));
    const std::string cutShort =
        "[upgrade]\r\nurl=" + m_server.Url("/release.zip") + "\r\nver=25\r\n";
    struct Case {
        const char* name;
        std::string clientUrl;
        std::optional<CHttpServer::Response> serverIni;  // nothing: not served
        std::vector<std::string> requests;
    };
    const Case cases[] = {
        {"closed port", closed + "/server.ini", std::nullopt, {}},
        {"HTTP 404", m_server.Url("/missing/server.ini"), std::nullopt, {"/missing/server.ini"}},
        {"HTTP 500", m_server.Url("/server.ini"), CHttpServer::Response{500, stale},
         {"/server.ini"}},
        // curl.exe exits 18: what arrived ends in "ver=2", which would read as version 2.
        {"cut short inside the version", m_server.Url("/server.ini"),
         CHttpServer::Response{200, cutShort, static_cast<long long>(cutShort.size() - 3)},
         {"/server.ini"}},
        // Headers and part of the body, then nothing: curl.exe gives up after 30 s (exit 28).
        {"stalled", m_server.Url("/server.ini"),
         CHttpServer::Response{200, stale, static_cast<long long>(stale.size() / 2), true},
         {"/server.ini"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        App().WriteClientIni(c.clientUrl, 1);
        WriteTextFile(App() / "server.ini", stale);
        if (c.serverIni)
            m_server.Serve("/server.ini", *c.serverIni);
        const std::vector<std::string> before = Snapshot(App());
        const size_t requestsBefore = m_server.Requests().size();

        ExpectRun(App().Run(), 0, 1);

        EXPECT_EQ(App().ClientVersion(), 1);
        const std::vector<std::string> requests = m_server.Requests();
        EXPECT_EQ(std::vector<std::string>(requests.begin() + requestsBefore, requests.end()),
                  c.requests);
        EXPECT_FALSE(FileExists(App() / "server.ini")) << "a failed server.ini stayed";
        EXPECT_EQ(Snapshot(App()), before);
        EXPECT_FALSE(FolderExists(App() / "Temp"));
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
    }
}

// The versions are read with GetPrivateProfileIntA; `readsAs` is what it gives under Wine 8
// (blanks and quotes trimmed, a sign and a 0x, 0o or 0b base allowed, digits taken until the
// first other character, at most 29 characters of the value seen, and overflow wrapping round
// 32 bits). The update is due exactly when that number is above the client's.
TEST_F(FaultMatrixTest, ServerIniIsReadAsThePlatformReadsItsInteger)
{
    std::string binary;
    for (int i = 0; i < 4096; ++i)
        binary += static_cast<char>((i * 7) & 0xFF);

    const std::string origin = m_server.Url("");
    // A package URL whose first 254 bytes end in "/huge.zip", followed by far more.
    const std::string cutUrl =
        origin + "/" + std::string(254 - origin.size() - 1 - 9, 'd') + "/huge.zip";
    std::string hugeUrl = cutUrl;
    while (hugeUrl.size() < 4000)
        hugeUrl += "-not-part-of-the-name";

    const std::string package = m_server.Url("/release.zip");

    struct Case {
        const char* name;
        CHttpServer::Response serverIni;
        int clientVersion;
        int readsAs;
        std::string packagePath;  // what the server is asked for when the update is due
    };
    const Case cases[] = {
        {"empty", {200, ""}, 1, 0, ""},
        {"binary", {200, binary}, 1, 0, ""},
        {"huge version text", {200, ServerIniText("2" + std::string(400, '0'), package)}, 1,
         536870912, "/release.zip"},
        {"huge package URL", {200, ServerIniText("2", hugeUrl)}, 1, 2,
         cutUrl.substr(origin.size())},
        {"non-numeric", {200, ServerIniText("seven", package)}, 1, 0, ""},
        {"negative", {200, ServerIniText("-7", package)}, 1, -7, ""},
        {"negative above a negative client", {200, ServerIniText("-7", package)}, -10, -7,
         "/release.zip"},
        {"overflowing", {200, ServerIniText("99999999999", package)}, 1, 1215752191,
         "/release.zip"},
        {"overflowing into the negative", {200, ServerIniText("4294967295", package)}, 1, -1, ""},
        {"padded with blanks", {200, ServerIniText(" 7 ", package)}, 1, 7, "/release.zip"},
        {"leading zeros", {200, ServerIniText("007", package)}, 1, 7, "/release.zip"},
        {"plus sign", {200, ServerIniText("+7", package)}, 1, 7, "/release.zip"},
        {"hexadecimal", {200, ServerIniText("0x10", package)}, 1, 16, "/release.zip"},
        {"trailing text", {200, ServerIniText("7 (beta)", package)}, 1, 7, "/release.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        const std::string clientUrl = m_server.Url("/server.ini");
        App().WriteClientIni(clientUrl, c.clientVersion);
        m_server.Serve("/server.ini", c.serverIni);
        const size_t requestsBefore = m_server.Requests().size();
        if (!c.packagePath.empty())
            m_server.Serve(c.packagePath, MakeZip(kRelease2));
        const std::vector<std::string> before = Snapshot(App());

        ExpectRun(App().Run(), 0, 1);

        EXPECT_EQ(ReadTextFile(App() / "server.ini"), c.serverIni.body);
        EXPECT_EQ(static_cast<int>(::GetPrivateProfileIntA("upgrade", "ver", 0,
                                                           (App() / "server.ini").c_str())),
                  c.readsAs)
            << "the platform reads this version text differently from what this table assumes";

        std::vector<std::string> requests = m_server.Requests();
        requests.erase(requests.begin(), requests.begin() + requestsBefore);
        if (c.packagePath.empty()) {
            EXPECT_EQ(requests, std::vector<std::string>{"/server.ini"});
            EXPECT_EQ(App().ClientVersion(), c.clientVersion);
            EXPECT_EQ(Snapshot(App()), before);
        } else {
            EXPECT_EQ(requests, (std::vector<std::string>{"/server.ini", c.packagePath}));
            ExpectInstalled(before, clientUrl, c.readsAs);
        }
        EXPECT_FALSE(FolderExists(App() / "Temp"));
    }
}

// ---------------------------------------------------------------------------------------------
// The package

// A package that fails to download or to extract whole is dropped: nothing is installed, the
// package file and Temp are gone, client.ini keeps its version and the application starts.
TEST_F(FaultMatrixTest, FailedPackageLeavesTheProgramFolderAsItWas)
{
    const std::string good = MakeZip(kRelease2);
    // A link that points three folders up, and a file to be written through it.
    const std::string link = WithUnixLink(
        MakeZip({{"link", "../../.."}, {"link/escaped.txt", "through the link"}}), 0);
    struct Case {
        const char* name;
        CHttpServer::Response package;
    };
    const Case cases[] = {
        {"HTTP 404", {404, "<html>404</html>"}},
        {"truncated archive", {200, good.substr(0, good.size() * 2 / 3)}},
        {"not an archive", {200, "<html>this is no zip</html>"}},
        {"HTTP 500", {500, good}},
        {"connection cut short", {200, good, static_cast<long long>(good.size() / 2)}},
        // Half the package, then nothing: curl.exe gives up after 30 s (exit 28).
        {"stalled", {200, good, static_cast<long long>(good.size() / 2), true}},
        // 7-Zip refuses a link that leaves the extraction folder and reports an error.
        {"link out of Temp", {200, link}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "Deep\\App");
        CHttpServer server;
        AnnounceReleaseTwo(server);
        server.Serve("/release.zip", c.package);
        const std::vector<std::string> before = Snapshot(App());

        ExpectRun(App().Run(), 0, 1);

        EXPECT_EQ(App().ClientVersion(), 1);
        EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/server.ini", "/release.zip"}));
        EXPECT_EQ(Snapshot(App()), before);
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        EXPECT_FALSE(FolderExists(App() / "Temp"));
        const std::vector<std::string> outside = Without(Listing(folder.Path()), "Deep\\App\\");
        EXPECT_TRUE(outside.empty()) << outside[0];
        EXPECT_FALSE(FileExists(folder / "escaped.txt"));
        EXPECT_FALSE(FileExists(ParentFolder(folder.Path()) + "\\escaped.txt"));
    }
}

// A package URL whose last segment names a file of the program folder: the package is stored
// as updater.download.zip, so neither the download nor the deletion after a failed one touches
// that file.
// Before, a closed port deleted app.dat, junk for Tallowmere.exe overwrote and then deleted the
// application, and a library named like one the tools load was left beside them.
TEST_F(FaultMatrixTest, PackageUrlNamingAProgramFileNeverTouchesIt)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
    struct Case {
        const char* name;
        std::string url;                      // of the package
        std::optional<std::string> servedAs;  // the path served with junk; nothing: not served
    };
    const Case cases[] = {
        {"a data file, closed port", closed + "/app.dat", std::nullopt},
        {"the application, answered with junk", m_server.Url("/Tallowmere.exe"),
         "/Tallowmere.exe"},
        {"a library the tools would load, answered with junk", m_server.Url("/bcrypt.dll"),
         "/bcrypt.dll"},
        {"the updater itself, answered with junk", m_server.Url("/files/updater.exe"),
         "/files/updater.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        App().WriteClientIni(m_server.Url("/server.ini"), 1);
        m_server.Serve("/server.ini", CShippedFolder::ServerIni(2, c.url));
        if (c.servedAs)
            m_server.Serve(*c.servedAs, "MZ this is junk, neither a program nor an archive");
        const std::vector<std::string> before = Snapshot(App());
        const size_t requestsBefore = m_server.Requests().size();

        ExpectRun(App().Run(), 0, 1);

        EXPECT_EQ(App().ClientVersion(), 1);
        std::vector<std::string> requests = m_server.Requests();
        requests.erase(requests.begin(), requests.begin() + requestsBefore);
        std::vector<std::string> expected = {"/server.ini"};
        if (c.servedAs)
            expected.push_back(*c.servedAs);
        EXPECT_EQ(requests, expected);
        EXPECT_EQ(Snapshot(App()), before);
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        EXPECT_FALSE(FileExists(App() / "bcrypt.dll"));
        EXPECT_FALSE(FolderExists(App() / "Temp"));
    }
}

// Temp as a killed run left it, with a file that the next release lacks and an older copy of
// one it brings: the run empties it first, so exactly the release is installed.
TEST_F(FaultMatrixTest, TempLeftByAnInterruptedRunIsEmptiedBeforeTheExtraction)
{
    const std::string clientUrl = m_server.Url("/server.ini");
    App().WriteClientIni(clientUrl, 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    const std::vector<std::string> before = Snapshot(App());
    MakeFolders(App() / "Temp\\bin\\old");
    WriteTextFile(App() / "Temp\\stale.dll", "from an interrupted run");
    WriteTextFile(App() / "Temp\\bin\\old\\gone.txt", "from an interrupted run");
    WriteTextFile(App() / "Temp\\app.dat", "an older release's data");
    SetAttributes(App() / "Temp\\stale.dll", FILE_ATTRIBUTE_READONLY);

    ExpectRun(App().Run(), 0, 1);

    ExpectInstalled(before, clientUrl, 2);
    EXPECT_FALSE(FileExists(App() / "stale.dll"));
    EXPECT_FALSE(FolderExists(App() / "bin\\old"));
}

// A Temp that cannot be emptied (a file in it held open without sharing): the update is dropped
// before the package is fetched, and the application is started.
TEST_F(FaultMatrixTest, TempThatCannotBeEmptiedDropsTheUpdate)
{
    App().WriteClientIni(m_server.Url("/server.ini"), 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    MakeFolders(App() / "Temp");
    WriteTextFile(App() / "Temp\\held.dll", "held by another program");
    const std::vector<std::string> before = Snapshot(App());
    platform::CUniqueFileHandle held(::CreateFileA((App() / "Temp\\held.dll").c_str(), GENERIC_READ,
                                                   0, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);

    UpdaterRun run = App().Run();
    held.reset();

    ExpectRun(run, 0, 1);
    EXPECT_EQ(App().ClientVersion(), 1);
    EXPECT_EQ(m_server.Requests(), std::vector<std::string>{"/server.ini"});
    EXPECT_EQ(Snapshot(App()), before);
    EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
}

// Entries whose names lead out of the extraction folder: 7-Zip drops the ".." steps, the roots
// and the drive letters' colons, so each lands below Temp and the release installs with them
// at those places. Checked twice: while the updater waits for Quenbrook.exe, when the package
// has been extracted and nothing copied, and after the installation.
TEST_F(FaultMatrixTest, ArchiveEntriesCannotLeaveTemp)
{
    Lay(m_temp / "Deep\\App");
    const std::string tag = "-fm" + std::to_string(::GetCurrentProcessId()) + ".txt";
    const std::string parent = ParentFolder(m_temp.Path());
    struct Entry {
        std::string name;    // as stored in the archive
        std::string inTemp;  // where 7-Zip puts it below Temp
        std::string escape;  // where it would have landed, had the name been followed
    };
    const Entry entries[] = {
        {"../up1" + tag, "up1" + tag, App() / ("up1" + tag)},
        {"..\\up1b" + tag, "up1b" + tag, App() / ("up1b" + tag)},
        {"../../up2" + tag, "up2" + tag, m_temp / ("Deep\\up2" + tag)},
        {"../../../up3" + tag, "up3" + tag, m_temp / ("up3" + tag)},
        {"../../../../up4" + tag, "up4" + tag, parent + "\\up4" + tag},
        {"..\\..\\..\\..\\up4b" + tag, "up4b" + tag, parent + "\\up4b" + tag},
        {"bin/../../../../../up4c" + tag, "bin\\up4c" + tag, parent + "\\up4c" + tag},
        {"/root" + tag, "root" + tag, "\\root" + tag},
        {"\\rootb" + tag, "rootb" + tag, "\\rootb" + tag},
        {"C:/drive" + tag, "C_\\drive" + tag, "C:\\drive" + tag},
        {"C:\\driveb" + tag, "C_\\driveb" + tag, "C:\\driveb" + tag},
        {"C:drivec" + tag, "C_drivec" + tag, "C:\\drivec" + tag},
        {"Z:/zdrive" + tag, "Z_\\zdrive" + tag, "Z:\\zdrive" + tag},
        {"//?/C:/unc" + tag, "_\\C_\\unc" + tag, "C:\\unc" + tag},
    };
    std::vector<ZipEntry> zip = {{"app.dat", "release 2 data"}};
    std::vector<std::string> inTemp = {"app.dat=release 2 data"};
    for (const Entry& e : entries) {
        zip.push_back({e.name, "entry " + e.name});
        inTemp.push_back(e.inTemp + "=entry " + e.name);
    }
    std::sort(inTemp.begin(), inTemp.end());
    const std::string clientUrl = m_server.Url("/server.ini");
    App().WriteClientIni(clientUrl, 1);
    ServeUpdate(2, "/release.zip", MakeZip(zip));
    CChildProcess quenbrook = StartQuenbrook(m_temp.Path(), "sleep 600000");
    ASSERT_TRUE(quenbrook);
    const std::vector<std::string> before = Snapshot(App());
    const std::vector<std::string> outsideBefore =
        Without(Listing(m_temp.Path()), "Deep\\App\\");

    auto expectNothingEscaped = [&](bool installed) {
        for (const Entry& e : entries) {
            SCOPED_TRACE(e.name);
            // The one-step escapes name places inside the program folder, where the release
            // puts the same entries once it is installed.
            if (!installed || e.escape.rfind(App().Path(), 0) != 0) {
                EXPECT_FALSE(FileExists(e.escape));
            }
        }
        EXPECT_EQ(Without(Listing(m_temp.Path()), "Deep\\App\\"), outsideBefore);
    };

    CChildProcess updater(UpdaterCommandLine(App()));
    ASSERT_TRUE(updater);
    ASSERT_TRUE(ReachesTheWaitForQuenbrook(updater))
        << "the updater ended instead of waiting for Quenbrook.exe";

    EXPECT_EQ(TreeListing(App() / "Temp"), inTemp);
    std::vector<std::string> beforeWithTemp = before;
    for (const std::string& line : inTemp)
        beforeWithTemp.push_back("Temp\\" + line);
    // The program folder's lock, held while the run goes on.
    beforeWithTemp.push_back("updater.lock=");
    std::sort(beforeWithTemp.begin(), beforeWithTemp.end());
    EXPECT_EQ(Snapshot(App()), beforeWithTemp) << "only Temp may have changed so far";
    expectNothingEscaped(false);

    quenbrook.End(0);
    EXPECT_EQ(updater.WaitForEnd(60000), std::optional<uint32_t>(0));
    EXPECT_TRUE(WaitUntilNoProcess("Tallowmere.exe", 60000));

    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    EXPECT_EQ(App().ClientVersion(), 2);
    EXPECT_EQ(Snapshot(App()), Changed(before, Plus(inTemp, ClientIniLine(clientUrl, 2))));
    EXPECT_FALSE(FolderExists(App() / "Temp"));
    expectNothingEscaped(true);
}

// ---------------------------------------------------------------------------------------------
// Places in the program folder that cannot be written

// Each fault makes one write of the run fail for real, on Windows as under Wine.
TEST_F(FaultMatrixTest, PlaceThatCannotBeWrittenStopsOnlyWhatNeedsIt)
{
    struct Case {
        const char* name;
        std::function<void(const CShippedFolder&)> lay;
        std::vector<ZipEntry> alsoPackaged;  // besides release 2
        bool packageRequested;
        bool started;
        bool tempKeptWhole;  // else no Temp is left
    };
    const Case cases[] = {
        // curl.exe cannot write server.ini; there is no version to read.
        {"server.ini is a folder",
         [](const CShippedFolder& app) { MakeFolders(app / "server.ini"); }, {}, false, true,
         false},
        // curl.exe cannot write the package: the download is dropped, the folder stays.
        {"the package's name is a folder",
         [](const CShippedFolder& app) {
             MakeFolders(app / "updater.download.zip");
             WriteTextFile(app / "updater.download.zip\\user.txt", "a user's file");
         },
         {}, true, true, false},
        // Temp cannot be emptied before the download: the update is dropped, the file stays.
        {"Temp is a file",
         [](const CShippedFolder& app) { WriteTextFile(app / "Temp", "a user's file"); }, {}, false,
         true, false},
        // A folder cannot be replaced with a file, and it would be so on every run: the
        // release is dropped before anything is moved, and the application started.
        {"a released file's place is a folder",
         [](const CShippedFolder& app) {
             ::DeleteFileA((app / "app.dat").c_str());
             MakeFolders(app / "app.dat");
             WriteTextFile(app / "app.dat\\user.txt", "a user's file");
         },
         {}, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        CHttpServer server;
        AnnounceReleaseTwo(server);
        std::vector<ZipEntry> package = kRelease2;
        std::vector<std::string> packaged = kRelease2Files;
        for (const ZipEntry& entry : c.alsoPackaged) {
            package.push_back(entry);
            packaged = Plus(packaged, entry.name + "=" + entry.content);
        }
        server.Serve("/release.zip", MakeZip(package));
        c.lay(App());
        const std::vector<std::string> before = Snapshot(App());

        ExpectRun(App().Run(), 0, c.started ? 1 : 0);

        EXPECT_EQ(App().ClientVersion(), 1);
        const std::vector<std::string> requested =
            c.packageRequested ? std::vector<std::string>{"/server.ini", "/release.zip"}
                               : std::vector<std::string>{"/server.ini"};
        EXPECT_EQ(server.Requests(), requested);
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        if (c.tempKeptWhole) {
            EXPECT_EQ(TreeListing(App() / "Temp"), packaged);
            ExpectOnlyPackagedFilesChanged(before, Without(Snapshot(App()), "Temp\\"), packaged);
        } else {
            EXPECT_FALSE(FolderExists(App() / "Temp"));
            EXPECT_EQ(Snapshot(App()), before);
        }
    }
}

// The program folder, a folder of the release or client.ini made immutable, so that no write
// into it succeeds; once the flag is lifted, the next run installs the release.
TEST_F(FaultMatrixTest, ImmutableProgramFolderOrPartOfItStopsOnlyWhatNeedsIt)
{
    struct Case {
        const char* name;
        const char* immutable;  // below the program folder; empty for the folder itself
        bool started;
        bool installed;
        bool tempKeptWhole;
    };
    const Case cases[] = {
        // No file can be made in it: the package download fails and is dropped.
        {"program folder", "", true, false, false},
        // The copy cannot make bin\plugins: the run stops before the application.
        {"a folder of the release", "bin", false, false, true},
        // The release installs but its version cannot be recorded: the next run installs it
        // again.
        {"client.ini", "client.ini", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTestFolder folder;
        Lay(folder / "App");
        MakeFolders(App() / "bin");
        WriteTextFile(App() / "bin\\engine.dll", "engine 1");
        // Files that the run rewrites must exist already where no file can be made.
        WriteTextFile(App() / "server.ini", "");
        WriteTextFile(App() / "Tallowmere.log", "");
        const std::string clientUrl = m_server.Url("/server.ini");
        App().WriteClientIni(clientUrl, 1);
        ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
        const size_t requestsBefore = m_server.Requests().size();
        const std::vector<std::string> before = Snapshot(App());

        CImmutable immutable(std::string(c.immutable).empty() ? Unslashed(App().Path())
                                                              : App() / c.immutable);
        if (!immutable.IsSet())
            GTEST_SKIP() << "cannot make a place immutable here (" << immutable.Status()
                         << "); on Windows a deny entry in the folder's ACL makes this fault";

        ExpectRun(App().Run(), 0, c.started ? 1 : 0);

        EXPECT_EQ(App().ClientVersion(), 1);
        std::vector<std::string> requests = m_server.Requests();
        requests.erase(requests.begin(), requests.begin() + requestsBefore);
        EXPECT_EQ(requests, (std::vector<std::string>{"/server.ini", "/release.zip"}));
        EXPECT_FALSE(FileExists(App() / "updater.download.zip"));
        if (c.installed) {
            EXPECT_EQ(Snapshot(App()), Changed(before, kRelease2Files));
        } else if (c.tempKeptWhole) {
            EXPECT_EQ(TreeListing(App() / "Temp"), kRelease2Files);
            ExpectOnlyPackagedFilesChanged(before, Without(Snapshot(App()), "Temp\\"),
                                           kRelease2Files);
        } else {
            EXPECT_EQ(Snapshot(App()), before);
        }
        if (!c.tempKeptWhole) {
            EXPECT_FALSE(FolderExists(App() / "Temp"));
        }

        immutable.Lift();
        ExpectRun(App().Run(), 0, c.started ? 2 : 1);
        ExpectInstalled(before, clientUrl, 2);
    }
}

// ---------------------------------------------------------------------------------------------
// Updaters started together

// Of updaters let go at one moment, one does the work: one set of requests, one installation
// and one start of the application. The others end at once with exit status 0 and start
// nothing. Quenbrook.exe keeps the one that works waiting, so that the others all meet it.
TEST_F(FaultMatrixTest, UpdatersStartedTogetherDoTheWorkOnce)
{
    for (size_t count : {2u, 10u}) {
        SCOPED_TRACE(std::to_string(count) + " updaters");
        CTestFolder folder;
        Lay(folder / "App");
        CHttpServer server;
        const std::string clientUrl = server.Url("/server.ini");
        App().WriteClientIni(clientUrl, 1);
        server.Serve("/server.ini", CShippedFolder::ServerIni(2, server.Url("/release.zip")));
        server.Serve("/release.zip", MakeZip(kRelease2));
        const std::vector<std::string> before = Snapshot(App());
        CChildProcess quenbrook = StartQuenbrook(folder.Path(), "sleep 600000");
        ASSERT_TRUE(quenbrook);

        std::vector<CChildProcess> updaters;
        for (size_t i = 0; i < count; ++i) {
            updaters.emplace_back(UpdaterCommandLine(App()), true);
            ASSERT_TRUE(updaters.back());
        }
        for (CChildProcess& updater : updaters)
            updater.Resume();

        auto ended = [&] {
            return static_cast<size_t>(
                std::count_if(updaters.begin(), updaters.end(),
                              [](const CChildProcess& u) { return u.HasEnded(); }));
        };
        ASSERT_TRUE(WaitFor([&] { return ended() >= count - 1; }, 60000))
            << ended() << " of " << count << " updaters ended; the others all went on";
        EXPECT_EQ(ended(), count - 1) << "the one that works must still wait for Quenbrook.exe";
        for (const CChildProcess& updater : updaters) {
            if (updater.HasEnded()) {
                EXPECT_EQ(updater.WaitForEnd(0), std::optional<uint32_t>(0));
            }
        }
        EXPECT_TRUE(WaitUntilNoProcess("Tallowmere.exe", 60000));
        EXPECT_TRUE(App().ApplicationStarts().empty())
            << "an updater that lost started the application";

        quenbrook.End(0);
        for (const CChildProcess& updater : updaters)
            EXPECT_EQ(updater.WaitForEnd(60000), std::optional<uint32_t>(0));
        EXPECT_TRUE(WaitUntilNoProcess("Tallowmere.exe", 60000));

        EXPECT_EQ(App().ApplicationStarts().size(), 1u);
        EXPECT_EQ(server.Requests(), (std::vector<std::string>{"/server.ini", "/release.zip"}));
        ExpectInstalled(before, clientUrl, 2);
    }
}

// ---------------------------------------------------------------------------------------------
// The program the installation waits for

// Two launchers run: the installation waits for both, not only the first one found.
TEST_F(FaultMatrixTest, EveryRunningLauncherIsWaitedFor)
{
    const std::string clientUrl = m_server.Url("/server.ini");
    App().WriteClientIni(clientUrl, 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    const std::vector<std::string> before = Snapshot(App());
    CTestFolder second;
    CChildProcess first = StartQuenbrook(m_temp.Path(), "sleep 600000");
    CChildProcess other = StartQuenbrook(second.Path(), "sleep 600000");
    ASSERT_TRUE(first && other);

    CChildProcess updater(UpdaterCommandLine(App()));
    ASSERT_TRUE(updater);
    ASSERT_TRUE(ReachesTheWaitForQuenbrook(updater))
        << "the updater ended instead of waiting for Quenbrook.exe";

    // Whichever it waits for first, one ending leaves the other running: still no copy.
    first.End(0);
    EXPECT_FALSE(WaitFor([&] { return updater.HasEnded(); }, 3000))
        << "the updater went on while a second Quenbrook.exe ran";
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data") << "copied while one ran";

    other.End(0);
    EXPECT_EQ(updater.WaitForEnd(60000), std::optional<uint32_t>(0));
    EXPECT_TRUE(WaitUntilNoProcess("Tallowmere.exe", 60000));
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    ExpectInstalled(before, clientUrl, 2);
}

// 259 is also what the exit code of a running process reads: only the end itself can tell.
TEST_F(FaultMatrixTest, QuenbrookEndingWithCode259IsSeenAsEnded)
{
    const std::string clientUrl = m_server.Url("/server.ini");
    App().WriteClientIni(clientUrl, 1);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    const std::vector<std::string> before = Snapshot(App());
    CChildProcess quenbrook = StartQuenbrook(m_temp.Path(), "sleep 600000");
    ASSERT_TRUE(quenbrook);

    CChildProcess updater(UpdaterCommandLine(App()));
    ASSERT_TRUE(updater);
    ASSERT_TRUE(ReachesTheWaitForQuenbrook(updater))
        << "the updater ended instead of waiting for Quenbrook.exe";
    EXPECT_EQ(ReadTextFile(App() / "app.dat"), "release 1 data") << "copied while Quenbrook ran";

    quenbrook.End(STILL_ACTIVE);
    ASSERT_EQ(quenbrook.WaitForEnd(0), std::optional<uint32_t>(STILL_ACTIVE));
    const std::optional<uint32_t> exitCode = updater.WaitForEnd(30000);
    ASSERT_TRUE(exitCode.has_value())
        << "the updater still waits for a Quenbrook.exe that has ended";
    EXPECT_EQ(*exitCode, 0u);
    // The installation follows the end within about a second of polling, plus the copy.
    const double lagMs = (static_cast<double>(updater.ExitTime()) -
                          static_cast<double>(quenbrook.ExitTime())) /
                         10000.0;
    EXPECT_LE(lagMs, 3000.0);

    EXPECT_TRUE(WaitUntilNoProcess("Tallowmere.exe", 60000));
    EXPECT_EQ(App().ApplicationStarts().size(), 1u);
    ExpectInstalled(before, clientUrl, 2);
}

// ---------------------------------------------------------------------------------------------
// Read-only files. Wine replaces a read-only file where Windows refuses, but keeps it read-only,
// so the attribute after the run shows whether the updater dealt with it.

TEST_F(FaultMatrixTest, ReadOnlyFileOfAPackageInstallsAndALaterUpdateReplacesIt)
{
    const std::string clientUrl = m_server.Url("/server.ini");
    App().WriteClientIni(clientUrl, 1);
    std::vector<ZipEntry> release2 = kRelease2;
    release2[2].readOnly = true;  // bin/engine.dll
    ServeUpdate(2, "/release-2.zip", MakeZip(release2));
    const std::vector<std::string> before = Snapshot(App());

    ExpectRun(App().Run(), 0, 1);
    // Temp held the read-only file too, and is gone.
    ExpectInstalled(before, clientUrl, 2);
    ASSERT_NE(Attributes(App() / "bin\\engine.dll") & FILE_ATTRIBUTE_READONLY, 0u)
        << "the package's read-only attribute did not reach the program folder";

    const std::vector<ZipEntry> release3 = {{"bin/", ""}, {"bin/engine.dll", "engine 3"}};
    ServeUpdate(3, "/release-3.zip", MakeZip(release3));
    const std::vector<std::string> before3 = Snapshot(App());

    ExpectRun(App().Run(), 0, 2);
    EXPECT_EQ(App().ClientVersion(), 3);
    EXPECT_EQ(Snapshot(App()),
              Changed(before3, {"bin\\engine.dll=engine 3", ClientIniLine(clientUrl, 3)}));
    EXPECT_EQ(Attributes(App() / "bin\\engine.dll") & FILE_ATTRIBUTE_READONLY, 0u);
    EXPECT_FALSE(FolderExists(App() / "Temp"));
    EXPECT_EQ(m_server.Requests(), (std::vector<std::string>{"/server.ini", "/release-2.zip",
                                                             "/server.ini", "/release-3.zip"}));
}

TEST_F(FaultMatrixTest, ReadOnlyFileInTheProgramFolderIsReplaced)
{
    const std::string clientUrl = m_server.Url("/server.ini");
    App().WriteClientIni(clientUrl, 1);
    MakeFolders(App() / "bin");
    WriteTextFile(App() / "bin\\engine.dll", "engine 1");
    SetAttributes(App() / "app.dat", FILE_ATTRIBUTE_READONLY);
    SetAttributes(App() / "bin\\engine.dll", FILE_ATTRIBUTE_READONLY);
    ServeUpdate(2, "/release.zip", MakeZip(kRelease2));
    const std::vector<std::string> before = Snapshot(App());

    ExpectRun(App().Run(), 0, 1);

    ExpectInstalled(before, clientUrl, 2);
    for (const char* name : {"app.dat", "bin\\engine.dll"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Attributes(App() / name) & FILE_ATTRIBUTE_READONLY, 0u);
    }
    EXPECT_EQ(m_server.Requests(), (std::vector<std::string>{"/server.ini", "/release.zip"}));
}

}  // namespace
