#include "tests/support/shipped_folder.h"

#include "platform/handles.h"
#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <tlhelp32.h>

#include <cstdlib>
#include <sstream>

std::string ToolsFolder()
{
    const char* tools = std::getenv("UPDATER_TOOLS_DIR");
    std::string folder = tools != nullptr ? tools : "";
    if (!folder.empty() && folder.back() != '\\')
        folder += '\\';
    return folder;
}

CShippedFolder::CShippedFolder(const std::string& path, const std::string& updaterName)
    : m_path(path.back() == '\\' ? path : path + "\\")
{
    MakeFolders(m_path.substr(0, m_path.size() - 1));
    const std::string build = ProgramFolderOfTests();
    CopyOrFail(build + updaterName, m_path + "updater.exe");
    CopyOrFail(build + "Tallowmere.exe", m_path + "Tallowmere.exe");
    const std::string tools = ToolsFolder();
    EXPECT_FALSE(tools.empty()) << "UPDATER_TOOLS_DIR is not set";
    CopyOrFail(tools + "curl.exe", m_path + "curl.exe");
    CopyOrFail(tools + "7za.exe", m_path + "7za.exe");
}

void CShippedFolder::WriteClientIni(const std::string& url, int version) const
{
    WriteTextFile(m_path + "client.ini",
                  "[air]\r\nurl=" + url + "\r\n[upgrade]\r\nver=" + std::to_string(version) + "\r\n");
}

int CShippedFolder::ClientVersion() const
{
    return static_cast<int>(
        ::GetPrivateProfileIntW(L"upgrade", L"ver", -1000, Wide(m_path + "client.ini").c_str()));
}

std::string CShippedFolder::ServerIni(int version, const std::string& packageUrl)
{
    return "[upgrade]\r\nver=" + std::to_string(version) + "\r\nurl=" + packageUrl + "\r\n";
}

platform::CUniqueHandle StartProcess(const std::string& commandLine,
                                     const std::string& currentFolder)
{
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    std::wstring line = Wide(commandLine);
    const std::wstring folder = Wide(currentFolder);
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return platform::CUniqueHandle();
    platform::CUniqueHandle thread(info.hThread);
    return platform::CUniqueHandle(info.hProcess);
}

UpdaterRun CShippedFolder::Run(const std::vector<std::pair<std::string, std::string>>& environment,
                               const std::string& arguments, DWORD timeoutMs) const
{
    UpdaterRun run;
    // An updater of an earlier run that has not yet gone (one a test ended, or a killed run
    // still being torn down) holds the mutex, and this run would end at once as a second copy:
    // that is waited out here, and named when it does not end, rather than taken for this
    // run's outcome.
    EXPECT_TRUE(WaitUntilNoProcess("updater.exe", 120000))
        << "an updater.exe of an earlier run still runs";
    const std::string outputPath = m_path + "..\\updater-output.txt";
    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    platform::CUniqueFileHandle output;
    // Wine has been seen to fail this open once, on a fresh prefix under load, and for seconds
    // while a program of the last run still held the file (the debugger that Wine started for
    // a crashed application); it is tried again for up to 30 s before the run is given up on.
    DWORD openError = 0;
    for (int attempt = 0; attempt < 150 && !output; ++attempt) {
        if (attempt != 0)
            ::Sleep(200);
        output.reset(::CreateFileW(WidePath(outputPath).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                   &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        openError = output ? 0 : ::GetLastError();
    }
    EXPECT_TRUE(output) << "the output file cannot be made: error " << openError;

    for (const auto& [name, value] : environment)
        ::SetEnvironmentVariableA(name.c_str(), value.c_str());

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output.get();
    startup.hStdError = output.get();
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION info{};
    std::string line = "\"" + m_path + "updater.exe\"" + (arguments.empty() ? "" : " " + arguments);
    std::wstring wideLine = Wide(line);
    // Wine has been seen to refuse a start for a moment on a loaded machine (error 1359): the
    // start is tried again before the run is given up on, as the updater tries its own.
    BOOL started = FALSE;
    DWORD startError = 0;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        if (attempt != 0)
            ::Sleep(200);
        started = ::CreateProcessW(nullptr, wideLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                   nullptr, &startup, &info);
        startError = started ? 0 : ::GetLastError();
    }
    for (const auto& [name, value] : environment)
        ::SetEnvironmentVariableA(name.c_str(), nullptr);
    output.reset();
    EXPECT_TRUE(started) << line << " error " << startError;
    if (!started)
        return run;
    platform::CUniqueHandle process(info.hProcess);
    platform::CUniqueHandle thread(info.hThread);
    if (::WaitForSingleObject(process.get(), timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(process.get(), &code);
        run.finished = true;
        run.exitCode = code;
    } else {
        ::TerminateProcess(process.get(), 99);
        ADD_FAILURE() << "updater.exe did not end within " << timeoutMs << " ms";
    }
    process.reset();
    // The application was started (or not) before the updater ended; let it finish its log.
    EXPECT_TRUE(WaitUntilNoProcess((m_application + ".exe").c_str(), 60000));
    run.output = ReadTextFile(outputPath);
    ::DeleteFileW(WidePath(outputPath).c_str());
    return run;
}

std::vector<std::string> CShippedFolder::ApplicationStarts() const
{
    std::vector<std::string> lines;
    std::istringstream log(ReadTextFile(m_path + m_application + ".log"));
    for (std::string line; std::getline(log, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

void CShippedFolder::UseApplication(const std::string& stem)
{
    m_application = stem;
    if (!FileExists(m_path + stem + ".exe"))
        CopyOrFail(ProgramFolderOfTests() + "Tallowmere.exe", m_path + stem + ".exe");
}

bool WaitUntilNoProcess(const char* image, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    for (;;) {
        bool found = false;
        platform::CUniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (snapshot) {
            PROCESSENTRY32 entry{};
            entry.dwSize = sizeof(entry);
            for (BOOL more = ::Process32First(snapshot.get(), &entry); more && !found;
                 more = ::Process32Next(snapshot.get(), &entry))
                found = ::lstrcmpiA(entry.szExeFile, image) == 0;
        }
        if (!found)
            return true;
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::Sleep(20);
    }
}
