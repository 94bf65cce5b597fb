#include "app/unpack_release.h"

#include "app/release_files.h"
#include "app/update_text.h"
#include "fetch/transfer_watch.h"
#include "folders/delete_folder.h"
#include "log/run_log.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/locked_file.h"
#include "platform/wide_path.h"
#include "process/tool_runner.h"
#include "progress/progress_report.h"
#include "settings/path_text.h"

namespace {

// The archive tool's listing of the package (OwnName::DownloadList) is kept only while it is
// read, and never read past this.
constexpr uint64_t kMaxListingBytes = uint64_t{256} << 20;

std::string BytesForLog(const std::optional<uint64_t>& bytes)
{
    return bytes ? std::to_string(*bytes) : std::string("unknown");
}

bool ToolSucceeded(const std::optional<uint32_t>& exitCode)
{
    return exitCode.has_value() && *exitCode == 0;
}

// An archive that could not be fetched or unpacked whole, or is not the signed one: nothing of
// it may be installed now or by a later run.
Unpacked Drop(const std::string& archivePath, const std::string& extractFolder,
              std::string reason, RunReason cause)
{
    platform::DeleteOneFile(archivePath);
    DeleteFolder(extractFolder);
    return {UnpackOutcome::Dropped, std::move(reason), cause};
}

RunReason CauseOf(FetchFailure failure)
{
    return failure == FetchFailure::Room        ? RunReason::Room
           : failure == FetchFailure::NotSigned ? RunReason::Signature
                                                : RunReason::Download;
}

}  // namespace

Unpacked UnpackRelease(const CProgramFolder& folder, const ArchiveSource& archive,
                       CSlowUrlBudget& budget, CRunLog& log)
{
    const std::string extractFolder = folder.Path(OwnName::Temp);
    // Held from the check until 7za.exe has read it: what was checked is what is unpacked.
    platform::CLockedFile held;
    const FetchedArchive fetched = FetchArchive(folder, archive, budget, held, log);
    if (fetched.outcome == FetchOutcome::NotStarted) {
        log.Write({archive.kind,
                   ": curl.exe could not be started; stopped, the application is not started"});
        return {UnpackOutcome::Stopped, {}};
    }
    if (fetched.outcome == FetchOutcome::Failed) {
        DeleteFolder(extractFolder);
        return {UnpackOutcome::Dropped, fetched.reason, CauseOf(fetched.failure)};
    }
    const std::string& archivePath = fetched.path;

    ReportProgress(ProgressStep::Unpacking, 0, 0);
    // The room first: the extracted tree must fit on the volume with a margin to spare (the
    // installation then moves files, and keeps what it replaces by renaming it, so it needs no
    // more). What cannot be measured is not extracted either.
    std::optional<uint32_t> exitCode;
    const std::string listingPath = folder.Path(OwnName::DownloadList);
    if (!RunAndWait(ListCommandLine(archivePath), &exitCode, listingPath)) {
        platform::DeleteOneFile(listingPath);
        log.Write("room: 7za.exe could not be started; stopped, the application is not started");
        return {UnpackOutcome::Stopped, {}};
    }
    const std::optional<std::string> listing =
        ToolSucceeded(exitCode) ? platform::ReadFileTail(listingPath, kMaxListingBytes) : std::nullopt;
    platform::DeleteOneFile(listingPath);
    std::optional<uint64_t> unpacked;
    if (listing)
        unpacked = UnpackedBytesFromListing(*listing);
    const std::optional<uint64_t> room = platform::FreeBytes(folder.Ansi());
    const uint64_t needed = unpacked.value_or(UINT64_MAX);
    const uint64_t free = room.value_or(0);
    if (free < kRoomMarginBytes || needed > free - kRoomMarginBytes) {
        held.Close();
        return Drop(archivePath, extractFolder,
                    JoinedText({"the volume has no room for the extracted release (",
                                BytesForLog(unpacked), " bytes unpacked, ", BytesForLog(room),
                                " bytes free)"}),
                    unpacked ? RunReason::Room : RunReason::Extract);
    }

    if (!RunAndWait(ExtractCommandLine(extractFolder, archivePath), &exitCode)) {
        log.Write("extract: 7za.exe could not be started; stopped, the application is not started");
        return {UnpackOutcome::Stopped, {}};
    }
    held.Close();
    log.Write({"extract: into Temp: 7za.exe ", ExitCodeForLog(exitCode, &SevenZipExitMeaning)});
    if (!ToolSucceeded(exitCode))
        return Drop(archivePath, extractFolder, "the extraction failed", RunReason::Extract);
    platform::DeleteOneFile(archivePath);
    // An archive of no files (a delta of a release that changed nothing) extracts to nothing:
    // Temp is made all the same, so that the installation finds it.
    if (!platform::PathExists(extractFolder) &&
        !platform::CreateFolder(platform::WideFromAnsi(extractFolder)))
        return Drop(archivePath, extractFolder, "Temp cannot be made", RunReason::Extract);
    return {UnpackOutcome::Ready, {}};
}

TakenRelease TakeRelease(const CProgramFolder& folder, const Announcement& announced,
                         int installedVersion, bool everyByte, const CProxyChoice& proxy,
                         CRunLog& log)
{
    const std::string serverIniPath = folder.Path(OwnName::ServerIni);
    const std::string extractFolder = folder.Path(OwnName::Temp);
    const FilesOffer files = ReadFilesOffer(announced.checkKey, serverIniPath, announced.version);
    // A delta trusts the files of its base: no way for a check of every byte.
    const DeltaOffer delta =
        everyByte ? DeltaOffer()
                  : ReadDeltaOffer(announced.checkKey, serverIniPath, installedVersion,
                                   announced.version);
    for (const std::vector<std::string>* refused : {&files.urls.refused, &delta.urls.refused}) {
        for (const std::string& line : *refused)
            log.Write(line);
    }
    // A part of an earlier download is continued only for the archives of this release.
    std::vector<ReleaseDigest> partsToKeep;
    if (announced.statement)
        partsToKeep.push_back(announced.statement->sha256);
    for (const auto* offer : {&files.signedBytes, &delta.signedBytes}) {
        if (*offer)
            partsToKeep.push_back((*offer)->sha256);
    }
    DeletePartialsBut(folder, partsToKeep);
    // After handovers, only the key they end in speaks for the publisher: a release that
    // brought any other would install a key that no handover names.
    const auto bringsTheKey = [&] {
        return !announced.keyToBring ||
               BringsKey(folder.PathInTemp(OwnName::ClientIni), *announced.keyToBring);
    };
    // The URLs that fail slowly, the files', the delta's and the package's, share one budget.
    CSlowUrlBudget slowUrls;
    // What the program folder lacks of the release's files, from whatever version it holds;
    // whatever keeps them from Temp, the delta or the full package in the same run.
    const char* const instead = delta.usable ? "; the delta instead" : "; the full package instead";
    if (files.usable) {
        const TakenFiles taken =
            TakeFiles(folder, {"manifest", files.urls.urls, files.signedBytes, installedVersion,
                               &proxy},
                      announced.version == installedVersion, everyByte, slowUrls, log);
        if (taken.outcome == FetchOutcome::NotStarted) {
            log.Write("files: a tool could not be started; stopped, the application is not started");
            return {UnpackOutcome::Stopped, {}};
        }
        if (taken.outcome == FetchOutcome::Fetched && bringsTheKey())
            return {UnpackOutcome::Ready, taken.source};
        if (taken.outcome == FetchOutcome::Fetched) {
            DeleteFolder(extractFolder);
            if (platform::PathExists(extractFolder)) {
                log.Write("dropped: Temp cannot be emptied; nothing installed");
                return {UnpackOutcome::Dropped, {}, RunReason::InUse};
            }
            log.Write(std::string("files: passed over, the release's client.ini does not hold the "
                                  "key that the key handovers lead to") + instead);
        } else {
            log.Write("files: passed over, " + taken.reason + instead);
        }
    } else if (!files.passedOver.empty()) {
        log.Write("files: passed over, " + files.passedOver + instead);
    }
    const std::string fromDelta = "the delta from version " + std::to_string(installedVersion);
    if (delta.usable) {
        const ArchiveSource archive{"delta", delta.urls.urls, delta.signedBytes, installedVersion,
                                    &proxy};
        const Unpacked unpacked = UnpackRelease(folder, archive, slowUrls, log);
        if (unpacked.outcome == UnpackOutcome::Stopped)
            return {UnpackOutcome::Stopped, {}};
        if (unpacked.outcome == UnpackOutcome::Ready && bringsTheKey())
            return {UnpackOutcome::Ready, fromDelta};
        if (unpacked.outcome == UnpackOutcome::Ready) {
            DeleteFolder(extractFolder);
            if (platform::PathExists(extractFolder)) {
                log.Write("dropped: Temp cannot be emptied; nothing installed");
                return {UnpackOutcome::Dropped, {}, RunReason::InUse};
            }
            log.Write("delta: passed over, its client.ini does not hold the key that the key "
                      "handovers lead to; the full package instead");
        } else {
            log.Write("delta: passed over, " + unpacked.reason + "; the full package instead");
        }
    } else if (delta.passedOver.empty()) {
        log.Write("delta: none from version " + std::to_string(installedVersion) +
                  "; the full package");
    } else {
        log.Write("delta: passed over, " + delta.passedOver + "; the full package instead");
    }

    // The package URLs are not signed: when every one is refused, the update is dropped like a
    // failed download, so that no server can keep the application from starting.
    const ArchiveUrls urls = ReadArchiveUrls(serverIniPath, "upgrade");
    for (const std::string& line : urls.refused)
        log.Write(line);
    if (urls.urls.empty()) {
        log.Write("dropped: every [upgrade] url is refused; nothing downloaded");
        return {UnpackOutcome::Dropped, {}, RunReason::Url};
    }
    const ArchiveSource package{"package", urls.urls, announced.statement, installedVersion,
                                &proxy};
    const Unpacked unpacked = UnpackRelease(folder, package, slowUrls, log);
    if (unpacked.outcome == UnpackOutcome::Stopped)
        return {UnpackOutcome::Stopped, {}};
    if (unpacked.outcome == UnpackOutcome::Dropped) {
        log.Write("dropped: " + unpacked.reason + "; nothing installed, retried next run");
        return {UnpackOutcome::Dropped, {}, unpacked.cause};
    }
    if (!bringsTheKey()) {
        DeleteFolder(extractFolder);
        log.Write("dropped: the package's client.ini does not hold the key that the key "
                  "handovers lead to; nothing installed, the key in use kept");
        return {UnpackOutcome::Dropped, {}, RunReason::Key};
    }
    return {UnpackOutcome::Ready, "the full package"};
}
