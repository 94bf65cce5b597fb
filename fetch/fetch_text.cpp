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

std::string UserAgent(int installedVersion)
{
    std::string agent = "updater/";
    agent += std::to_string(kUpdaterVersion);
    agent += " (version ";
    agent += std::to_string(installedVersion);
    agent += ')';
    return agent;
}

std::string DownloadCommandLine(std::string_view outputPath, std::string_view url,
                                std::uint64_t maxBytes, int installedVersion, bool continueFile)
{
    std::string line = QuoteArgument("curl.exe");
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
    line += " --user-agent ";
    line += QuoteArgument(UserAgent(installedVersion));
    line += " -o ";
    line += QuoteArgument(outputPath);
    line += ' ';
    line += QuoteArgument(url);
    return line;
}

namespace {

struct ExitWords {
    std::uint8_t code;
    const char* words;
};

// curl's own list of exit codes (its manual), for the log; most cannot happen with http and
// https, but a tool of another build may say them.
constexpr ExitWords kCurlExitWords[] = {
    {1, "unsupported protocol"},
    {2, "failed to initialise"},
    {3, "URL malformed"},
    {4, "a feature not built in"},
    {5, "proxy name not resolved"},
    {6, "host name not resolved"},
    {7, "no connection"},
    {8, "weird server reply"},
    {9, "FTP access denied"},
    {10, "FTP accept failed"},
    {11, "FTP weird PASS reply"},
    {12, "FTP accept time-out"},
    {13, "FTP weird PASV reply"},
    {14, "FTP weird 227 format"},
    {15, "FTP cannot use host"},
    {16, "HTTP/2 error"},
    {17, "FTP could not set binary"},
    {18, "partial file: the transfer ended early"},
    {19, "FTP could not download"},
    {21, "FTP quote error"},
    {22, "HTTP error"},
    {23, "write error"},
    {25, "upload failed"},
    {26, "read error"},
    {27, "out of memory"},
    {28, "time limit"},
    {30, "FTP PORT failed"},
    {31, "FTP REST failed"},
    {33, "range refused"},
    {34, "HTTP post error"},
    {35, "TLS handshake failed"},
    {36, "bad resume"},
    {37, "file not read"},
    {38, "LDAP bind failed"},
    {39, "LDAP search failed"},
    {41, "LDAP function not found"},
    {42, "aborted by callback"},
    {43, "internal error"},
    {45, "interface error"},
    {47, "too many redirects"},
    {48, "unknown option"},
    {49, "malformed telnet option"},
    {52, "the server sent nothing"},
    {53, "TLS engine not found"},
    {54, "TLS engine not set"},
    {55, "send failed"},
    {56, "receive failed"},
    {58, "local certificate problem"},
    {59, "TLS cipher not usable"},
    {60, "the server's certificate is not trusted"},
    {61, "unknown transfer encoding"},
    {63, "past the size limit"},
    {64, "FTP TLS level refused"},
    {65, "rewind failed"},
    {66, "TLS engine not initialised"},
    {67, "login refused"},
    {68, "TFTP file not found"},
    {69, "TFTP permission problem"},
    {70, "TFTP disk full"},
    {71, "illegal TFTP operation"},
    {72, "unknown TFTP transfer"},
    {73, "TFTP file exists"},
    {74, "TFTP no such user"},
    {77, "CA certificate problem"},
    {78, "the URL's resource does not exist"},
    {79, "SSH error"},
    {80, "TLS shutdown failed"},
    {82, "CRL file not loaded"},
    {83, "issuer check failed"},
    {84, "FTP PRET failed"},
    {85, "RTSP CSeq mismatch"},
    {86, "RTSP session mismatch"},
    {87, "FTP file list not parsed"},
    {88, "FTP chunk callback error"},
    {89, "no connection available"},
    {90, "pinned public key mismatch"},
    {91, "invalid certificate status"},
    {92, "HTTP/2 stream error"},
    {93, "API called from a callback"},
    {94, "authentication error"},
    {95, "HTTP/3 error"},
    {96, "QUIC connection error"},
    {97, "proxy handshake error"},
    {98, "client certificate required"},
    {99, "unrecoverable poll error"},
};

}  // namespace

const char* CurlExitMeaning(std::uint32_t exitCode)
{
    for (const ExitWords& entry : kCurlExitWords) {
        if (entry.code == exitCode)
            return entry.words;
    }
    return nullptr;
}
