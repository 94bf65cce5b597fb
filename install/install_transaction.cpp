#include "install/install_transaction.h"

#include "folders/delete_folder.h"
#include "platform/file_find.h"
#include "platform/files.h"
#include "platform/wide_path.h"
#include "progress/progress_report.h"
#include "release/release_text.h"

#include <utility>
#include <vector>

namespace {

constexpr std::wstring_view kAddedFileMark = L".updater-added";
constexpr std::wstring_view kMadeFolderMark = L".updater-made";
constexpr std::wstring_view kVersionMark = L".updater-version";
// Where Temp lies on another volume than a file's place, the file is copied beside its place
// under this name first, then renamed into it.
constexpr std::wstring_view kIncomingMark = L".updater-new";

// Whether `name` is `ascii` with ASCII letters in any case.
bool SameAsciiName(const std::wstring& name, std::string_view ascii)
{
    if (name.size() != ascii.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const wchar_t c = name[i] >= L'A' && name[i] <= L'Z' ? name[i] + (L'a' - L'A') : name[i];
        if (c != static_cast<wchar_t>(ascii[i]))
            return false;
    }
    return true;
}

bool EndsWith(const std::wstring& text, std::wstring_view suffix)
{
    return text.size() > suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::wstring WithoutSuffix(const std::wstring& text, std::wstring_view suffix)
{
    return text.substr(0, text.size() - suffix.size());
}

// Makes `folder` unless it is there.
bool EnsureFolder(const std::wstring& folder)
{
    return platform::CreateFolder(folder) || platform::Exists(folder);
}

// The entries of `folder` but its dot entries: name and whether it is a folder; links are
// left out (never followed, never moved). False when the folder cannot be listed whole.
bool ListFolder(const std::wstring& folder, std::vector<std::pair<std::wstring, bool>>& entries)
{
    CFileFind finder;
    if (!finder.FindFile(platform::JoinPath(folder, L"*").c_str(), 0))
        return finder.GetFindError() == ERROR_FILE_NOT_FOUND;
    BOOL more;
    do {
        more = finder.FindNextFile();
        if (finder.IsDots() || (finder.GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT))
            continue;
        entries.emplace_back(finder.GetFileName(), finder.IsDirectory() != FALSE);
    } while (more);
    return finder.GetFindError() == ERROR_NO_MORE_FILES;
}

// Moves the file `source` to `target`, which must not exist; across volumes, a copy beside
// the target that is then renamed into place, the source kept.
bool PlaceFile(const std::wstring& source, const std::wstring& target)
{
    if (platform::RenameTo(source, target))
        return true;
    const std::wstring incoming = target + std::wstring(kIncomingMark);
    if (platform::CopyFileOver(source, incoming) && platform::RenameTo(incoming, target))
        return true;
    platform::DeleteOneFile(incoming);
    return false;
}

// Takes the file at `placed` out of the program folder: back to `extracted` where Temp lacks
// it (the release stays whole in Temp), else deleted. True when nothing is left at `placed`.
bool TakeBack(const std::wstring& placed, const std::wstring& extracted, const std::wstring& extractFolder)
{
    const std::wstring incoming = placed + std::wstring(kIncomingMark);
    if (platform::IsFile(incoming))
        platform::DeleteFileWithAttributes(incoming);
    if (!platform::IsFile(placed))
        return !platform::Exists(placed);
    if (!platform::Exists(extracted) && EnsureFolder(extractFolder) &&
        platform::RenameTo(placed, extracted))
        return true;
    return platform::DeleteFileWithAttributes(placed);
}

// Puts one folder of the program folder back as the backup folder `backup` records it.
bool RestoreTree(const std::wstring& backup, const std::wstring& program,
                 const std::wstring& extract)
{
    std::vector<std::pair<std::wstring, bool>> entries;
    bool whole = ListFolder(backup, entries);
    std::vector<std::wstring> madeFolders;
    for (const auto& [name, isFolder] : entries) {
        const std::wstring kept = platform::JoinPath(backup, name);
        if (isFolder && EndsWith(name, kMadeFolderMark)) {
            madeFolders.push_back(name);
        } else if (isFolder && EndsWith(name, kVersionMark)) {
            whole = platform::RemoveFolder(kept) && whole;
        } else if (isFolder && EndsWith(name, kAddedFileMark)) {
            const std::wstring added = WithoutSuffix(name, kAddedFileMark);
            if (TakeBack(platform::JoinPath(program, added), platform::JoinPath(extract, added),
                         extract))
                whole = platform::RemoveFolder(kept) && whole;
            else
                whole = false;
        } else if (isFolder) {
            whole = RestoreTree(kept, platform::JoinPath(program, name),
                                platform::JoinPath(extract, name)) && whole;
            whole = platform::RemoveFolder(kept) && whole;
        } else {
            const std::wstring place = platform::JoinPath(program, name);
            whole = TakeBack(place, platform::JoinPath(extract, name), extract) &&
                    platform::RenameTo(kept, place) && whole;
        }
    }
    // Folders the release made go once what it put in them is gone. One that still holds
    // something of the release is tried again with it; one that holds only what somebody else
    // put there since stays.
    for (const std::wstring& name : madeFolders) {
        const std::wstring made = platform::JoinPath(program, WithoutSuffix(name, kMadeFolderMark));
        if (platform::Exists(made) && !platform::RemoveFolder(made) && !whole)
            continue;
        whole = platform::RemoveFolder(platform::JoinPath(backup, name)) && whole;
    }
    return whole;
}

// The files put in place so far, of how many (0 when not counted), for the progress shown.
struct PlacedFiles {
    uint64_t done = 0;
    uint64_t total = 0;
};

// The files below `folder`, links left out.
uint64_t CountFiles(const std::wstring& folder)
{
    std::vector<std::pair<std::wstring, bool>> entries;
    ListFolder(folder, entries);
    uint64_t files = 0;
    for (const auto& [name, isFolder] : entries)
        files += isFolder ? CountFiles(platform::JoinPath(folder, name)) : 1;
    return files;
}

// Moves one folder of the extracted tree into the program folder, keeping what it replaces
// in `backup`. False at the first thing that cannot be put in place.
bool ApplyTree(const std::wstring& extract, const std::wstring& program,
               const std::wstring& backup, bool top, PlacedFiles& placed)
{
    std::vector<std::pair<std::wstring, bool>> entries;
    if (!ListFolder(extract, entries) || !EnsureFolder(backup))
        return false;
    for (const auto& [name, isFolder] : entries) {
        // The updater's own working folders are never a part of a release.
        if (top && (SameAsciiName(name, kBackupFolderName) ||
                    SameAsciiName(name, kDoneBackupFolderName)))
            return false;
        const std::wstring source = platform::JoinPath(extract, name);
        const std::wstring place = platform::JoinPath(program, name);
        const std::wstring kept = platform::JoinPath(backup, name);
        if (isFolder) {
            if (!platform::Exists(place) &&
                !(platform::CreateFolder(kept + std::wstring(kMadeFolderMark)) &&
                  platform::CreateFolder(place)))
                return false;
            if (platform::IsFile(place) || !ApplyTree(source, place, kept, false, placed))
                return false;
            continue;
        }
        switch (platform::KindOf(place)) {
        case platform::PathKind::File:
            if (!platform::RenameTo(place, kept))
                return false;
            break;
        case platform::PathKind::None:
            if (!platform::CreateFolder(kept + std::wstring(kAddedFileMark)))
                return false;
            break;
        case platform::PathKind::Folder:
            return false;
        }
        if (!PlaceFile(source, place))
            return false;
        ReportProgress(ProgressStep::Installing, ++placed.done, placed.total);
    }
    return true;
}

std::wstring TopFolder(const std::string& text)
{
    return platform::ExtendedPath(platform::WideFromAnsi(text));
}

}  // namespace

CInstallTransaction::CInstallTransaction(const std::string& programFolder,
                                         const std::string& extractFolder)
    : m_program(TopFolder(programFolder)),
      m_extract(TopFolder(extractFolder)),
      m_backup(platform::JoinPath(m_program, platform::WideFromAnsi(kBackupFolderName))),
      m_done(platform::JoinPath(m_program, platform::WideFromAnsi(kDoneBackupFolderName)))
{
}

bool CInstallTransaction::Apply(int version) const
{
    if (platform::Exists(m_backup))
        return false;
    Discard();
    const std::wstring versionMark =
        platform::JoinPath(m_backup, platform::WideFromAnsi(std::to_string(version)) +
                                         std::wstring(kVersionMark));
    // Counted only for a progress that is shown: a run without it does no more than before.
    PlacedFiles placed;
    if (IsProgressListened()) {
        placed.total = CountFiles(m_extract);
        ReportProgress(ProgressStep::Installing, 0, placed.total);
    }
    if (platform::CreateFolder(m_backup) && platform::CreateFolder(versionMark) &&
        ApplyTree(m_extract, m_program, m_backup, true, placed))
        return true;
    RollBack();
    return false;
}

bool CInstallTransaction::Commit() const
{
    return platform::RenameTo(m_backup, m_done);
}

std::optional<int> CInstallTransaction::CommittedVersion() const
{
    std::vector<std::pair<std::wstring, bool>> entries;
    ListFolder(m_done, entries);
    for (const auto& [name, isFolder] : entries) {
        if (!isFolder || !EndsWith(name, kVersionMark))
            continue;
        const std::wstring digits = WithoutSuffix(name, kVersionMark);
        if (digits.find_first_not_of(L"-0123456789") != std::wstring::npos)
            return std::nullopt;
        return ParseReleaseVersion(std::string(digits.begin(), digits.end()));
    }
    return std::nullopt;
}

void CInstallTransaction::Discard() const
{
    if (!platform::Exists(m_done))
        return;
    DeleteFolder(m_done);
    for (wchar_t n = L'1'; platform::Exists(m_done) && n <= L'9'; ++n) {
        const std::wstring aside = m_done + L'.' + n;
        DeleteFolder(aside);
        platform::RenameTo(m_done, aside);
    }
}

bool CInstallTransaction::RollBack() const
{
    if (!platform::Exists(m_backup))
        return true;
    return RestoreTree(m_backup, m_program, m_extract) && platform::RemoveFolder(m_backup);
}

Recovery CInstallTransaction::Recover() const
{
    if (platform::Exists(m_backup))
        return RollBack() ? Recovery::RolledBack : Recovery::Failed;
    return platform::Exists(m_done) ? Recovery::Done : Recovery::None;
}
