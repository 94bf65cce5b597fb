#include "app/unpack_release.h"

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

// The archive tool's listing of the package, kept only while it is read.
constexpr const char* kListingName = "updater.download.list";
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
              std::string reason)
{
    platform::DeleteOneFile(archivePath);
    DeleteFolder(extractFolder);
    return {UnpackOutcome::Dropped, std::move(reason)};
}

}  // namespace

Unpacked UnpackRelease(const std::string& programFolder, const ArchiveSource& archive,
                       CSlowUrlBudget& budget, CRunLog& log)
{
    const std::string extractFolder = AppendText(programFolder, "Temp");
    // Held from the check until 7za.exe has read it: what was checked is what is unpacked.
    platform::CLockedFile held;
    const FetchedArchive fetched = FetchArchive(programFolder, archive, budget, held, log);
    if (fetched.outcome == FetchOutcome::NotStarted) {
        log.Write({archive.kind,
                   ": curl.exe could not be started; stopped, the application is not started"});
        return {UnpackOutcome::Stopped, {}};
    }
    if (fetched.outcome == FetchOutcome::Failed) {
        DeleteFolder(extractFolder);
        return {UnpackOutcome::Dropped, fetched.reason};
    }
    const std::string& archivePath = fetched.path;
    if (archive.signedBytes) {
        log.Write({"signature: checked; version ", std::to_string(archive.signedBytes->version),
                   ", ", std::to_string(archive.signedBytes->length), " bytes, sha256 ",
                   LowerHex(archive.signedBytes->sha256)});
    }

    ReportProgress(ProgressStep::Unpacking, 0, 0);
    // The room first: the extracted tree must fit on the volume with a margin to spare (the
    // installation then moves files, and keeps what it replaces by renaming it, so it needs no
    // more). What cannot be measured is not extracted either.
    std::optional<uint32_t> exitCode;
    const std::string listingPath = AppendText(programFolder, kListingName);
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
    const std::optional<uint64_t> room = platform::FreeBytes(programFolder);
    const uint64_t needed = unpacked.value_or(UINT64_MAX);
    const uint64_t free = room.value_or(0);
    if (free < kRoomMarginBytes || needed > free - kRoomMarginBytes) {
        held.Close();
        return Drop(archivePath, extractFolder,
                    JoinedText({"the volume has no room for the extracted release (",
                                BytesForLog(unpacked), " bytes unpacked, ", BytesForLog(room),
                                " bytes free)"}));
    }

    if (!RunAndWait(ExtractCommandLine(programFolder, archivePath), &exitCode)) {
        log.Write("extract: 7za.exe could not be started; stopped, the application is not started");
        return {UnpackOutcome::Stopped, {}};
    }
    held.Close();
    log.Write({"extract: into Temp: 7za.exe ", ExitCodeForLog(exitCode, &SevenZipExitMeaning)});
    if (!ToolSucceeded(exitCode))
        return Drop(archivePath, extractFolder, "the extraction failed");
    platform::DeleteOneFile(archivePath);
    // An archive of no files (a delta of a release that changed nothing) extracts to nothing:
    // Temp is made all the same, so that the installation finds it.
    if (!platform::PathExists(extractFolder) &&
        !platform::CreateFolder(platform::WideFromAnsi(extractFolder)))
        return Drop(archivePath, extractFolder, "Temp cannot be made");
    return {UnpackOutcome::Ready, {}};
}
