// bench_update RESULT_FILE [copy|rollback]: one update pass, step by step, from a copy of this program in the
// program folder (so that curl.exe and 7za.exe are found there, as updater.exe finds them).
// It calls the same functions, in the same order, as RunUpdatePass and InstallUpdate, and
// reads the performance counter between the steps, for a signed release (client.ini holds the
// key); RESULT_FILE receives one line per step,
// "<step> <milliseconds>". Exit status 0 only when the whole update was installed.
//
// The order below has to follow app/update_pass.cpp and app/install_update.cpp; the whole
// updater.exe run is timed beside it, and the two totals should agree.
#include "app/update_text.h"
#include "fetch/download.h"
#include "bench/bench_clock.h"
#include "folders/copy_folder.h"
#include "folders/delete_folder.h"
#include "install/install_transaction.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "platform/profile.h"
#include "process/process_wait.h"
#include "process/tool_runner.h"
#include "release/release_check.h"
#include "settings/program_folder.h"
#include "settings/path_text.h"
#include "settings/profile_ini.h"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

class CStepClock {
public:
    CStepClock() : m_last(CounterMilliseconds()), m_start(m_last) {}

    // Ends the step `name` now.
    void Lap(const char* name)
    {
        const double now = CounterMilliseconds();
        m_steps.emplace_back(name, now - m_last);
        m_last = now;
    }

    bool Write(const char* path) const
    {
        FILE* out = std::fopen(path, "wb");
        if (out == nullptr)
            return false;
        for (const auto& [name, milliseconds] : m_steps)
            std::fprintf(out, "%s %.3f\n", name.c_str(), milliseconds);
        std::fprintf(out, "total %.3f\n", m_last - m_start);
        return std::fclose(out) == 0;
    }

private:
    double m_last;
    double m_start;
    std::vector<std::pair<std::string, double>> m_steps;
};

bool Succeeded(bool started, const std::optional<uint32_t>& exitCode)
{
    return started && exitCode.has_value() && *exitCode == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
        return 2;
    // "copy": the plain copy in place of the installation's transaction; "rollback": the
    // transaction rolled back once before it is done.
    const std::string mode = argc == 3 ? argv[2] : "";
    CStepClock clock;
    const CProgramFolder folder = CProgramFolder::OfRunningUpdater();
    const std::string programFolder = folder.Ansi();
    CProfileIni clientSettings(folder.Path(OwnName::ClientIni).c_str());
    CProfileIni serverSettings(folder.Path(OwnName::ServerIni).c_str());
    char path[CProfileIni::kPathSize];
    clientSettings.GetFilePath(path);
    const std::string clientUrl = platform::ReadProfileText("air", "url", path);
    const int clientVersion = platform::ReadProfileInt("upgrade", "ver", 0, path);
    const ReleaseKey key = ReadReleaseKey(platform::ReadProfileTextIfPresent("upgrade", "pubkey", path));
    if (IsUrlRefused(clientUrl) || key.state != ReleaseKeyState::Usable)
        return 3;
    const std::string serverIni = folder.Path(OwnName::ServerIni);
    platform::DeleteOneFile(serverIni);
    clock.Lap("settings");

    std::optional<uint32_t> exitCode;
    if (Download(serverIni, clientUrl, SettingsTransferLimits(), clientVersion).outcome !=
        DownloadOutcome::Done)
        return 4;
    clock.Lap("download_ini");

    serverSettings.GetFilePath(path);
    const std::optional<ReleaseStatement> statement = ParseReleaseStatement(
        platform::ReadProfileText("upgrade", "ver", path),
        platform::ReadProfileText("upgrade", "length", path),
        platform::ReadProfileText("upgrade", "sha256", path),
        platform::ReadProfileText("upgrade", "signature", path));
    const std::string packageUrl = platform::ReadProfileText("upgrade", "url", path);
    if (!statement || clientVersion >= statement->version || IsUrlRefused(packageUrl))
        return 5;
    const std::string packagePath = folder.DownloadPath(ArchiveExtensionOfUrl(packageUrl));
    const std::string extractFolder = folder.Path(OwnName::Temp);
    DeleteFolder(extractFolder);
    clock.Lap("settings");

    if (Download(packagePath, packageUrl, PackageTransferLimits(statement->length), clientVersion)
            .outcome != DownloadOutcome::Done)
        return 6;
    clock.Lap("download_package");

    // The check of the signed release: the statement's signature, then the package's length
    // and SHA-256 through a handle that denies writers, held until the extraction is done.
    platform::CLockedFile package;
    uint64_t size = 0;
    platform::Sha256Digest digest{};
    uint64_t bytesRead = 0;
    if (!VerifyReleaseStatement(key, *statement) || !package.Open(packagePath) ||
        !package.GetSize(size) || size != statement->length ||
        !package.GetSha256(digest, bytesRead) ||
        !PackageMatchesStatement(*statement, bytesRead, digest))
        return 11;
    clock.Lap("check");

    if (!Succeeded(RunAndWait(ExtractCommandLine(extractFolder, packagePath), &exitCode), exitCode))
        return 7;
    package.Close();
    clock.Lap("extract");
    platform::DeleteOneFile(packagePath);
    clock.Lap("delete_package");

    if (!WaitForEveryProcessExit("Quenbrook.exe"))
        return 8;
    clock.Lap("wait");
    if (mode == "copy") {
        // The plain copy that the installation was before it became one step, for comparison.
        if (CopyFolder(extractFolder, programFolder) == 0)
            return 9;
        clock.Lap("copy");
    } else {
        const CInstallTransaction install(folder);
        ApplyReport report;
        if (mode == "rollback") {
            // A whole installation undone, as a failure at its last file would undo it; then
            // done again, so that the run ends installed like the others.
            if (install.Apply(0, statement->version, report) != Applied::Done)
                return 9;
            clock.Lap("copy");
            std::vector<std::string> problems;
            if (install.RollBack(problems) != Applied::Done)
                return 12;
            clock.Lap("rollback");
        }
        if (install.Apply(0, statement->version, report) != Applied::Done || !install.Commit())
            return 9;
        install.Discard();
        clock.Lap(mode == "rollback" ? "copy_again" : "copy");
    }
    DeleteFolder(extractFolder);
    clock.Lap("remove");
    clientSettings.WriteVersion(statement->version);
    clock.Lap("version");

    return clock.Write(argv[1]) ? 0 : 10;
}
