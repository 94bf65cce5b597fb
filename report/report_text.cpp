/*
 * Builds the texts of a report from its inputs alone: the words for outcome and reason, the
 * request's URL, the curl command line, and the identity file with its strict reader. ReportUrl
 * puts the words and the encoded application name into the query, and ReportCommandLine then
 * quotes the finished URL. Neither checks the URL, so IsReportUrlUsable has to be asked first.
 */
#include "report/report_text.h"

#include "fetch/fetch_text.h"
#include "settings/own_names.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendNumber(std::string& text, const char* name, int number)
{
    text += name;
    text += std::to_string(number);
}

// Capitals give -1, since IdentityFileText writes lowercase only; an identity file edited to
// capitals is therefore refused.
int HexValue(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    return -1;
}

}  // namespace

const char* OutcomeWord(RunOutcome outcome)
{
    switch (outcome) {
    case RunOutcome::Installed:
        return "installed";
    case RunOutcome::PutBack:
        return "put-back";
    case RunOutcome::Dropped:
        return "dropped";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::HeldByRollout:
        return "held-by-rollout";
    case RunOutcome::PassedOver:
        return "passed-over";
    case RunOutcome::None:
        break;
    }
    return "none";
}

const char* ReasonWord(RunReason reason)
{
    // In the enumeration's order: one string of words, each ended by a NUL, costs no pointer
    // table.
    static constexpr char kWords[] = "none\0no-verdict\0start\0rollout\0key\0signature\0url\0"
                                     "download\0room\0extract\0tool\0in-use\0wait\0content\0"
                                     "updater\0install\0";
    const char* word = kWords;
    // Each round skips one word and its NUL: value 2 passes "none" and "no-verdict" and stops at
    // "start". The literal's own final NUL forms an empty word after "install", which stops the
    // walk for a value past the end, and "none" is returned. A new reason needs its word at the
    // matching place.
    for (int index = static_cast<int>(reason); index > 0 && word[0] != '\0'; --index) {
        while (*word != '\0')
            ++word;
        ++word;
    }
    return word[0] != '\0' ? word : kWords;
}

std::string PercentEncoded(std::string_view text)
{
    std::string encoded;
    for (const char c : text) {
        // Where char is signed, a byte above 127 would be negative and index outside the digits
        // below. As unsigned, the UTF-8 bytes C3 A9 become "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
            byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += "0123456789ABCDEF"[byte >> 4];
            encoded += "0123456789ABCDEF"[byte & 15];
        }
    }
    return encoded;
}

bool IsReportUrlUsable(std::string_view url)
{
    return !url.empty() && !IsUrlRefused(url) && url.find('#') == std::string_view::npos;
}

std::string ReportUrl(std::string_view url, const RunRecord& record, const ReportFields& fields)
{
    std::string text(url);
    const std::string_view::size_type query = url.find('?');
    // A URL ending in "/r" gets "?", one ending in "?a=1" gets "&", and one ending in "?" or "&"
    // gets nothing, so no empty field arises. back() is reached only once a '?' was found, so the
    // URL is not empty there.
    if (query == std::string_view::npos)
        text += '?';
    else if (url.back() != '?' && url.back() != '&')
        text += '&';
    text += "app=";
    // Only this field needs encoding: the others are numbers, hexadecimal digits and fixed words
    // of letters and hyphens.
    text += PercentEncoded(fields.application);
    AppendNumber(text, "&before=", record.before);
    AppendNumber(text, "&after=", fields.after);
    AppendNumber(text, "&release=", record.release);
    text += "&outcome=";
    text += OutcomeWord(record.outcome);
    text += "&reason=";
    text += ReasonWord(record.reason);
    AppendNumber(text, "&updater=", fields.updaterVersion);
    text += "&id=";
    for (const uint8_t byte : fields.identity) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 15];
    }
    return text;
}

std::string ReportCommandLine(std::string_view reportUrl, int installedVersion)
{
    std::string line = QuoteArgument(NarrowNameOf(OwnName::Curl));
    // curl heeds -q only as its first argument; it keeps a user's curl configuration file from
    // changing the request. --globoff makes brackets and braces in the URL plain characters.
    line += " -q --globoff --proto =http,https --max-time ";
    // 1500 gives "1", "." and 500 / 100 = "5", so "1.5". Anything finer than a tenth of a second
    // is cut off: 1550 would also give "1.5".
    line += std::to_string(kReportMilliseconds / 1000);
    line += '.';
    line += std::to_string(kReportMilliseconds % 1000 / 100);
    line += " --max-filesize 65536 --fail -o NUL --user-agent ";
    line += QuoteArgument(UserAgent(installedVersion));
    line += ' ';
    line += QuoteArgument(reportUrl);
    return line;
}

std::string IdentityFileText(const InstallIdentity& identity)
{
    std::string text(kIdentityFirstLine);
    text += '\n';
    for (const uint8_t byte : identity) {
        text += kHexDigits[byte >> 4];
        text += kHexDigits[byte & 15];
    }
    text += '\n';
    return text;
}

std::optional<InstallIdentity> ParseIdentityFile(std::string_view bytes)
{
    const std::string_view::size_type first = kIdentityFirstLine.size();
    // The size, 38 + 1 + 32 + 1 = 72 bytes, is compared first, which keeps the indexing here and
    // below in range. A file saved with "\r\n" line ends is refused.
    if (bytes.size() != first + 1 + 32 + 1 || bytes.substr(0, first) != kIdentityFirstLine ||
        bytes[first] != '\n' || bytes.back() != '\n')
        return std::nullopt;
    InstallIdentity identity{};
    for (std::size_t i = 0; i < identity.size(); ++i) {
        // Byte i has its digits at first + 1 + 2i and the place after it: 39 and 40 for the first
        // byte, 69 and 70 for the last, just before the final newline.
        const int high = HexValue(bytes[first + 1 + 2 * i]);
        const int low = HexValue(bytes[first + 2 + 2 * i]);
        if (high < 0 || low < 0)
            return std::nullopt;
        identity[i] = static_cast<uint8_t>(high << 4 | low);
    }
    return identity;
}
