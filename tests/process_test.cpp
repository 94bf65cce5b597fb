// The tool runner, the process lookup and the exit wait, against real child processes: the
// build's probe.exe, and copies of it under names of a test's own choosing.
#include "process/process_wait.h"
#include "process/tool_runner.h"
#include "tests/support/fault_seam.h"
#include "tests/support/files.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace {

// The "key=value" lines that probe.exe's report mode writes.
std::map<std::string, std::string> ReadReport(const std::string& path)
{
    std::map<std::string, std::string> values;
    std::istringstream text(ReadTextFile(path));
    for (std::string line; std::getline(text, line);) {
        std::string::size_type equals = line.find('=');
        if (equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

// A started child process, ended and closed when the test leaves, whatever its path.
class CChild {
public:
    CChild() = default;
    explicit CChild(HANDLE process) : m_hProcess(process) {}
    ~CChild()
    {
        if (m_hProcess == nullptr)
            return;
        if (::WaitForSingleObject(m_hProcess, 0) == WAIT_TIMEOUT)
            ::TerminateProcess(m_hProcess, 99);
        ::WaitForSingleObject(m_hProcess, 10000);
        ::CloseHandle(m_hProcess);
    }
    CChild(const CChild&) = delete;
    CChild& operator=(const CChild&) = delete;
    CChild(CChild&& other) noexcept : m_hProcess(std::exchange(other.m_hProcess, nullptr)) {}

    explicit operator bool() const { return m_hProcess != nullptr; }
    HANDLE Handle() const { return m_hProcess; }
    uint32_t Id() const { return ::GetProcessId(m_hProcess); }
    bool HasEnded() const { return ::WaitForSingleObject(m_hProcess, 0) == WAIT_OBJECT_0; }

private:
    HANDLE m_hProcess = nullptr;
};

// `ansi` (bytes of the ANSI code page) as UTF-8, which the test helpers take.
std::string Utf8FromAnsi(const std::string& ansi)
{
    std::wstring wide(ansi.size(), L'\0');
    wide.resize(static_cast<size_t>(::MultiByteToWideChar(
        CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(),
        static_cast<int>(wide.size()))));
    return Utf8(wide);
}

// Copies probe.exe into `folder` as `imageName` (in the ANSI code page, as the process list
// gives names) and starts it with `arguments`.
CChild StartProbeCopy(const CTestFolder& folder, const std::string& imageName,
                      const std::string& arguments)
{
    const std::string path = folder / imageName;
    if (!::CopyFileA((ProgramFolderOfTests() + "probe.exe").c_str(), path.c_str(), FALSE)) {
        ADD_FAILURE() << "cannot copy probe.exe to " << path << ", error " << ::GetLastError();
        return CChild();
    }
    platform::CUniqueHandle process = StartProcess("\"" + Utf8FromAnsi(path) + "\" " + arguments);
    if (!process)
        ADD_FAILURE() << "cannot start " << path << ", error " << ::GetLastError();
    return CChild(process.release());
}

uint64_t Now100ns()
{
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return (uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
}

uint64_t ExitTime100ns(const CChild& child)
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(child.Handle(), &created, &exited, &kernel, &user))
        return 0;
    return (uint64_t{exited.dwHighDateTime} << 32) | exited.dwLowDateTime;
}

struct WaitOutcome {
    bool result = false;
    bool childEndedBeforeReturn = false;  // the child's handle was signalled when the wait returned
    uint64_t returnedAt = 0;              // system time, 100 ns units
};

// Runs WaitForProcessExit on a thread of its own, so that a wait that never ends fails the
// test after `limitMs` instead of holding up the whole run. Empty when it did not end in time.
std::optional<WaitOutcome> WaitForExitWithin(uint32_t processId, HANDLE child, DWORD limitMs)
{
    auto promise = std::make_shared<std::promise<WaitOutcome>>();
    std::future<WaitOutcome> done = promise->get_future();
    std::thread([processId, child, promise] {
        WaitOutcome outcome;
        outcome.result = WaitForProcessExit(processId);
        outcome.childEndedBeforeReturn =
            child != nullptr && ::WaitForSingleObject(child, 0) == WAIT_OBJECT_0;
        outcome.returnedAt = Now100ns();
        promise->set_value(outcome);
    }).detach();
    if (done.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready)
        return std::nullopt;
    return done.get();
}

// Runs WaitForEveryProcessExit for `imageName` on a thread of its own, as WaitForExitWithin
// does: its result, or nothing when it did not end within `limitMs`.
std::optional<bool> WaitForEveryCopyWithin(const std::string& imageName, DWORD limitMs)
{
    auto promise = std::make_shared<std::promise<bool>>();
    std::future<bool> done = promise->get_future();
    std::thread([imageName, promise] { promise->set_value(WaitForEveryProcessExit(imageName)); })
        .detach();
    if (done.wait_for(std::chrono::milliseconds(limitMs)) != std::future_status::ready)
        return std::nullopt;
    return done.get();
}

// Makes `folder` the current folder for the life of the object.
class CCurrentFolder {
public:
    explicit CCurrentFolder(const std::string& folder)
    {
        ::GetCurrentDirectoryA(MAX_PATH, m_szSaved);
        EXPECT_TRUE(::SetCurrentDirectoryA(folder.c_str())) << folder;
    }
    ~CCurrentFolder() { ::SetCurrentDirectoryA(m_szSaved); }
    CCurrentFolder(const CCurrentFolder&) = delete;
    CCurrentFolder& operator=(const CCurrentFolder&) = delete;

private:
    char m_szSaved[MAX_PATH] = "";
};

class ProcessTest : public testing::Test {
protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }

    CTestFolder m_temp;
};

using ToolRunnerTest = ProcessTest;
using ProcessLookupTest = ProcessTest;
using ProcessWaitTest = ProcessTest;

// ---------------------------------------------------------------------------------------------
// RunAndWait

TEST_F(ToolRunnerTest, ProgramThatCannotBeStartedGivesFalseAndShowsNothing)
{
    const std::string missing = m_temp / "missing.exe";
    const std::string commandLines[] = {
        "\"no-such-tool.exe\" -o \"x.txt\" \"http://example.com/\"",
        "no-such-tool.exe x -y",
        "\"" + missing + "\" exit 0",
    };
    for (const std::string& line : commandLines) {
        SCOPED_TRACE(line);
        std::optional<uint32_t> exitCode = 5;
        EXPECT_FALSE(RunAndWait(line, &exitCode));
        EXPECT_FALSE(exitCode.has_value());
    }
    EXPECT_TRUE(fault::MessageBoxes().empty());
}

TEST_F(ToolRunnerTest, AnyExitCodeGivesTrueAndIsReported)
{
    const uint32_t codes[] = {0, 1, 2, 259, 0xC0000005};
    for (uint32_t code : codes) {
        SCOPED_TRACE(code);
        std::optional<uint32_t> exitCode;
        EXPECT_TRUE(RunAndWait("probe.exe exit " + std::to_string(static_cast<int>(code)),
                               &exitCode));
        EXPECT_EQ(exitCode, code);
    }
    EXPECT_TRUE(RunAndWait("probe.exe exit 1"));  // the exit code is optional for the caller
    EXPECT_TRUE(fault::MessageBoxes().empty());
}

TEST_F(ToolRunnerTest, WaitsUntilTheChildHasEnded)
{
    // The exit code can only be 7 once the child has ended; while it runs it reads 259.
    std::optional<uint32_t> exitCode;
    EXPECT_TRUE(RunAndWait("probe.exe sleep 1500 7", &exitCode));
    EXPECT_EQ(exitCode, 7u);
    EXPECT_TRUE(fault::MessageBoxes().empty());
}

TEST_F(ToolRunnerTest, ChildStartsWithItsWindowHidden)
{
    const std::string report = m_temp / "report.txt";
    ASSERT_TRUE(RunAndWait("probe.exe report \"" + report + "\""));
    std::map<std::string, std::string> values = ReadReport(report);
    EXPECT_EQ(values["flags"], std::to_string(STARTF_USESHOWWINDOW));
    EXPECT_EQ(values["show"], std::to_string(SW_HIDE));
}

TEST_F(ToolRunnerTest, InputReachesTheChildOnItsStandardInputOnly)
{
    // A proxy's password goes this way: whole, to the end (the child sees the pipe close), with
    // nothing of it on the command line; larger than a pipe's usual buffer too.
    const std::string copy = m_temp / "input.txt";
    std::string big;
    for (int i = 0; big.size() < 70000; ++i)
        big += "line " + std::to_string(i) + " \"quoted\" \\ \xC3\xA9\n";
    for (const std::string& input : {std::string("proxy-user = \"alice:pw\"\n"), big}) {
        ::DeleteFileA(copy.c_str());
        std::optional<uint32_t> exitCode;
        const std::string line = "probe.exe input \"" + copy + "\"";
        EXPECT_EQ(RunAndWatch(line, &exitCode, nullptr, input), ToolRun::Ended);
        EXPECT_EQ(exitCode, 0u);
        EXPECT_EQ(ReadTextFile(copy), input);
    }
    // Without input the child gets none: no handle of the updater's is passed on.
    const std::string report = m_temp / "report.txt";
    ASSERT_TRUE(RunAndWait("probe.exe report \"" + report + "\""));
    EXPECT_EQ(ReadReport(report)["flags"], std::to_string(STARTF_USESHOWWINDOW));
}

TEST_F(ToolRunnerTest, CommandLineReachesTheChildUnchanged)
{
    // The current folder is elsewhere and holds a decoy of the same name: the program must
    // still come from the folder of the running executable.
    CopyOrFail(ProgramFolderOfTests() + "Tallowmere.exe", m_temp / "probe.exe");
    CCurrentFolder current(m_temp.Path());

    const std::string report = m_temp / "report.txt";
    const std::string quotedReport = "\"" + report + "\"";
    const std::string commandLines[] = {
        "\"probe.exe\" report " + quotedReport,
        "probe.exe report " + quotedReport,
        "\"probe.exe\" report " + quotedReport + " 0 -o \"C:\\Program Files\\x y\\server.ini\" \"\"",
        "probe.exe report " + quotedReport + " 0 -o\"C:\\My Game\\Temp\" -y  \"two  blanks\"",
    };
    for (const std::string& line : commandLines) {
        SCOPED_TRACE(line);
        ::DeleteFileA(report.c_str());
        std::optional<uint32_t> exitCode;
        EXPECT_TRUE(RunAndWait(line, &exitCode));
        EXPECT_EQ(exitCode, 0u);
        EXPECT_EQ(ReadReport(report)["cmdline"], line);
    }
    EXPECT_FALSE(FileExists(m_temp / "Tallowmere.log")) << "the decoy in the current folder ran";
}

TEST_F(ToolRunnerTest, FailedWaitShowsTheMessageAndStillGivesTrue)
{
    fault::FailWaits(true);
    std::optional<uint32_t> exitCode = 5;
    EXPECT_TRUE(RunAndWait("\"probe.exe\" exit 3", &exitCode));
    EXPECT_FALSE(exitCode.has_value()) << "no end was seen, so there is no exit code";

    std::vector<fault::MessageBoxCall> boxes = fault::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "exit for other reason ");
    EXPECT_EQ(boxes[0].title, "process_test");
    EXPECT_EQ(boxes[0].type, static_cast<UINT>(MB_OK | MB_ICONEXCLAMATION | MB_APPLMODAL));
    EXPECT_EQ(boxes[0].owner, nullptr);
    fault::Reset();
    EXPECT_TRUE(WaitUntilNoProcess("probe.exe", 10000));
}

TEST_F(ToolRunnerTest, UnreadableExitCodeGivesTrueWithNoCode)
{
    fault::FailExitCodeReadsAfter(0);
    std::optional<uint32_t> exitCode = 5;
    EXPECT_TRUE(RunAndWait("probe.exe exit 0", &exitCode));
    EXPECT_FALSE(exitCode.has_value());
    EXPECT_TRUE(fault::MessageBoxes().empty());
}

// What a tool starts and leaves behind ends with the tool's run: it lives in the run's job.
TEST_F(ToolRunnerTest, WhatTheToolLeftRunningEndsWithTheRun)
{
    const std::string probe = m_temp / "probe.exe";
    CopyOrFail(ProgramFolderOfTests() + "probe.exe", probe);
    CopyOrFail(ProgramFolderOfTests() + "probe.exe", m_temp / "Orphan.exe");

    std::optional<uint32_t> code;
    ASSERT_TRUE(RunAndWait("\"" + probe + "\" spawn \"" + (m_temp / "Orphan.exe") +
                               "\" sleep 60000",
                           &code));
    EXPECT_EQ(code, std::optional<uint32_t>(0));
    EXPECT_TRUE(WaitUntilNoProcess("Orphan.exe", 10000))
        << "a process the tool started outlived the tool's run";
}

// ---------------------------------------------------------------------------------------------
// FindProcessId

TEST_F(ProcessLookupTest, FindsByLastComponentInAnyAsciiCase)
{
    CChild child = StartProbeCopy(m_temp, "MiXeD.exe", "sleep 60000");
    ASSERT_TRUE(child);

    struct Case {
        std::string name;
        bool found;
    };
    const Case cases[] = {
        {"MiXeD.exe", true},
        {"mixed.exe", true},
        {"MIXED.EXE", true},
        {"C:\\Program Files\\Somewhere Else\\mIxEd.ExE", true},
        {m_temp / "MiXeD.exe", true},
        {"\\MIXED.exe", true},
        {"MiXeD", false},
        {"MiXeD.ex", false},
        {"xMiXeD.exe", false},
        {"MiXeD.exe ", false},
        {"MiXeD.exe\\", false},
        {"Z:/tmp/MiXeD.exe", false},
        {"no-such-process-4f2a.exe", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name: [" + c.name + "]");
        EXPECT_EQ(FindProcessId(c.name), c.found ? child.Id() : 0u);
    }
}

TEST_F(ProcessLookupTest, LettersBeyondAsciiMustMatchExactly)
{
    // Capital and small A with diaeresis in the ANSI code page, when it has them.
    char capital[8] = "";
    char small[8] = "";
    BOOL capitalLost = FALSE;
    BOOL smallLost = FALSE;
    if (::WideCharToMultiByte(CP_ACP, 0, L"\u00C4", 1, capital, sizeof(capital) - 1, nullptr,
                              &capitalLost) != 1 ||
        ::WideCharToMultiByte(CP_ACP, 0, L"\u00E4", 1, small, sizeof(small) - 1, nullptr,
                              &smallLost) != 1 ||
        capitalLost || smallLost)
        GTEST_SKIP() << "the ANSI code page " << ::GetACP() << " has no single-byte A umlaut";

    CChild child = StartProbeCopy(m_temp, std::string(capital) + "pfel.exe", "sleep 60000");
    ASSERT_TRUE(child);

    struct Case {
        std::string name;
        bool found;
    };
    const Case cases[] = {
        {std::string(capital) + "pfel.exe", true},
        {std::string(capital) + "PFEL.EXE", true},
        {std::string(small) + "pfel.exe", false},
        {std::string(small) + "PFEL.EXE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name: [" + c.name + "]");
        EXPECT_EQ(FindProcessId(c.name), c.found ? child.Id() : 0u);
    }
}

TEST_F(ProcessLookupTest, FindsEveryCopyInTheListsOrder)
{
    CChild first = StartProbeCopy(m_temp, "Twice.exe", "sleep 60000");
    CTestFolder other;
    CChild second = StartProbeCopy(other, "Twice.exe", "sleep 60000");
    ASSERT_TRUE(first && second);

    std::vector<uint32_t> ids = FindProcessIds("twice.EXE");
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(FindProcessId("Twice.exe"), ids[0]);
    std::sort(ids.begin(), ids.end());
    std::vector<uint32_t> started = {first.Id(), second.Id()};
    std::sort(started.begin(), started.end());
    EXPECT_EQ(ids, started);
    EXPECT_TRUE(FindProcessIds("").empty());
    EXPECT_TRUE(FindProcessIds("no-such-process-4f2a.exe").empty());
}

// ---------------------------------------------------------------------------------------------
// WaitForProcessExit

TEST_F(ProcessWaitTest, NoProcessEndsTheWaitAtOnce)
{
    // Id 0 (nothing found), and the id of a process that is gone with every handle closed.
    uint32_t goneId = 0;
    {
        CChild gone = StartProbeCopy(m_temp, "Gone.exe", "exit 0");
        ASSERT_TRUE(gone);
        ASSERT_EQ(::WaitForSingleObject(gone.Handle(), 10000), WAIT_OBJECT_0);
        goneId = gone.Id();
    }
    for (uint32_t id : {0u, goneId}) {
        SCOPED_TRACE(id);
        // "At once": well before the first one-second step of a poll.
        std::optional<WaitOutcome> outcome = WaitForExitWithin(id, nullptr, 800);
        ASSERT_TRUE(outcome.has_value()) << "the wait did not end at once";
        EXPECT_TRUE(outcome->result);
    }
}

TEST_F(ProcessWaitTest, WaitEndsShortlyAfterTheProcessEnds)
{
    struct Case {
        const char* imageName;
        const char* arguments;
    };
    const Case cases[] = {
        {"Sleeper.exe", "sleep 3500"},
        // 259 is also the code of a running process: only the end itself may tell.
        {"Sleeper259.exe", "sleep 1500 259"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        CChild child = StartProbeCopy(m_temp, c.imageName, c.arguments);
        ASSERT_TRUE(child);
        const uint32_t id = FindProcessId(c.imageName);
        ASSERT_EQ(id, child.Id());

        std::optional<WaitOutcome> outcome = WaitForExitWithin(id, child.Handle(), 20000);
        ASSERT_TRUE(outcome.has_value()) << "the wait did not end after the process had ended";
        EXPECT_TRUE(outcome->result);
        EXPECT_TRUE(outcome->childEndedBeforeReturn) << "the wait ended while the process ran";

        const uint64_t exitedAt = ExitTime100ns(child);
        ASSERT_NE(exitedAt, 0u);
        const double lagMs = (static_cast<double>(outcome->returnedAt) -
                              static_cast<double>(exitedAt)) / 10000.0;
        EXPECT_LE(lagMs, 1500.0) << "the wait ended too long after the process";
    }
}

TEST_F(ProcessWaitTest, ProcessThatAlreadyEndedWith259EndsTheWait)
{
    CChild child = StartProbeCopy(m_temp, "Ended259.exe", "exit 259");
    ASSERT_TRUE(child);
    ASSERT_EQ(::WaitForSingleObject(child.Handle(), 10000), WAIT_OBJECT_0);

    // The id still names the process while this test holds its handle.
    std::optional<WaitOutcome> outcome = WaitForExitWithin(child.Id(), child.Handle(), 5000);
    ASSERT_TRUE(outcome.has_value()) << "an ended process with exit code 259 held the wait";
    EXPECT_TRUE(outcome->result);
}

TEST_F(ProcessWaitTest, ExitCodeUnreadableWhileRunningGivesFalse)
{
    CChild child = StartProbeCopy(m_temp, "Unreadable.exe", "sleep 60000");
    ASSERT_TRUE(child);
    fault::FailExitCodeReadsAfter(1);

    std::optional<WaitOutcome> outcome = WaitForExitWithin(child.Id(), child.Handle(), 10000);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->result);
    EXPECT_FALSE(outcome->childEndedBeforeReturn);
}

// Copies of the same program that end one after the other: the wait looks again after each
// end and returns only once none runs.
TEST_F(ProcessWaitTest, EveryCopyIsWaitedFor)
{
    CChild early = StartProbeCopy(m_temp, "Launcher.exe", "sleep 1000");
    CTestFolder other;
    CChild late = StartProbeCopy(other, "Launcher.exe", "sleep 3000");
    ASSERT_TRUE(early && late);

    const std::optional<bool> result = WaitForEveryCopyWithin("Launcher.exe", 30000);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(*result);
    EXPECT_TRUE(early.HasEnded());
    EXPECT_TRUE(late.HasEnded()) << "the wait ended while a copy still ran";
}

TEST_F(ProcessWaitTest, EveryCopyWaitIsGivenUpWithTheFirstWaitGivenUp)
{
    CChild child = StartProbeCopy(m_temp, "GivenUp.exe", "sleep 60000");
    ASSERT_TRUE(child);
    fault::FailExitCodeReadsAfter(1);

    const std::optional<bool> result = WaitForEveryCopyWithin("GivenUp.exe", 10000);
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(*result);
    EXPECT_FALSE(child.HasEnded());
}

// One that cannot be waited for is passed over once, not looked up and passed over for ever.
TEST_F(ProcessWaitTest, CopyThatCannotBeWaitedForIsPassedOver)
{
    CChild child = StartProbeCopy(m_temp, "Unwaitable.exe", "sleep 60000");
    ASSERT_TRUE(child);
    fault::FailExitCodeReadsAfter(0);

    const std::optional<bool> result = WaitForEveryCopyWithin("Unwaitable.exe", 5000);
    ASSERT_TRUE(result.has_value()) << "the wait went on for a process it cannot wait for";
    EXPECT_TRUE(*result);
}

TEST_F(ProcessWaitTest, ExitCodeUnreadableAtTheFirstQueryGivesTrue)
{
    CChild child = StartProbeCopy(m_temp, "Unreadable.exe", "sleep 60000");
    ASSERT_TRUE(child);
    fault::FailExitCodeReadsAfter(0);

    std::optional<WaitOutcome> outcome = WaitForExitWithin(child.Id(), child.Handle(), 800);
    ASSERT_TRUE(outcome.has_value()) << "the wait did not end at once";
    EXPECT_TRUE(outcome->result);
}

}  // namespace
