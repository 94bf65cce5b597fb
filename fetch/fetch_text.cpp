#include "fetch/fetch_text.h"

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

// The formats 7-Zip's console version opens; 7-Zip also finds the format from the content,
// so a package stored under the fallback extension extracts all the same.
constexpr std::string_view kArchiveExtensions[] = {
    ".zip", ".7z", ".tar", ".tgz", ".tbz", ".tbz2", ".txz", ".gz", ".bz2", ".xz", ".lzma", ".cab",
};

}  // namespace

std::string PackageNameFromUrl(std::string_view url)
{
    // Only the extension is taken from the URL, and only one of the table's: the name itself
    // is the updater's own, so no URL can name, overwrite or delete a file of the program folder.
    const std::string_view::size_type slash = url.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    for (std::string_view extension : kArchiveExtensions) {
        if (segment.size() > extension.size() && EndsWithNoCase(segment, extension))
            return std::string(kPackageBaseName) + std::string(extension);
    }
    return std::string(kPackageBaseName) + ".zip";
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
                                std::uint64_t maxBytes, bool continueFile)
{
    const std::string options = "-q --globoff --proto =http,https --proto-redir =http,https --location "
                                "--max-redirs 5 --connect-timeout " +
                                std::to_string(kConnectSeconds) + " --speed-limit 1 --speed-time " +
                                std::to_string(kStallSeconds) + " --fail" +
                                (maxBytes != 0 ? " --max-filesize " + std::to_string(maxBytes)
                                               : std::string()) +
                                (continueFile ? " -C -" : "");
    return QuoteArgument("curl.exe") + " " + options + " -o " + QuoteArgument(outputPath) + " " +
           QuoteArgument(url);
}

