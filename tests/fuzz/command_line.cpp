// The three command lines of an update pass, built as the pass builds them from a program
// folder and a URL: each splits back, in the code page's characters, into exactly its
// arguments, with the paths and the URL unchanged.
#include "app/update_text.h"
#include "fetch/transfer_watch.h"
#include "settings/path_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>
#include <vector>

namespace {

void CheckSplit(const std::string& commandLine, const std::vector<std::string>& expected,
                LeadByteTest isLeadByte)
{
    const std::vector<std::string> args = fuzz::SplitCommandLine(commandLine, isLeadByte);
    FUZZ_REQUIRE(args == expected);
}

}  // namespace

// The first byte picks the code page. Up to the next NUL follows the executable's path, from
// which the program folder is taken as the updater takes it (a path holds no double quote
// and no control character, so those bytes are dropped); the rest is the URL.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const fuzz::CodePage& page = fuzz::CodePageFor(data[0]);
    const std::string_view input = fuzz::AsText(data + 1, size - 1);
    const std::size_t nul = input.find('\0');
    std::string executablePath;
    for (char c : input.substr(0, nul)) {
        if (c != '"' && static_cast<unsigned char>(c) >= 0x20)
            executablePath += c;
    }
    const std::string_view url =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    if (IsUrlRefused(url))
        return 0;

    const std::string programFolder = FolderOfPath(executablePath, page.isLeadByte);
    const std::string settingsPath = AppendText(programFolder, "server.ini");
    const std::string packagePath =
        AppendText(programFolder, "updater.download" + ArchiveExtensionOfUrl(url));
    const std::string urlText(url);

    const int installedVersion = static_cast<int>(size) - 2;
    const std::string fetchSettings =
        DownloadCommandLine(settingsPath, url, kMaxSettingsBytes, installedVersion);
    const std::string fetchPackage = DownloadCommandLine(packagePath, url, 0, installedVersion);
    const std::string extract = ExtractCommandLine(programFolder + "Temp", packagePath);

    // The tools run in the same code page as the updater.
    const std::vector<std::string> options = {
        "-q", "--globoff", "--proto", "=http,https", "--proto-redir", "=http,https", "--location",
        "--max-redirs", "5", "--connect-timeout", std::to_string(kConnectSeconds),
        "--speed-limit", "1", "--speed-time", std::to_string(kStallSeconds), "--fail"};
    const std::string userAgent =
        "updater/" + std::to_string(kUpdaterVersion) + " (version " +
        std::to_string(installedVersion) + ")";
    std::vector<std::string> settingsArgs = {"curl.exe"};
    settingsArgs.insert(settingsArgs.end(), options.begin(), options.end());
    std::vector<std::string> packageArgs = settingsArgs;
    settingsArgs.insert(settingsArgs.end(), {"--max-filesize", std::to_string(kMaxSettingsBytes),
                                             "--user-agent", userAgent, "-o", settingsPath,
                                             urlText});
    packageArgs.insert(packageArgs.end(), {"--user-agent", userAgent, "-o", packagePath, urlText});
    CheckSplit(fetchSettings, settingsArgs, page.isLeadByte);
    CheckSplit(fetchPackage, packageArgs, page.isLeadByte);
    CheckSplit(extract, {"7za.exe", "x", "-o" + programFolder + "Temp", "-y", packagePath},
               page.isLeadByte);
    return 0;
}
