#pragma once
// A program folder laid out as a user ships it: updater.exe, curl.exe, 7za.exe,
// Tallowmere.exe and client.ini, in a test's own folder, and runs of the updater in it.
#include "platform/handles.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct UpdaterRun {
    bool finished = false;      // ended within the time allowed
    uint32_t exitCode = 0;
    std::string output;         // what it wrote to standard output
};

class CShippedFolder {
public:
    // Lays out the folder `path` (created when missing). `updaterName` is the build's program
    // that is copied in as updater.exe: "updater.exe" or "updater_seam.exe".
    explicit CShippedFolder(const std::string& path, const std::string& updaterName = "updater.exe");

    // The folder with a trailing backslash.
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + name; }

    void WriteClientIni(const std::string& url, int version) const;
    // [upgrade] ver of client.ini as the system reads it (-1000 when missing).
    int ClientVersion() const;

    // Runs updater.exe and waits for it (and for the application it started to be done), with
    // `environment` added to the updater's own.
    UpdaterRun Run(const std::vector<std::pair<std::string, std::string>>& environment = {},
                   const std::string& arguments = "", DWORD timeoutMs = 300000) const;

    // The lines of Tallowmere.log: one per start of the application.
    std::vector<std::string> ApplicationStarts() const;

    // The application is `stem`.exe (a copy of the test application under that name, which
    // logs to `stem`.log): Run waits for it, and ApplicationStarts reads its log.
    void UseApplication(const std::string& stem);
    const std::string& ApplicationStem() const { return m_application; }

    // A "server.ini" text with the given version and package URL.
    static std::string ServerIni(int version, const std::string& packageUrl);

private:
    std::string m_path;
    std::string m_application = "Tallowmere";
};

// Waits until no process with the image name `image` runs, at most `timeoutMs`.
bool WaitUntilNoProcess(const char* image, DWORD timeoutMs);

// The folder holding curl.exe and 7za.exe (from the environment), with a trailing backslash.
std::string ToolsFolder();

// Starts `commandLine` with the given current folder; the process handle, empty on failure.
platform::CUniqueHandle StartProcess(const std::string& commandLine, const std::string& currentFolder = "");
