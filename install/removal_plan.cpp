#include "install/removal_plan.h"

#include "install/file_records.h"
#include "install/manifest_text.h"
#include "platform/file_find.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/wide_path.h"

#include <algorithm>

namespace {

std::optional<std::vector<ManifestEntry>> ReadManifest(const std::wstring& path,
                                                       std::string& problem)
{
    const std::optional<std::string> bytes = platform::ReadWholeFile(path, kMaxManifestBytes);
    if (!bytes) {
        problem = "it cannot be read, or is longer than " + std::to_string(kMaxManifestBytes) +
                  " bytes";
        return std::nullopt;
    }
    return ParseManifest(*bytes, problem);
}

// Empty for a name at the top, which ends the walk upwards in PlanRemovals: "a\b\c.dll" gives
// "a\b", then "a", then nothing.
std::wstring ParentOf(const std::wstring& path)
{
    const std::wstring::size_type slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Whether the file at `path` below `program` is reached without a link on the way and is a
// plain file itself.
bool IsPlainFileBelow(const std::wstring& program, const std::wstring& path)
{
    // Tests each folder on the way, from the top: for "bin\x\y.dll" first "bin", then "bin\x". A
    // file reached through a link may belong to something else and must not be planned for
    // removal.
    for (std::wstring::size_type slash = path.find(L'\\'); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1)) {
        if (platform::KindOf(platform::JoinPath(program, path.substr(0, slash))) !=
            platform::PathKind::Folder)
            return false;
    }
    const std::wstring place = platform::JoinPath(program, path);
    return platform::KindOf(place) == platform::PathKind::File && !platform::IsLink(place);
}

// Changed is the cautious answer: it also covers a file that cannot be opened or read although no
// other program holds it.
enum class Listed { Same, Changed, InUse };

// Whether the file at `place` still holds the bytes that `entry` lists.
Listed CompareWithListed(const std::wstring& place, const ManifestEntry& entry)
{
    if (FileHoldsEntry(place, entry))
        return Listed::Same;
    return platform::IsHeldByAnother(place) ? Listed::InUse : Listed::Changed;
}

// The updater's own files at the top of the program folder and the running updater: never a
// release's to take away.
bool IsProtected(const std::wstring& path, const std::vector<std::wstring>& protect)
{
    if (path.find(L'\\') != std::wstring::npos)
        return false;
    if (IsOwnName(path))
        return true;
    const std::wstring key = platform::NameKey(path);
    for (const std::wstring& name : protect) {
        if (key == platform::NameKey(name))
            return true;
    }
    return false;
}

// Whether everything in the folder `relative` is going: files of `files` and folders of
// `folders` (keys, sorted), and nothing else, not even a link.
bool IsLeftEmpty(const std::wstring& program, const std::wstring& relative,
                 const std::vector<std::wstring>& files, const std::vector<std::wstring>& folders)
{
    CFileFind finder;
    // A folder that cannot be listed counts as not empty and so stays.
    if (!finder.FindFile(platform::JoinPath(platform::JoinPath(program, relative), L"*").c_str()))
        return false;
    BOOL more;
    do {
        // The entry is examined before `more` is tested, so the entry that comes with a zero
        // result is not missed.
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        const std::wstring key = platform::NameKey(relative + L'\\' + finder.GetFileName());
        const bool link = (finder.GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A subfolder passes only if it is already in `folders`, so the caller must have decided
        // the deeper folders before this one.
        const std::vector<std::wstring>& going = finder.IsDirectory() ? folders : files;
        if (link || !std::binary_search(going.begin(), going.end(), key))
            return false;
    } while (more);
    // A listing that broke off for another cause proves nothing about the entries it did not
    // reach.
    return finder.GetFindError() == ERROR_NO_MORE_FILES;
}

}  // namespace

bool PlanRemovals(const CProgramFolder& folder, RemovalPlan& plan, std::string& problem)
{
    const std::wstring program = folder.ExtendedWide();
    const std::wstring extract = folder.LongPath(OwnName::Temp);
    const std::vector<std::wstring> protect = folder.UpdaterNames();
    const std::wstring manifestName(NameOf(OwnName::Manifest));
    const std::wstring installedPath = platform::JoinPath(program, manifestName);
    const std::wstring newPath = platform::JoinPath(extract, manifestName);
    const bool hasInstalled = platform::KindOf(installedPath) == platform::PathKind::File;
    if (platform::KindOf(newPath) == platform::PathKind::None) {
        // The installed manifest no longer describes the folder: it goes, nothing else does.
        if (hasInstalled)
            plan.files.push_back(manifestName);
        return true;
    }
    std::string newProblem;
    const std::optional<std::vector<ManifestEntry>> carried = ReadManifest(newPath, newProblem);
    if (!carried) {
        problem = "the release's " + CProgramFolder::NameForLog(OwnName::Manifest) +
                  " is not one: " + newProblem;
        return false;
    }
    if (!hasInstalled)
        return true;
    const std::optional<std::vector<ManifestEntry>> installed =
        ReadManifest(installedPath, plan.installedProblem);
    if (!installed)
        return true;

    std::vector<std::wstring> keep;
    keep.reserve(carried->size());
    for (const ManifestEntry& entry : *carried)
        keep.push_back(platform::NameKey(entry.path));
    std::sort(keep.begin(), keep.end());
    for (const ManifestEntry& entry : *installed) {
        // Only a file in Temp keeps it: a folder there takes its place once it is gone.
        if (std::binary_search(keep.begin(), keep.end(), platform::NameKey(entry.path)) ||
            IsProtected(entry.path, protect) ||
            platform::KindOf(platform::JoinPath(extract, entry.path)) == platform::PathKind::File ||
            !IsPlainFileBelow(program, entry.path))
            continue;
        switch (CompareWithListed(platform::JoinPath(program, entry.path), entry)) {
        case Listed::Same:
            plan.files.push_back(entry.path);
            break;
        case Listed::Changed:
            plan.changed.push_back(entry.path);
            break;
        case Listed::InUse:
            plan.inUse = entry.path;
            return true;
        }
    }

    // The folders that only removed files fill, the deepest first: a folder of the release
    // stays (a file of it takes the place of one that goes), and so does one that holds
    // anything else.
    std::vector<std::wstring> fileKeys;
    for (const std::wstring& path : plan.files)
        fileKeys.push_back(platform::NameKey(path));
    std::sort(fileKeys.begin(), fileKeys.end());
    std::vector<std::wstring> candidates;
    for (const std::wstring& path : plan.files) {
        for (std::wstring folder = ParentOf(path); !folder.empty(); folder = ParentOf(folder))
            candidates.push_back(folder);
    }
    std::sort(candidates.begin(), candidates.end(), [](const std::wstring& a, const std::wstring& b) {
        const auto depth = [](const std::wstring& p) { return std::count(p.begin(), p.end(), L'\\'); };
        return depth(a) != depth(b) ? depth(a) > depth(b) : a < b;
    });
    std::vector<std::wstring> seen;
    std::vector<std::wstring> folderKeys;
    for (const std::wstring& folder : candidates) {
        // One folder once, however its paths spell it.
        const std::wstring key = platform::NameKey(folder);
        const auto at = std::lower_bound(seen.begin(), seen.end(), key);
        if (at != seen.end() && *at == key)
            continue;
        seen.insert(at, key);
        const platform::PathKind carried = platform::KindOf(platform::JoinPath(extract, folder));
        if (carried == platform::PathKind::Folder || carried == platform::PathKind::FolderLink ||
            !IsLeftEmpty(program, folder, fileKeys, folderKeys))
            continue;
        plan.folders.push_back(folder);
        folderKeys.insert(std::upper_bound(folderKeys.begin(), folderKeys.end(), key), key);
    }
    return true;
}

std::optional<std::wstring> FindLostInstalledFile(const CProgramFolder& folder)
{
    const std::wstring program = folder.ExtendedWide();
    const std::wstring extract = folder.LongPath(OwnName::Temp);
    std::string problem;
    const std::optional<std::vector<ManifestEntry>> installed =
        ReadManifest(folder.LongPath(OwnName::Manifest), problem);
    if (!installed)
        return std::nullopt;
    for (const ManifestEntry& entry : *installed) {
        if (platform::KindOf(platform::JoinPath(extract, entry.path)) == platform::PathKind::File)
            continue;
        if (platform::FileSize(platform::JoinPath(program, entry.path)) != entry.size)
            return entry.path;
    }
    return std::nullopt;
}
