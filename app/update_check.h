#pragma once
// The check of a run: server.ini fetched from the first of client.ini's addresses that answers
// within the check's time, and what it announces; then whether the release it announces is due
// on this machine.
#include "release/announcement.h"
#include "report/run_record.h"

#include <cstdint>
#include <optional>
#include <string>

class CProgramFolder;
class CProxyChoice;
class CRunLog;
struct CheckSettings;

enum class CheckOutcome {
    Announced,  // server.ini arrived and announces a release this updater can take
    NoAnswer,   // no address answered with one (or the announcement was refused): no update
    Stopped,    // curl.exe could not be started: the run must stop, the application not started
};

struct CheckResult {
    CheckOutcome outcome = CheckOutcome::NoAnswer;
    Announcement announced;
    // NoAnswer because the last answer's announcement was refused (Key, Signature): the update
    // was tried and dropped. None when no address answered.
    RunReason refused = RunReason::None;
};

// Downloads server.ini into `serverIniPath` from each of `check`'s addresses in turn, until one
// answers with an announcement that `key` can take, all of them within `check.seconds` from
// `startedAt` (MonotonicMilliseconds of the updater's start), each an equal share of what is
// left, the requests naming `installedVersion` and going out as `proxy` chooses. Only what this
// run downloads is acted upon: a server.ini of an earlier run is gone first, and a download that
// fails is deleted at once.
CheckResult CheckServer(const CheckSettings& check, const ReleaseKey& key,
                        const std::string& serverIniPath, int installedVersion,
                        uint64_t startedAt, const CProxyChoice& proxy, CRunLog& log);

// Whether `announced` is due on this machine, at `installedVersion`, for the application
// `application` ([run] app=): a higher version, not one that failed to start here, and one whose
// staged rollout has reached this machine's share. Why not, in the log, and in `record` when
// the release is passed over or held.
bool IsDueHere(const CProgramFolder& folder, const Announcement& announced,
               int installedVersion, const std::wstring& application, CRunLog& log,
               RunRecord& record);
