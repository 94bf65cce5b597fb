#include "fetch/fetch_archive.h"

#include "fetch/download.h"
#include "folders/delete_folder.h"
#include "fetch/fetch_text.h"
#include "fetch/transfer_watch.h"
#include "log/run_log.h"
#include "platform/file_find.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "platform/process.h"
#include "platform/wide_path.h"
#include "progress/progress_report.h"

#include <algorithm>

namespace {

// curl.exe's exit codes when a range request is not answered with the rest of the file: the
// whole file instead (the server ignores ranges), or an HTTP error (416 where the server's file
// is no longer than the part, 404 where it is gone).
constexpr uint32_t kRangeIgnored = 33;
constexpr uint32_t kHttpError = 22;

// The name of the file a download is kept under, at the end of `path`, for the log.
std::string NameOf(const std::string& path)
{
    return path.substr(path.rfind('\\') + 1);
}

// Whether the downloaded archive, held so that nobody can change it before it is read, is the
// one the statement signs: its length first, then its digest.
bool IsTheSignedOne(platform::CLockedFile& archive, const ReleaseStatement& statement)
{
    uint64_t size = 0;
    platform::Sha256Digest digest{};
    uint64_t bytesRead = 0;
    return archive.GetSize(size) && size == statement.length &&
           archive.GetSha256(digest, bytesRead) &&
           PackageMatchesStatement(statement, bytesRead, digest);
}

void LogDownload(CRunLog& log, const ArchiveSource& source, const std::string& url,
                 const std::string& name, uint64_t resumedFrom, const DownloadResult& result)
{
    log.Write({source.kind, ": ", UrlForLog(url), " as ", name,
               resumedFrom != 0 ? JoinedText({", resumed from ", std::to_string(resumedFrom),
                                              " bytes"})
                                : std::string(),
               ": ", DownloadResultForLog(result)});
}

std::string MegabytesForLog(uint64_t bytes)
{
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

// Whether the volume of `folder` keeps its margin free once `bytes` more have arrived;
// else why not, for the log, in `reason`. A volume whose room cannot be read has none.
bool HasRoomFor(const CProgramFolder& folder, uint64_t bytes, const ArchiveSource& source,
                std::string& reason)
{
    const uint64_t needed = bytes + kRoomMarginBytes + kRoomSlackBytes;
    const std::optional<uint64_t> room = platform::FreeBytes(folder.Ansi());
    if (room && *room >= needed)
        return true;
    reason = JoinedText({"the volume has no room for the ", source.kind, " (it needs ",
                         MegabytesForLog(needed), " free with the margin kept, ",
                         room ? MegabytesForLog(*room) : std::string("an unknown room"),
                         " are free)"});
    return false;
}

FetchedArchive FetchUnsigned(const CProgramFolder& folder, const ArchiveSource& source,
                             CSlowUrlBudget& budget, CRunLog& log)
{
    std::string reason = "the download failed";
    FetchFailure failure = FetchFailure::Download;
    for (const std::string& url : source.urls) {
        if (budget.IsSpent()) {
            reason = "the run's time for slow downloads is spent";
            break;
        }
        if (!HasRoomFor(folder, 0, source, reason)) {
            failure = FetchFailure::Room;
            break;
        }
        const std::string path = folder.DownloadPath(ArchiveExtensionOfUrl(url));
        const std::string name = NameOf(path);
        const DownloadResult result =
            Download(path, url, PackageTransferLimits(0, budget.Left()), source.installedVersion,
                     PartialBytes::Discard, true, source.proxy);
        if (result.outcome == DownloadOutcome::NotStarted)
            return {FetchOutcome::NotStarted, {}, {}, {}};
        LogDownload(log, source, url, name, 0, result);
        if (result.outcome == DownloadOutcome::Done)
            return {FetchOutcome::Fetched, path, {}, url};
        budget.Spend(result.slowMilliseconds);
        reason = "the download failed";
        if (result.outcome == DownloadOutcome::NoRoom)
            failure = FetchFailure::Room;
    }
    return {FetchOutcome::Failed, {}, reason, {}, failure};
}

FetchedArchive FetchSigned(const CProgramFolder& folder, const ArchiveSource& source,
                           CSlowUrlBudget& budget, platform::CLockedFile& held, CRunLog& log)
{
    const ReleaseStatement& statement = *source.signedBytes;
    const std::string partial = folder.PartialPath(LowerHex(statement.sha256));
    // A part as long as the archive or longer is no part of it.
    if (platform::FileSize(partial).value_or(0) >= statement.length)
        platform::DeleteOneFile(partial);

    std::string reason = "the download failed";
    FetchFailure failure = FetchFailure::Download;
    // A part that cannot be finished into the archive (the server ignores the range, or the
    // finished file is not the signed one) is dropped and the download started over, once.
    bool startedOver = false;
    for (size_t index = 0; index < source.urls.size();) {
        if (budget.IsSpent()) {
            reason = "the run's time for slow downloads is spent";
            break;
        }
        const std::string& url = source.urls[index];
        const std::string path = folder.DownloadPath(ArchiveExtensionOfUrl(url));
        const std::string name = NameOf(path);
        // What an interrupted run left under the archive's name is no part of this download.
        platform::DeleteOneFile(path);
        const uint64_t had = platform::FileSize(partial).value_or(0);
        // The room for the rest of it first: a part is never grown on a volume it would fill.
        if (!HasRoomFor(folder, statement.length - had, source, reason)) {
            platform::DeleteOneFile(partial);
            failure = FetchFailure::Room;
            break;
        }
        const DownloadResult result =
            Download(partial, url, PackageTransferLimits(statement.length, budget.Left()),
                     source.installedVersion,
                     had != 0 ? PartialBytes::Continue : PartialBytes::Keep, true, source.proxy);
        if (result.outcome == DownloadOutcome::NotStarted)
            return {FetchOutcome::NotStarted, {}, {}, {}};
        LogDownload(log, source, url, name, had, result);
        reason = "the download failed";
        failure = result.outcome == DownloadOutcome::NoRoom ? FetchFailure::Room
                                                            : FetchFailure::Download;
        const uint64_t has = platform::FileSize(partial).value_or(0);
        if (result.outcome != DownloadOutcome::Done)
            budget.Spend(result.slowMilliseconds);

        bool dropPart = had != 0 && has == had && result.outcome == DownloadOutcome::Failed &&
                        (result.exitCode == kRangeIgnored || result.exitCode == kHttpError);
        if (result.outcome == DownloadOutcome::Done) {
            ReportProgress(ProgressStep::Checking, 0, 0);
            if (platform::MoveFileOver(platform::WideFromAnsi(partial),
                                       platform::WideFromAnsi(path)) &&
                held.Open(path) && IsTheSignedOne(held, statement)) {
                log.Write({"signature: checked; version ", std::to_string(statement.version),
                           ", ", std::to_string(statement.length), " bytes, sha256 ",
                           LowerHex(statement.sha256)});
                return {FetchOutcome::Fetched, path, {}, url};
            }
            held.Close();
            platform::DeleteOneFile(path);
            platform::DeleteOneFile(partial);
            reason = JoinedText(
                {"the ", source.kind, " is not the signed one (its length or SHA-256 differs)"});
            failure = FetchFailure::NotSigned;
            log.Write({source.kind, ": ", reason, "; deleted"});
            dropPart = had != 0;
        }
        if (dropPart && !startedOver) {
            platform::DeleteOneFile(partial);
            startedOver = true;
            log.Write({source.kind, ": the part kept cannot be finished; started over from the "
                                    "first byte"});
            continue;
        }
        if (dropPart)
            platform::DeleteOneFile(partial);
        ++index;
    }
    return {FetchOutcome::Failed, {}, reason, {}, failure};
}

}  // namespace

FetchedArchive FetchArchive(const CProgramFolder& folder, const ArchiveSource& source,
                            CSlowUrlBudget& budget, platform::CLockedFile& held, CRunLog& log)
{
    return source.signedBytes ? FetchSigned(folder, source, budget, held, log)
                              : FetchUnsigned(folder, source, budget, log);
}

void DeletePartialsBut(const CProgramFolder& programFolder, const std::vector<ReleaseDigest>& keep)
{
    const std::wstring objects = programFolder.LongPath(OwnName::Objects);
    if (platform::Exists(objects))
        DeleteFolder(objects);
    const std::wstring folder = programFolder.ExtendedWide();
    std::vector<std::wstring> kept;
    for (const ReleaseDigest& digest : keep)
        kept.push_back(CProgramFolder::PartialPrefix() + platform::WideFromAnsi(LowerHex(digest)));
    CFileFind finder;
    if (!finder.FindFile(platform::JoinPath(folder, CProgramFolder::PartialPrefix() + L"*").c_str()))
        return;
    BOOL more;
    do {
        more = finder.FindNextFile();
        const std::wstring name = finder.GetFileName();
        if (finder.IsDirectory())
            continue;
        if (std::find(kept.begin(), kept.end(), name) == kept.end())
            platform::DeleteFileWithAttributes(platform::JoinPath(folder, name));
    } while (more);
}
