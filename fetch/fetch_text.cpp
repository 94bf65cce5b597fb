#include "fetch/fetch_text.h"

#include "process/name_match.h"
#include "settings/own_names.h"

#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>

namespace {

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    return text.size() >= suffix.size() &&
           ImageNamesMatch(text.substr(text.size() - suffix.size()), suffix);
}

// The formats 7-Zip's console version opens; 7-Zip also finds the format from the content,
// so a package stored under the fallback extension extracts all the same.
constexpr std::string_view kArchiveExtensions[] = {
    ".zip", ".7z", ".tar", ".tgz", ".tbz", ".tbz2", ".txz", ".gz", ".bz2", ".xz", ".lzma", ".cab",
};

}  // namespace

std::string ArchiveExtensionOfUrl(std::string_view url)
{
    // Only the extension is taken from the URL, and only one of the table's: the name itself
    // is the updater's own, so no URL can name, overwrite or delete a file of the program folder.
    const std::string_view::size_type slash = url.rfind('/');
    const std::string_view segment = slash == std::string_view::npos ? url : url.substr(slash + 1);
    for (std::string_view extension : kArchiveExtensions) {
        if (segment.size() > extension.size() && EndsWithNoCase(segment, extension))
            return std::string(extension);
    }
    return ".zip";
}

// Nothing inside the argument is escaped. The caller must pass text without a double quote and
// without a backslash at its end, or the argument would not end at the closing quote.
std::string QuoteArgument(std::string_view argument)
{
    std::string quoted;
    quoted.reserve(argument.size() + 2);
    quoted += '"';
    quoted += argument;
    quoted += '"';
    return quoted;
}

std::string UserAgent(int installedVersion)
{
    std::string agent = "updater/";
    agent += std::to_string(kUpdaterVersion);
    agent += " (version ";
    agent += std::to_string(installedVersion);
    agent += ')';
    return agent;
}

namespace {

// The tool and the options of every download, up to its user agent.
std::string DownloadOptions(std::uint64_t maxBytes, int installedVersion, bool continueFile,
                            std::string_view routeOptions)
{
    std::string line = QuoteArgument(NarrowNameOf(OwnName::Curl));
    line += " -q --globoff --proto =http,https --proto-redir =http,https --location "
            "--max-redirs 5 --connect-timeout ";
    line += std::to_string(kConnectSeconds);
    line += " --speed-limit 1 --speed-time ";
    line += std::to_string(kStallSeconds);
    line += " --fail";
    if (maxBytes != 0) {
        line += " --max-filesize ";
        line += std::to_string(maxBytes);
    }
    if (continueFile)
        line += " -C -";
    line += routeOptions;
    line += " --user-agent ";
    line += QuoteArgument(UserAgent(installedVersion));
    return line;
}

// `text` in double quotes, a backslash doubled, as curl's list files take a value.
void AppendListValue(std::string& list, std::string_view text)
{
    list += '"';
    for (const char c : text) {
        if (c == '\\')
            list += '\\';
        list += c;
    }
    list += "\"\n";
}

}  // namespace

std::string DownloadCommandLine(std::string_view outputPath, std::string_view url,
                                std::uint64_t maxBytes, int installedVersion, bool continueFile,
                                std::string_view routeOptions)
{
    std::string line = DownloadOptions(maxBytes, installedVersion, continueFile, routeOptions);
    line += " -o ";
    line += QuoteArgument(outputPath);
    line += ' ';
    line += QuoteArgument(url);
    return line;
}

std::string ListedDownloadsCommandLine(std::string_view listPath, std::uint64_t maxBytes,
                                       int installedVersion, std::string_view routeOptions)
{
    std::string line = DownloadOptions(maxBytes, installedVersion, false, routeOptions);
    line += " --fail-early -K ";
    line += QuoteArgument(listPath);
    return line;
}

void AppendTransfer(std::string& list, std::string_view url, std::string_view path)
{
    list += "url = ";
    AppendListValue(list, url);
    list += "output = ";
    AppendListValue(list, path);
}

std::string ObjectUrl(std::string_view url, std::string_view object)
{
    const std::string_view path = url.substr(0, url.find_first_of("?#"));
    const std::string_view::size_type host = path.find("://");
    const std::string_view::size_type slash = path.rfind('/');
    // "http://host" names the host's top folder.
    std::string objectUrl(path.substr(0, slash + 1));
    if (host == std::string_view::npos || slash < host + 3)
        objectUrl = std::string(path) + '/';
    objectUrl += "objects/";
    objectUrl += object;
    return objectUrl;
}

namespace {

// curl's own list of exit codes (its manual), for the log; most cannot happen with http and
// https, but a tool of another build may say them. One string of entries, each its code, a
// space, its words and a NUL: a table of pointers would cost a pointer and its relocation for
// each entry.
constexpr char kCurlExitWords[] =
    "1 unsupported protocol\0"
    "2 failed to initialise\0"
    "3 URL malformed\0"
    "4 a feature not built in\0"
    "5 proxy name not resolved\0"
    "6 host name not resolved\0"
    "7 no connection\0"
    "8 weird server reply\0"
    "9 FTP access denied\0"
    "10 FTP accept failed\0"
    "11 FTP weird PASS reply\0"
    "12 FTP accept time-out\0"
    "13 FTP weird PASV reply\0"
    "14 FTP weird 227 format\0"
    "15 FTP cannot use host\0"
    "16 HTTP/2 error\0"
    "17 FTP could not set binary\0"
    "18 partial file: the transfer ended early\0"
    "19 FTP could not download\0"
    "21 FTP quote error\0"
    "22 HTTP error\0"
    "23 write error\0"
    "25 upload failed\0"
    "26 read error\0"
    "27 out of memory\0"
    "28 time limit\0"
    "30 FTP PORT failed\0"
    "31 FTP REST failed\0"
    "33 range refused\0"
    "34 HTTP post error\0"
    "35 TLS handshake failed\0"
    "36 bad resume\0"
    "37 file not read\0"
    "38 LDAP bind failed\0"
    "39 LDAP search failed\0"
    "41 LDAP function not found\0"
    "42 aborted by callback\0"
    "43 internal error\0"
    "45 interface error\0"
    "47 too many redirects\0"
    "48 unknown option\0"
    "49 malformed telnet option\0"
    "52 the server sent nothing\0"
    "53 TLS engine not found\0"
    "54 TLS engine not set\0"
    "55 send failed\0"
    "56 receive failed\0"
    "58 local certificate problem\0"
    "59 TLS cipher not usable\0"
    "60 the server's certificate is not trusted\0"
    "61 unknown transfer encoding\0"
    "63 past the size limit\0"
    "64 FTP TLS level refused\0"
    "65 rewind failed\0"
    "66 TLS engine not initialised\0"
    "67 login refused\0"
    "68 TFTP file not found\0"
    "69 TFTP permission problem\0"
    "70 TFTP disk full\0"
    "71 illegal TFTP operation\0"
    "72 unknown TFTP transfer\0"
    "73 TFTP file exists\0"
    "74 TFTP no such user\0"
    "77 CA certificate problem\0"
    "78 the URL's resource does not exist\0"
    "79 SSH error\0"
    "80 TLS shutdown failed\0"
    "82 CRL file not loaded\0"
    "83 issuer check failed\0"
    "84 FTP PRET failed\0"
    "85 RTSP CSeq mismatch\0"
    "86 RTSP session mismatch\0"
    "87 FTP file list not parsed\0"
    "88 FTP chunk callback error\0"
    "89 no connection available\0"
    "90 pinned public key mismatch\0"
    "91 invalid certificate status\0"
    "92 HTTP/2 stream error\0"
    "93 API called from a callback\0"
    "94 authentication error\0"
    "95 HTTP/3 error\0"
    "96 QUIC connection error\0"
    "97 proxy handshake error\0"
    "98 client certificate required\0"
    "99 unrecoverable poll error\0";

}  // namespace

const char* CurlExitMeaning(std::uint32_t exitCode)
{
    const char* const end = kCurlExitWords + sizeof(kCurlExitWords) - 1;  // the literal's NUL
    for (const char* entry = kCurlExitWords; entry < end;) {
        const char* const entryEnd = entry + std::strlen(entry);
        std::uint32_t code = 0;
        const auto [stop, error] = std::from_chars(entry, entryEnd, code);
        if (error == std::errc() && code == exitCode && stop != entryEnd && *stop == ' ')
            return stop + 1;
        entry = entryEnd + 1;
    }
    return nullptr;
}
