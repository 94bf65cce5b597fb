#pragma once
// The texts of an opt-in report that depend on nothing but their inputs: the words for a run's
// outcome and reason, the request's URL with its fields in their fixed order, the download
// tool's command line for it, and the install identity's file. Free of the system (also
// compiled natively for fuzzing).
#include "report/run_record.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The one word of each (README and docs/reports.md list them all): "installed", "put-back",
// "dropped", "failed", "held-by-rollout", "passed-over"; "none", "room", "in-use", ...
const char* OutcomeWord(RunOutcome outcome);
const char* ReasonWord(RunReason reason);

// `text` with every byte but the unreserved ones (ASCII letters and digits, '-', '.', '_',
// '~') written as '%' and two capital hexadecimal digits.
std::string PercentEncoded(std::string_view text);

// An install identity: 16 random bytes, written as 32 lowercase hexadecimal digits.
using InstallIdentity = std::array<uint8_t, 16>;

// What the report says, besides the run record.
struct ReportFields {
    std::string_view application;  // [run] app=, in UTF-8
    int after = 0;                 // the version installed as the run ended
    int updaterVersion = 0;        // kUpdaterVersion
    InstallIdentity identity{};
};

// Whether the report URL that server.ini names may be used: one that IsUrlRefused lets
// through, with no fragment ('#'), which would keep the fields from the server.
bool IsReportUrlUsable(std::string_view url);

// `url` with the fields appended as its query (after "?", or after "&" where it has a query of
// its own), in this order and each percent-encoded:
// app=<application>&before=<N>&after=<N>&release=<N>&outcome=<word>&reason=<word>&updater=<N>&id=<32 hex>
std::string ReportUrl(std::string_view url, const RunRecord& record, const ReportFields& fields);

// How long a report may take, at most, from its start to the tool's end, the tool ended by the
// updater when it has not ended by then; the process then ends within the 2 s a report is
// given after the application's start.
inline constexpr uint32_t kReportMilliseconds = 1500;

// "curl.exe" -q --globoff --proto =http,https --max-time 1.5 --max-filesize 65536 --fail
// -o NUL --user-agent "<UserAgent(installedVersion)>" "<reportUrl>": one GET, no redirect
// followed, nothing written, the answer's body thrown away.
std::string ReportCommandLine(std::string_view reportUrl, int installedVersion);

// The identity's file (OwnName::Identity): a first line that names its format, then the
// identity, each line ending in "\n".
inline constexpr std::string_view kIdentityFirstLine = "updater.exe install identity, format 1";
std::string IdentityFileText(const InstallIdentity& identity);
// The identity that `bytes` hold, read strictly; nothing for any other text.
std::optional<InstallIdentity> ParseIdentityFile(std::string_view bytes);
