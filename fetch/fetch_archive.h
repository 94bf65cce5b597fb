#pragma once
// One archive of a release (the full package or a delta) fetched into the program folder from
// the first of its URLs that delivers it. With the statement that signs it, what a cut
// download received is kept under a name bound to the archive's digest, and the next URL, or
// the next run, continues it with a range request instead of starting over; the finished file
// is checked as a whole download is. Without one, every download starts from the first byte.
#include "release/release_text.h"
#include "settings/program_folder.h"

#include <optional>
#include <string>
#include <vector>

class CProxyChoice;
class CRunLog;
namespace platform {
class CLockedFile;
}

struct ArchiveSource {
    // What the log calls it: "package" or "delta".
    const char* kind = "package";
    // In the order they are tried; none of them refused (IsUrlRefused).
    std::vector<std::string> urls;
    // The statement whose length and digest the archive must have, with a key.
    std::optional<ReleaseStatement> signedBytes;
    // The version installed now, which each request names in its user agent.
    int installedVersion = 0;
    // How the requests go out; none: the tool's own choice.
    const CProxyChoice* proxy = nullptr;
};

enum class FetchOutcome {
    Fetched,     // the archive lies at `path`; a signed one is held and checked (the log says so)
    Failed,      // no URL delivered it (or, signed, delivered the signed one)
    NotStarted,  // curl.exe could not be started
};

// What kept a Failed archive from arriving: the downloads, the volume's room, or bytes that are
// not the signed ones.
enum class FetchFailure { Download, Room, NotSigned };

struct FetchedArchive {
    FetchOutcome outcome = FetchOutcome::Failed;
    std::string path;
    // Why it failed, for the log: "the download failed", ...
    std::string reason;
    // The URL that delivered it.
    std::string url;
    FetchFailure failure = FetchFailure::Download;
};

// The time that the downloads of one run may spend stalled or below the rate floor before they
// are given up, over every URL of every archive (the delta's and the package's): once it is
// spent, no further URL is tried, so that no number of URLs that fail slowly can hold the
// application back for longer.
class CSlowUrlBudget {
public:
    static constexpr uint64_t kMilliseconds = 60000;

    bool IsSpent() const { return m_spentMilliseconds >= kMilliseconds; }
    // What is left, at least 1 ms while it is not spent.
    uint64_t Left() const { return IsSpent() ? 0 : kMilliseconds - m_spentMilliseconds; }
    void Spend(uint64_t milliseconds) { m_spentMilliseconds += milliseconds; }

private:
    uint64_t m_spentMilliseconds = 0;
};

// Fetches `source` into `folder` under the updater's own name for it. A signed archive
// is held in `held` from its check on, so that what was checked is what is read next. Each
// download is written to `log`. A URL that is given up costs `budget` the time it was slow;
// none is tried once the budget is spent. No download is started that would leave the volume
// less than kRoomMarginBytes free, and none goes on once it has left less.
FetchedArchive FetchArchive(const CProgramFolder& folder, const ArchiveSource& source,
                            CSlowUrlBudget& budget, platform::CLockedFile& held, CRunLog& log);

// Deletes every kept partial download in `folder` but those of the archives whose
// digests are in `keep`, and the objects folder that a cut run left: what belongs to no archive
// of this run is never continued.
void DeletePartialsBut(const CProgramFolder& folder, const std::vector<ReleaseDigest>& keep);
