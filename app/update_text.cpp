#include "app/update_text.h"

#include "process/name_match.h"

#include <utility>

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && ImageNamesMatch(text.substr(0, prefix.size()), prefix);
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           ImageNamesMatch(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

bool IsUrlRefused(std::string_view url)
{
    if (url.empty())
        return false;
    if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://"))
        return true;
    unsigned char last = static_cast<unsigned char>(url.back());
    if (last == '\\' || (last >= 0x81 && last <= 0xFE))
        return true;
    for (char c : url) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == ' ' || byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

namespace {

// Files and folders of the program folder that a package download must never land on: the
// download would overwrite them and the deletion after extraction would then remove them.
constexpr std::string_view kReservedNames[] = {
    "client.ini", "server.ini", "curl.exe", "7za.exe", "Tallowmere.exe", "Temp",
};

// The formats 7-Zip's console version opens; 7-Zip also finds the format from the content,
// so a package under the fallback name extracts all the same.
constexpr std::string_view kArchiveExtensions[] = {
    ".zip", ".7z", ".tar", ".tgz", ".tbz", ".tbz2", ".txz", ".gz", ".bz2", ".xz", ".lzma", ".cab",
};

// Names that Windows opens as a device whatever extension follows ("NUL.zip" is NUL).
bool IsDeviceName(std::string_view name)
{
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
        if (ImageNamesMatch(stem, device))
            return true;
    }
    return stem.size() == 4 && (StartsWithNoCase(stem, "COM") || StartsWithNoCase(stem, "LPT")) &&
           stem[3] >= '1' && stem[3] <= '9';
}

bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name.back() == '.' || name.back() == ' ')
        return false;
    for (char c : name) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || std::string_view("<>:\"/\\|?*").find(c) !=
                                                std::string_view::npos)
            return false;
    }
    return true;
}

}  // namespace

std::string PackageNameFromUrl(std::string_view url)
{
    std::string_view::size_type slash = url.rfind('/');
    if (slash == std::string_view::npos)
        return kDefaultPackageName;
    std::string_view name = url.substr(slash + 1);
    if (!IsPlainFileName(name) || IsDeviceName(name))
        return kDefaultPackageName;
    bool isArchive = false;
    for (std::string_view extension : kArchiveExtensions)
        isArchive = isArchive || (name.size() > extension.size() && EndsWithNoCase(name, extension));
    if (!isArchive)
        return kDefaultPackageName;
    for (std::string_view reserved : kReservedNames) {
        if (ImageNamesMatch(name, reserved))
            return kDefaultPackageName;
    }
    return std::string(name);
}

std::string QuoteArgument(std::string_view argument)
{
    std::string quoted;
    quoted.reserve(argument.size() + 2);
    quoted += '"';
    quoted += argument;
    quoted += '"';
    return quoted;
}

std::string DownloadCommandLine(std::string_view outputPath, std::string_view url,
                                std::uint64_t maxBytes)
{
    const std::string options = "-q --proto =http,https --proto-redir =http,https --location "
                                "--max-redirs 5 --connect-timeout " +
                                std::to_string(kConnectSeconds) + " --speed-limit 1 --speed-time " +
                                std::to_string(kStallSeconds) + " --fail" +
                                (maxBytes != 0 ? " --max-filesize " + std::to_string(maxBytes)
                                               : std::string());
    return QuoteArgument("curl.exe") + " " + options + " -o " + QuoteArgument(outputPath) + " " +
           QuoteArgument(url);
}

std::string ExtractCommandLine(std::string_view programFolder, std::string_view packagePath)
{
    std::string extractFolder(programFolder);
    extractFolder += "Temp";
    return "7za.exe x -o" + QuoteArgument(extractFolder) + " -y " + QuoteArgument(packagePath);
}
