#include "app/release_files.h"

#include "app/update_text.h"
#include "fetch/download.h"
#include "fetch/transfer_watch.h"
#include "folders/delete_folder.h"
#include "install/file_records.h"
#include "log/run_log.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "platform/wide_path.h"
#include "process/tool_runner.h"
#include "progress/progress_report.h"

#include <algorithm>

namespace {

// What one request costs beside its bytes, counted as bytes: the files that differ are fetched
// one by one only while they and their requests weigh less than the whole release.
constexpr uint64_t kRequestCostBytes = uint64_t{64} << 10;
// The most that publish.sh's one-file archive holds beside its file's bytes: its headers, with
// the name twice.
constexpr uint64_t kObjectOverheadBytes = 1024;
// The most files the log names as mended.
constexpr std::size_t kMostNamed = 20;

// The entry of `path` in `entries`, which publish.sh writes sorted by path; null when there is
// none (or the list is not sorted there: the file is then read, or fetched, as one not listed).
template <typename Entry>
const Entry* Find(const std::vector<Entry>& entries, const std::wstring& path,
                  const ManifestEntry& (*entryOf)(const Entry&))
{
    const auto found = std::partition_point(entries.begin(), entries.end(), [&](const Entry& e) {
        return entryOf(e).path < path;
    });
    return found != entries.end() && entryOf(*found).path == path ? &*found : nullptr;
}

const ManifestEntry& Itself(const ManifestEntry& entry)
{
    return entry;
}

// The manifest at `path`, whole, or nothing (why in `problem`).
std::optional<std::vector<ManifestEntry>> ReadManifestAt(const std::wstring& path,
                                                         std::string& problem)
{
    const std::optional<std::string> bytes = platform::ReadWholeFile(path, kMaxManifestBytes);
    if (!bytes)
        return std::nullopt;
    return ParseManifest(*bytes, problem);
}

// Which files of the release the folder holds as listed (with their records, for the next run)
// and which it lacks.
struct FilesPlan {
    std::vector<const ManifestEntry*> wanted;
    std::vector<FileRecord> kept;
    uint64_t total = 0;
    uint64_t wantedBytes = 0;
    std::size_t read = 0;
};

// What the folder holds of each file of `manifest`: a record that still holds tells its digest;
// without one, a file whose bytes the installed release changes is taken to hold those, and
// only one that should be as it was is read. With `everyByte`, every one is read. The
// release's client.ini is always fetched (the installation writes the version into the
// player's copy, so that no copy holds its bytes), but with `settingsStay`, where it is left.
FilesPlan PlanFiles(const CProgramFolder& folder, const std::vector<ManifestEntry>& manifest,
                    bool settingsStay, bool everyByte, CRunLog& log)
{
    std::vector<FileRecord> records;
    std::vector<ManifestEntry> installed;
    if (!everyByte) {
        records = ReadFileRecords(folder);
        std::string unused;
        installed = ReadManifestAt(folder.LongPath(OwnName::Manifest), unused)
                        .value_or(std::vector<ManifestEntry>());
    }
    const std::wstring program = folder.ExtendedWide();
    FilesPlan plan;
    std::size_t mended = 0;
    for (const ManifestEntry& entry : manifest) {
        plan.total += entry.size;
        const bool settings = IsClientIniPath(entry.path);
        if (settings && settingsStay)
            continue;
        const std::wstring path = platform::JoinPath(program, entry.path);
        platform::FileFacts facts;
        const bool there = !settings &&
                           platform::KindOf(path, facts) == platform::PathKind::File &&
                           facts.size == entry.size;
        const ManifestEntry* before = Find(installed, entry.path, &Itself);
        const bool same = before != nullptr && before->sha256 == entry.sha256;
        bool holds = false;
        if (there) {
            if (const FileRecord* record = MatchingRecord(records, entry.path, facts))
                holds = record->entry.sha256 == entry.sha256;
            else if (before == nullptr || same)
                holds = ++plan.read != 0 && FileHoldsEntry(path, entry);
        }
        if (holds) {
            plan.kept.push_back({entry, facts.created, facts.written});
            continue;
        }
        // A file that should have stayed as it was (in a repair, any file) is mended.
        if (!settings && (everyByte || same) && mended++ < kMostNamed)
            log.Write({"files: ", platform::AnsiForLog(entry.path),
                       " is missing or damaged; it is fetched again"});
        plan.wanted.push_back(&entry);
        plan.wantedBytes += entry.size;
    }
    return plan;
}

// Fetches the objects of `plan.wanted` from beside the manifest at `url` into the objects' folder
// of `folder` through one curl.exe, extracts them with one 7za.exe, checks each against its
// entry and puts it at its place in Temp (made already). Why not, in `reason`.
FetchOutcome FetchObjects(const CProgramFolder& folder, const FilesPlan& plan,
                          const std::string& url, const ArchiveSource& source,
                          CSlowUrlBudget& budget, CRunLog& log, std::string& reason)
{
    const std::vector<const ManifestEntry*>& wanted = plan.wanted;
    const std::wstring objects = folder.LongPath(OwnName::Objects);
    const std::string objectsAnsi = folder.Path(OwnName::Objects);
    const std::string base = ObjectUrl(url, "");
    // Whether another file to fetch, from `from` up to `to`, has the bytes of the one at `i`: an
    // object is fetched once, and copied to each of its paths but the last.
    const auto sameAs = [&](std::size_t i, std::size_t from, std::size_t to) {
        return std::any_of(wanted.begin() + static_cast<std::ptrdiff_t>(from),
                           wanted.begin() + static_cast<std::ptrdiff_t>(to),
                           [&](const ManifestEntry* other) {
                               return other->sha256 == wanted[i]->sha256;
                           });
    };
    std::string list;
    uint64_t bound = 0;
    uint64_t largest = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (sameAs(i, 0, i))
            continue;
        const std::string name = LowerHex(wanted[i]->sha256) + ".zip";
        AppendTransfer(list, JoinedText({base, name}), JoinedText({objectsAnsi, "\\", name}));
        largest = std::max(largest, wanted[i]->size + kObjectOverheadBytes);
        bound += wanted[i]->size + kObjectOverheadBytes;
        ++count;
    }
    bound += list.size();
    // Room for the objects and what they unpack to, with the margin kept.
    reason = "the volume has no room for the release's files";
    if (platform::FreeBytes(folder.Ansi()).value_or(0) <
        bound + plan.wantedBytes + kRoomMarginBytes + kRoomSlackBytes)
        return FetchOutcome::Failed;
    const std::string listPath = JoinedText({objectsAnsi, "\\transfers"});
    reason = "the objects' folder cannot be made";
    if (!platform::CreateFolder(objects) || !platform::AppendToFile(listPath, list))
        return FetchOutcome::Failed;
    // The objects lie on the manifest's host: its route is theirs.
    const DownloadResult result =
        DownloadListed(objectsAnsi, listPath, PackageTransferLimits(bound, budget.Left()), largest,
                       source.installedVersion, base, source.proxy);
    if (result.outcome == DownloadOutcome::NotStarted)
        return FetchOutcome::NotStarted;
    log.Write({"files: ", std::to_string(count), " objects from ", UrlForLog(base), ": ",
               DownloadResultForLog(result)});
    reason = "the objects' download failed";
    if (result.outcome != DownloadOutcome::Done) {
        budget.Spend(result.slowMilliseconds);
        return FetchOutcome::Failed;
    }
    ReportProgress(ProgressStep::Unpacking, 0, 0);
    std::optional<uint32_t> exitCode;
    // The objects and the files they unpack to, and no more: an object that unpacks to more than
    // the file it stands for ends the extraction before it can fill the volume.
    const ToolRun extracted =
        RunWithinFolderBytes(ExtractCommandLine(objectsAnsi, JoinedText({objectsAnsi, "\\*.zip"})),
                             &exitCode, objectsAnsi, bound + plan.wantedBytes);
    if (extracted == ToolRun::NotStarted)
        return FetchOutcome::NotStarted;
    if (extracted == ToolRun::Stopped) {
        reason = "the objects unpack to more than the files they stand for";
        log.Write("files: the objects' extraction ended by the updater: more bytes than the files");
        return FetchOutcome::Failed;
    }
    log.Write({"files: the objects extracted: 7za.exe ",
               ExitCodeForLog(exitCode, &SevenZipExitMeaning)});
    reason = "the objects' extraction failed";
    if (exitCode != 0u)
        return FetchOutcome::Failed;
    // Each file checked against the manifest, then put at its place in Temp.
    const std::wstring temp = folder.LongPath(OwnName::Temp);
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const ManifestEntry& entry = *wanted[i];
        const std::wstring staged =
            platform::JoinPath(objects, platform::WideFromAnsi(LowerHex(entry.sha256)));
        const std::wstring target = platform::JoinPath(temp, entry.path);
        for (std::wstring::size_type slash = entry.path.find(L'\\'); slash != std::wstring::npos;
             slash = entry.path.find(L'\\', slash + 1))
            platform::CreateFolder(platform::JoinPath(temp, entry.path.substr(0, slash)));
        reason = JoinedText({"the object of ", platform::AnsiForLog(entry.path),
                             " is not the file the manifest lists"});
        if (!FileHoldsEntry(staged, entry))
            return FetchOutcome::Failed;
        reason = "the files cannot be laid out in Temp";
        if (!(sameAs(i, i + 1, wanted.size()) ? platform::CopyFileOver(staged, target)
                                               : platform::RenameTo(staged, target)))
            return FetchOutcome::Failed;
    }
    DeleteFolder(objects);
    return FetchOutcome::Fetched;
}

}  // namespace

TakenFiles TakeFiles(const CProgramFolder& folder, const ArchiveSource& manifestSource,
                     bool settingsStay, bool everyByte, CSlowUrlBudget& budget, CRunLog& log)
{
    // The manifest, checked as an archive is: with a key, its signed length and digest.
    std::optional<std::vector<ManifestEntry>> manifest;
    std::string problem = "it cannot be read";
    FetchedArchive fetched;
    {
        platform::CLockedFile held;
        fetched = FetchArchive(folder, manifestSource, budget, held, log);
        if (fetched.outcome != FetchOutcome::Fetched)
            return {fetched.outcome, fetched.reason, {}};
        manifest = ReadManifestAt(platform::WideFromAnsi(fetched.path), problem);
    }
    FetchOutcome outcome = FetchOutcome::Failed;
    std::string reason = "the release's manifest is not one: " + problem;
    if (manifest) {
        const FilesPlan plan = PlanFiles(folder, *manifest, settingsStay, everyByte, log);
        log.Write({"files: ", std::to_string(plan.kept.size()), " of ",
                   std::to_string(manifest->size()), " held as listed (", std::to_string(plan.read),
                   " read), ", std::to_string(plan.wanted.size()), " to fetch, ",
                   std::to_string(plan.wantedBytes), " bytes"});
        reason = "so much differs that the full package weighs less";
        if (plan.wanted.empty() ||
            plan.wantedBytes + plan.wanted.size() * kRequestCostBytes < plan.total) {
            WriteFileRecords(folder, plan.kept);
            reason = "Temp cannot be made";
            if (platform::CreateFolder(folder.LongPath(OwnName::Temp)))
                outcome = plan.wanted.empty()
                              ? FetchOutcome::Fetched
                              : FetchObjects(folder, plan, fetched.url, manifestSource,
                                             budget, log, reason);
            reason = outcome == FetchOutcome::Fetched ? "the manifest cannot be put into Temp"
                                                      : reason;
            if (outcome == FetchOutcome::Fetched &&
                platform::MoveFileOver(platform::WideFromAnsi(fetched.path),
                                       folder.LongPathInTemp(OwnName::Manifest)))
                return {outcome, {},
                        JoinedText({"the release's files (", std::to_string(plan.wanted.size()),
                                    " of ", std::to_string(manifest->size()), " fetched)"})};
        }
    }
    // Nothing of the files stays.
    platform::DeleteOneFile(fetched.path);
    DeleteFolder(folder.LongPath(OwnName::Objects));
    DeleteFolder(folder.LongPath(OwnName::Temp));
    return {outcome == FetchOutcome::NotStarted ? outcome : FetchOutcome::Failed, reason, {}};
}
