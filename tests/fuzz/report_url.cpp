// The report's URL: for every usable report URL and any application name, the request's URL is
// that URL with the fields after it in their order, every field's value of the unreserved
// bytes or a percent-encoding that decodes to the name; it stays a URL the tool takes, and
// reaches the tool as one argument, byte for byte, in every code page tried. Any bytes read as
// the identity's file are read without harm, and what is read is written back as the same file.
#include "report/report_text.h"
#include "settings/url_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>

namespace {

bool Unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-' || c == '.' || c == '_' || c == '~';
}

int UpperHexValue(char c)
{
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// `encoded` read back, or a text that differs from every name when it is not strict.
std::string Decoded(std::string_view encoded)
{
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            FUZZ_REQUIRE(Unreserved(encoded[i]));
            decoded += encoded[i];
            continue;
        }
        FUZZ_REQUIRE(i + 2 < encoded.size());
        const int high = UpperHexValue(encoded[i + 1]);
        const int low = UpperHexValue(encoded[i + 2]);
        FUZZ_REQUIRE(high >= 0 && low >= 0);
        // An unreserved byte is never encoded.
        FUZZ_REQUIRE(!Unreserved(static_cast<char>(high << 4 | low)));
        decoded += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return decoded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    const std::string_view input = fuzz::AsText(data, size);
    if (const std::optional<InstallIdentity> identity = ParseIdentityFile(input))
        FUZZ_REQUIRE(IdentityFileText(*identity) == input);
    if (size < 1)
        return 0;

    const std::string_view rest = input.substr(1);
    const std::string_view::size_type split = rest.find('\0');
    const std::string_view url = rest.substr(0, split);
    const std::string_view app = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
    if (!IsReportUrlUsable(url))
        return 0;

    RunRecord record;
    record.Set(static_cast<RunOutcome>(data[0] % 7), static_cast<RunReason>(data[0] % 16));
    record.before = -static_cast<int>(data[0]);
    record.release = static_cast<int>(data[0]) * 1000;
    InstallIdentity identity{};
    identity.fill(data[0]);
    const std::string reportUrl = ReportUrl(url, record, {app, 7, 1, identity});

    FUZZ_REQUIRE(reportUrl.compare(0, url.size(), url) == 0);
    FUZZ_REQUIRE(!IsUrlRefused(reportUrl) && reportUrl.find('#') == std::string::npos);
    std::string_view tail = std::string_view(reportUrl).substr(url.size());
    const bool hasQuery = url.find('?') != std::string_view::npos;
    if (!hasQuery || (url.back() != '?' && url.back() != '&')) {
        FUZZ_REQUIRE(!tail.empty() && tail[0] == (hasQuery ? '&' : '?'));
        tail.remove_prefix(1);
    }
    FUZZ_REQUIRE(tail.substr(0, 4) == "app=");
    tail.remove_prefix(4);
    const std::string_view::size_type end = tail.find('&');
    FUZZ_REQUIRE(end != std::string_view::npos);
    FUZZ_REQUIRE(Decoded(tail.substr(0, end)) == app);
    const std::string expected = "&before=" + std::to_string(record.before) + "&after=7&release=" +
                                 std::to_string(record.release) + "&outcome=" +
                                 OutcomeWord(record.outcome) + "&reason=" +
                                 ReasonWord(record.reason) + "&updater=1&id=" +
                                 std::string(32, "0123456789abcdef"[data[0] >> 4]);
    // The identity's digits alternate high and low nibbles of the same byte.
    std::string id;
    for (int i = 0; i < 16; ++i) {
        id += "0123456789abcdef"[data[0] >> 4];
        id += "0123456789abcdef"[data[0] & 15];
    }
    FUZZ_REQUIRE(tail.substr(end) == expected.substr(0, expected.size() - 32) + id);

    const std::string line = ReportCommandLine(reportUrl, 7);
    for (const fuzz::CodePage& page : fuzz::kCodePages) {
        const std::vector<std::string> args = fuzz::SplitCommandLine(line, page.isLeadByte);
        FUZZ_REQUIRE(args.size() >= 3);
        FUZZ_REQUIRE(args[0] == "curl.exe");
        FUZZ_REQUIRE(args[args.size() - 2] == "updater/1 (version 7)");
        FUZZ_REQUIRE(args.back() == reportUrl);
    }
    return 0;
}
