#include "install/install_transaction.h"

#include "folders/delete_folder.h"
#include "install/journal_text.h"
#include "install/removal_plan.h"
#include "install/reserved_names.h"
#include "platform/file_find.h"
#include "platform/file_io.h"
#include "platform/files.h"
#include "platform/wide_path.h"
#include "progress/progress_report.h"

#include <algorithm>
#include <utility>

namespace {

// A journal is a few dozen bytes a file; one past this is no journal of an installation.
constexpr uint64_t kMaxJournalBytes = uint64_t{256} << 20;

// An entry of a folder but its dot entries: its name, whether it is a folder and whether a link
// (which is never followed, never moved), and a file's stamp.
struct Entry {
    std::wstring name;
    bool isFolder = false;
    bool isLink = false;
    FileStamp stamp;
};

FileStamp StampOf(const platform::FileFacts& facts)
{
    return {facts.size, facts.created, facts.written};
}

uint64_t FileTimeValue(const FILETIME& time)
{
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// The entries of `folder`, links among them. False when the folder cannot be listed whole.
bool ListEntries(const std::wstring& folder, std::vector<Entry>& entries)
{
    CFileFind finder;
    if (!finder.FindFile(platform::JoinPath(folder, L"*").c_str(), 0))
        return finder.GetFindError() == ERROR_FILE_NOT_FOUND;
    BOOL more;
    do {
        more = finder.FindNextFile();
        if (finder.IsDots())
            continue;
        Entry entry;
        entry.name = finder.GetFileName();
        entry.isFolder = finder.IsDirectory() != FALSE;
        entry.isLink = (finder.GetAttributes() & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        FILETIME created{};
        FILETIME written{};
        finder.GetCreationTime(&created);
        finder.GetLastWriteTime(&written);
        entry.stamp = {finder.GetLength(), FileTimeValue(created), FileTimeValue(written)};
        entries.push_back(std::move(entry));
    } while (more);
    return finder.GetFindError() == ERROR_NO_MORE_FILES;
}

// One step of the installation as planned: the record, and whether the place lies behind a
// link to a folder (kept and replaced by copies, never moved).
struct PlannedStep {
    JournalRecord record;
    bool behindLink = false;
};

// What the removals take away, and the listed files they keep because they changed, by key:
// where the release brings a file in the place of a folder, or the reverse, what stands there
// must be going.
class CGoing {
public:
    explicit CGoing(const RemovalPlan& removals)
        : m_files(Keys(removals.files)), m_folders(Keys(removals.folders)),
          m_changed(Keys(removals.changed))
    {
    }

    bool IsFileGoing(const std::wstring& path) const { return Has(m_files, path); }
    bool IsFolderGoing(const std::wstring& path) const { return Has(m_folders, path); }
    bool IsChanged(const std::wstring& path) const { return Has(m_changed, path); }

private:
    static std::vector<std::wstring> Keys(const std::vector<std::wstring>& paths)
    {
        std::vector<std::wstring> keys;
        keys.reserve(paths.size());
        for (const std::wstring& path : paths)
            keys.push_back(platform::NameKey(path));
        std::sort(keys.begin(), keys.end());
        return keys;
    }

    static bool Has(const std::vector<std::wstring>& keys, const std::wstring& path)
    {
        return std::binary_search(keys.begin(), keys.end(), platform::NameKey(path));
    }

    std::vector<std::wstring> m_files;
    std::vector<std::wstring> m_folders;
    std::vector<std::wstring> m_changed;
};

struct Plan {
    std::vector<PlannedStep> steps;
    // Folders that a file of the release takes the place of and that the removals do not
    // empty, because they hold nothing but what goes and folders that hold nothing: they are
    // emptied after the removals' folders, the deepest first.
    std::vector<std::wstring> emptied;
    uint64_t files = 0;
    // Why the release cannot be installed as it is; empty when it can.
    std::string conflict;
};

// What the installation says of the file `path` of the program folder, which stays: "changed
// since the installed release put it there" or "that no release put there".
std::string WhyItStays(const std::wstring& path, const CGoing& going, bool asClause)
{
    if (going.IsChanged(path))
        return asClause ? ", which changed since the installed release put it there"
                        : ", changed since the installed release put it there";
    return asClause ? ", which no release put there" : " that no release put there";
}

// Whether everything in the folder `relative` of the program folder goes: each file is one the
// removals take away, each folder one they empty or one that holds nothing else, no link.
// Those folders go into `emptied`, the deepest first; otherwise `stays` says what stays
// (", which holds ...").
bool PlanToEmpty(const std::wstring& program, const std::wstring& relative, const CGoing& going,
                 std::vector<std::wstring>& emptied, std::string& stays)
{
    std::vector<Entry> entries;
    if (!ListEntries(platform::JoinPath(program, relative), entries)) {
        stays = ", which cannot be listed";
        return false;
    }
    for (const Entry& entry : entries) {
        const std::wstring path = relative + L'\\' + entry.name;
        if (entry.isLink) {
            stays = ", which holds the link " + platform::AnsiForLog(path);
            return false;
        }
        if (entry.isFolder ? !PlanToEmpty(program, path, going, emptied, stays)
                           : !going.IsFileGoing(path)) {
            if (!entry.isFolder)
                stays = ", which holds " + platform::AnsiForLog(path) +
                        WhyItStays(path, going, false);
            return false;
        }
    }
    if (!going.IsFolderGoing(relative))
        emptied.push_back(relative);
    return true;
}

// Plans the steps for one folder of the extracted tree, `relative` below the top ("" for the
// top); `made` when the installation makes that folder, so that nothing is below it yet. A
// folder of the release may take the place of a file that the removals take away, and a file
// of the release the place of a folder whose every file they take away; any other file or
// folder in the way stops the plan there, before anything is done.
bool PlanTree(const std::wstring& extract, const std::wstring& program,
              const std::wstring& relative, bool behindLink, bool made, const CGoing& going,
              Plan& plan)
{
    std::vector<Entry> entries;
    if (!ListEntries(platform::JoinPath(extract, relative), entries)) {
        plan.conflict = "Temp\\" + platform::AnsiForLog(relative) + " cannot be listed";
        return false;
    }
    for (const Entry& entry : entries) {
        if (entry.isLink)
            continue;
        const std::wstring path = relative.empty() ? entry.name : relative + L'\\' + entry.name;
        platform::FileFacts here;
        const platform::PathKind kind =
            made ? platform::PathKind::None
                 : platform::KindOf(platform::JoinPath(program, path), here);
        // Why what stands in the way stays, when something does.
        std::string stays;
        if (entry.isFolder) {
            if (kind == platform::PathKind::File && !going.IsFileGoing(path))
                stays = WhyItStays(path, going, true);
        } else if (kind == platform::PathKind::FolderLink) {
            stays = ", which is a link";
        } else if (kind == platform::PathKind::Folder && !going.IsFolderGoing(path)) {
            PlanToEmpty(program, path, going, plan.emptied, stays);
        }
        if (!stays.empty()) {
            const std::string shown = platform::AnsiForLog(path);
            plan.conflict = std::string("the release's ") + (entry.isFolder ? "folder " : "file ") +
                            shown + " cannot take the place of the " +
                            (entry.isFolder ? "file " : "folder ") + shown + stays;
            return false;
        }
        if (entry.isFolder) {
            const bool makes = kind == platform::PathKind::None || kind == platform::PathKind::File;
            if (makes)
                plan.steps.push_back({{JournalStep::Made, path}, behindLink});
            if (!PlanTree(extract, program, path,
                          behindLink || kind == platform::PathKind::FolderLink, makes, going, plan))
                return false;
            continue;
        }
        JournalRecord record{
            kind == platform::PathKind::File ? JournalStep::Kept : JournalStep::Added, path};
        if (kind == platform::PathKind::File)
            record.before = StampOf(here);
        record.after = entry.stamp;
        plan.steps.push_back({std::move(record), behindLink});
        ++plan.files;
    }
    return true;
}

// Makes the folders of `relative`'s parent below `root` that are missing. `made` is the last
// parent made or found: the steps come folder by folder, so most files share it.
bool MakeParents(const std::wstring& root, const std::wstring& relative, std::wstring& made)
{
    const std::wstring::size_type slash = relative.rfind(L'\\');
    if (slash == std::wstring::npos)
        return true;
    const std::wstring parent = relative.substr(0, slash);
    if (parent == made)
        return true;
    const std::wstring folder = platform::JoinPath(root, parent);
    if (platform::KindOf(folder) != platform::PathKind::Folder) {
        std::wstring above = made;
        if (!MakeParents(root, parent, above) || !platform::CreateFolder(folder))
            return false;
    }
    made = parent;
    return true;
}

platform::FileOutcome CopyOver(const std::wstring& source, const std::wstring& target)
{
    platform::MakeReplaceable(target);
    return platform::CopyFileOver(source, target) ? platform::FileOutcome::Done
                                                  : platform::FileOutcome::Failed;
}

// Puts the new file `source` at `place`: a rename, or, behind a link or across volumes, a copy
// (the source stays in Temp).
platform::FileOutcome PlaceFile(const std::wstring& source, const std::wstring& place,
                                bool byCopy)
{
    if (!byCopy) {
        const platform::FileOutcome moved = platform::RenameFile(source, place);
        if (moved != platform::FileOutcome::OtherVolume)
            return moved;
    }
    return CopyOver(source, place);
}

// Undoes the steps of an unfinished installation, one at a time, never stopping early.
struct CRollBack {
    CRollBack(const std::wstring& programFolder, const std::wstring& extractFolder,
              const std::wstring& backupFolder, std::vector<std::string>& found)
        : program(programFolder), extract(extractFolder), backup(backupFolder), problems(found)
    {
    }

    const std::wstring& program;
    const std::wstring& extract;
    const std::wstring& backup;
    std::vector<std::string>& problems;
    bool inUse = false;
    std::wstring extractFolders;

    void Note(platform::FileOutcome outcome, const std::string& problem)
    {
        if (outcome == platform::FileOutcome::InUse)
            inUse = true;
        else if (outcome != platform::FileOutcome::Done)
            problems.push_back(problem);
    }

    // Takes a placed file back into Temp where Temp lacks it, so that Temp holds the whole
    // release again; where Temp has it (placed by a copy), it is only replaced or deleted.
    bool TakeBack(const std::wstring& path, const std::wstring& place)
    {
        const std::wstring extracted = platform::JoinPath(extract, path);
        return !platform::Exists(extracted) && MakeParents(extract, path, extractFolders) &&
               platform::RenameFile(place, extracted) == platform::FileOutcome::Done;
    }

    // Puts the kept file of `path` back in its place, when the backup holds it.
    void PutBack(const std::wstring& path)
    {
        const std::wstring kept = platform::JoinPath(backup, path);
        if (platform::KindOf(kept) != platform::PathKind::File)
            return;  // never moved, or already put back
        const std::wstring place = platform::JoinPath(program, path);
        const platform::PathKind now = platform::KindOf(place);
        if (now == platform::PathKind::Folder || now == platform::PathKind::FolderLink) {
            problems.push_back("the kept file " + platform::AnsiForLog(path) + " has a folder in its place");
            return;
        }
        if (now == platform::PathKind::File)
            TakeBack(path, place);
        Note(platform::MoveReplacing(kept, place),
             "the kept file " + platform::AnsiForLog(path) + " cannot be put back");
    }

    void Undo(const JournalRecord& record)
    {
        const std::wstring place = platform::JoinPath(program, record.path);
        switch (record.step) {
        case JournalStep::Made:
            platform::RemoveFolder(place);  // only when empty: what others put there stays
            break;
        case JournalStep::Added:
            if (platform::KindOf(place) == platform::PathKind::File && !TakeBack(record.path, place))
                Note(platform::DeleteFileOutcome(place),
                     "the added file " + platform::AnsiForLog(record.path) + " cannot be removed");
            break;
        case JournalStep::Kept:
        case JournalStep::Removed:
            PutBack(record.path);
            break;
        case JournalStep::Emptied:
            if (platform::KindOf(place) == platform::PathKind::None)
                platform::CreateFolder(place);
            break;
        }
    }

    // Puts back every file still in the backup below `relative`.
    void PutBackWhatIsLeft(const std::wstring& relative)
    {
        std::vector<Entry> entries;
        ListEntries(platform::JoinPath(backup, relative), entries);
        for (const Entry& entry : entries) {
            const std::wstring path = relative.empty() ? entry.name : relative + L'\\' + entry.name;
            if (entry.isLink)
                continue;
            if (entry.isFolder)
                PutBackWhatIsLeft(path);
            else
                PutBack(path);
        }
    }
};

// What a file step of a journal may have left at its three places (the program folder, Temp,
// the backup), told by the stamps it recorded. A rename keeps a file's stamps, so each step's
// places hold what one of its states leaves: not done, half done (a kept file moved into the
// backup, the new one not yet in its place) or done; a rollback passes through the same states
// backwards. Anything else was written since: the journal no longer speaks for the folder.
class CStepPlaces {
public:
    CStepPlaces(const std::wstring& program, const std::wstring& extract,
                const std::wstring& backup)
        : m_program(program), m_extract(extract), m_backup(backup),
          m_extractBehindLink(platform::KindOf(extract) == platform::PathKind::FolderLink)
    {
    }

    // Whether `record`'s places are in one of the states that the installation, done or not
    // (`done`), or the put-back of a done one (`putBack`), leaves them in.
    bool CanBeIn(const JournalRecord& record, bool done, bool putBack) const
    {
        const JournalStep step = record.step;
        if (step != JournalStep::Kept && step != JournalStep::Added && step != JournalStep::Removed)
            return true;
        // Once the installation is done, the updater itself writes the version into client.ini.
        if ((done || putBack) && platform::NameKey(record.path) == L"CLIENT.INI")
            return true;
        const bool copied = m_extractBehindLink || IsBehindLink(record.path);
        const Seen place = Look(platform::JoinPath(m_program, record.path));
        const FileStamp& before = record.before;
        const FileStamp& after = record.after;
        if (step == JournalStep::Removed) {
            // A file that another volume holds stays where it is, even once done.
            const bool kept =
                Holds(Look(platform::JoinPath(m_backup, record.path)), before, before, copied);
            return Holds(place, before, before, copied) || (!place.file && (done || kept));
        }
        // A copy (behind a link) leaves the new file in Temp; a rollback that cannot take it back
        // deletes it: one of a copy, and a put-back, which finds Temp gone.
        const Seen temp = Look(platform::JoinPath(m_extract, record.path));
        const bool tempHolds = Holds(temp, after, before, copied);
        const bool tempDone = !temp.file || (copied && tempHolds);
        const bool tempNotDone = tempHolds || ((copied || putBack) && !temp.file);
        const bool placeDone = Holds(place, after, before, copied) && tempDone;
        if (step == JournalStep::Added)
            return placeDone || (!done && !place.file && tempNotDone);
        if (done)
            return placeDone;
        const bool kept =
            Holds(Look(platform::JoinPath(m_backup, record.path)), before, after, copied);
        return (placeDone && kept) || (Holds(place, before, after, copied) && tempNotDone) ||
               (!place.file && kept && tempNotDone);
    }

private:
    struct Seen {
        bool file = false;
        FileStamp stamp;
    };

    static Seen Look(const std::wstring& path)
    {
        platform::FileFacts facts;
        Seen seen;
        seen.file = platform::KindOf(path, facts) == platform::PathKind::File;
        if (seen.file)
            seen.stamp = StampOf(facts);
        return seen;
    }

    // Whether `seen` is the file of `stamp`: its size and last write, and its creation, which
    // may also be `other`'s (NTFS gives a name's creation time to a file renamed onto it seconds
    // after another left it), or anything for a copy, which is created anew.
    static bool Holds(const Seen& seen, const FileStamp& stamp, const FileStamp& other,
                      bool copied)
    {
        return seen.file && seen.stamp.size == stamp.size && seen.stamp.written == stamp.written &&
               (copied || seen.stamp.created == stamp.created ||
                seen.stamp.created == other.created);
    }

    // Whether a folder on the way to `path` is a link, behind which files are copied.
    bool IsBehindLink(const std::wstring& path) const
    {
        for (std::wstring::size_type slash = path.find(L'\\'); slash != std::wstring::npos;
             slash = path.find(L'\\', slash + 1)) {
            if (platform::KindOf(platform::JoinPath(m_program, path.substr(0, slash))) ==
                platform::PathKind::FolderLink)
                return true;
        }
        return false;
    }

    const std::wstring& m_program;
    const std::wstring& m_extract;
    const std::wstring& m_backup;
    const bool m_extractBehindLink;
};

}  // namespace

CInstallTransaction::CInstallTransaction(const CProgramFolder& folder)
    : m_folder(folder),
      m_program(folder.ExtendedWide()),
      m_extract(folder.LongPath(OwnName::Temp)),
      m_backup(folder.LongPath(OwnName::Backup)),
      m_journal(folder.LongPath(OwnName::Journal)),
      m_copyStage(folder.LongPath(OwnName::CopyStage))
{
}

Applied CInstallTransaction::Apply(int from, int to, ApplyReport& report) const
{
    std::string& reason = report.reason;
    if (platform::Exists(m_journal)) {
        reason = "an earlier installation's journal is still there";
        return Applied::Refused;
    }
    if (!ClearLeftovers()) {
        reason = "the backup of an earlier installation cannot be removed";
        return Applied::Refused;
    }
    // The removals first: a file or a folder that they take away may make room for an entry
    // of the other kind.
    RemovalPlan removals;
    if (!PlanRemovals(m_folder, removals, reason))
        return Applied::Refused;
    if (!removals.inUse.empty()) {
        reason = "the file " + platform::AnsiForLog(removals.inUse) +
                 ", which the release drops, cannot be read";
        return Applied::InUse;
    }
    Plan plan;
    if (!PlanTree(m_extract, m_program, L"", false, false, CGoing(removals), plan)) {
        reason = plan.conflict;
        return Applied::Refused;
    }
    report.changed = removals.changed;
    report.installedManifestProblem = removals.installedProblem;
    // What the release drops goes first, the folders it empties after their files; then what
    // it brings.
    std::vector<PlannedStep> steps;
    steps.reserve(removals.files.size() + removals.folders.size() + plan.emptied.size() +
                  plan.steps.size());
    for (const std::wstring& path : removals.files) {
        platform::FileFacts facts;
        platform::KindOf(platform::JoinPath(m_program, path), facts);
        JournalRecord record{JournalStep::Removed, path};
        record.before = StampOf(facts);
        steps.push_back({std::move(record), false});
    }
    for (const std::vector<std::wstring>* folders : {&removals.folders, &plan.emptied}) {
        for (const std::wstring& path : *folders)
            steps.push_back({{JournalStep::Emptied, path}, false});
    }
    steps.insert(steps.end(), plan.steps.begin(), plan.steps.end());
    plan.steps = std::move(steps);
    std::vector<JournalRecord> records;
    records.reserve(plan.steps.size());
    for (const PlannedStep& step : plan.steps)
        records.push_back(step.record);
    // Every step is on the disk before the first one is made: a kill or a power cut at any
    // moment after leaves a journal that names everything that may have been done.
    {
        platform::CRecordFile journal;
        if (!journal.Create(m_journal) || !journal.Append(JournalText(from, to, records)) ||
            !journal.Flush() || !platform::CreateFolder(m_backup)) {
            journal.Close();
            platform::DeleteFileWithAttributes(m_journal);
            platform::RemoveFolder(m_backup);
            reason = "the installation's journal cannot be written";
            return Applied::Refused;
        }
    }
    // Now that the journal and the backup exist, so do their short names: no entry of the
    // release may reach them, nor any other of the updater's own, by another spelling.
    if (const std::optional<OwnNameClash> clash = FindOwnNameClash(m_folder)) {
        platform::DeleteFileWithAttributes(m_journal);
        platform::RemoveFolder(m_backup);
        reason = "the release holds " + DescribeClash(*clash);
        return Applied::Refused;
    }

    const uint64_t total = IsProgressListened() ? plan.files : 0;
    uint64_t placed = 0;
    ReportProgress(ProgressStep::Installing, 0, total);
    std::wstring backupFolders;
    platform::FileOutcome failure = platform::FileOutcome::Done;
    for (const PlannedStep& step : plan.steps) {
        const std::wstring& path = step.record.path;
        const std::wstring place = platform::JoinPath(m_program, path);
        const std::wstring source = platform::JoinPath(m_extract, path);
        if (step.record.step == JournalStep::Made) {
            if (!platform::CreateFolder(place)) {
                failure = platform::FileOutcome::Failed;
                reason = "the folder " + platform::AnsiForLog(path) + " cannot be made";
                break;
            }
            continue;
        }
        if (step.record.step == JournalStep::Emptied) {
            // Only when it is empty: whatever came into it since stays, and so does it.
            report.removedFolders += platform::RemoveFolder(place) ? 1 : 0;
            continue;
        }
        if (step.record.step == JournalStep::Removed) {
            // Kept in the backup until the installation is done; a file that another volume
            // holds (which no link leads to) simply stays.
            const platform::FileOutcome removed =
                MakeParents(m_backup, path, backupFolders)
                    ? platform::RenameFile(place, platform::JoinPath(m_backup, path))
                    : platform::FileOutcome::Failed;
            if (removed == platform::FileOutcome::Done) {
                ++report.removedFiles;
            } else if (removed != platform::FileOutcome::OtherVolume) {
                failure = removed;
                reason = "the file " + platform::AnsiForLog(path) + " cannot be removed";
                break;
            }
            continue;
        }
        bool byCopy = step.behindLink;
        if (step.record.step == JournalStep::Kept) {
            const std::wstring kept = platform::JoinPath(m_backup, path);
            platform::FileOutcome keeping = platform::FileOutcome::OtherVolume;
            if (!MakeParents(m_backup, path, backupFolders))
                keeping = platform::FileOutcome::Failed;
            else if (!step.behindLink)
                keeping = platform::RenameFile(place, kept);
            if (keeping == platform::FileOutcome::OtherVolume) {
                // Copied beside the backup, flushed, and renamed into it, so that a file in
                // the backup is always whole, even after a power cut.
                byCopy = true;
                platform::DeleteFileWithAttributes(m_copyStage);
                keeping = platform::CopyFileOver(place, m_copyStage) &&
                                  platform::FlushFileToDisk(m_copyStage)
                              ? platform::RenameFile(m_copyStage, kept)
                              : platform::FileOutcome::Failed;
            }
            if (keeping != platform::FileOutcome::Done) {
                failure = keeping;
                reason = "the file " + platform::AnsiForLog(path) + " cannot be kept in the backup";
                break;
            }
        }
        const platform::FileOutcome placing = PlaceFile(source, place, byCopy);
        if (placing != platform::FileOutcome::Done) {
            failure = placing;
            reason = "the file " + platform::AnsiForLog(path) + " cannot be put in place";
            break;
        }
        ReportProgress(ProgressStep::Installing, ++placed, total);
    }
    if (failure == platform::FileOutcome::Done) {
        for (const PlannedStep& step : plan.steps) {
            if (step.record.step == JournalStep::Added || step.record.step == JournalStep::Kept)
                report.placed.push_back(step.record.path);
        }
        return Applied::Done;
    }
    std::vector<std::string> problems;
    const Applied undone = RollBack(problems);
    return failure == platform::FileOutcome::InUse || undone == Applied::InUse
               ? Applied::InUse
               : Applied::RolledBack;
}

bool CInstallTransaction::Commit() const
{
    platform::CRecordFile journal;
    return journal.OpenToAppend(m_journal) && journal.Append(kJournalDoneLine) && journal.Flush();
}

bool CInstallTransaction::MarkFailedStart() const
{
    platform::CRecordFile journal;
    return journal.OpenToAppend(m_journal) && journal.Append(kJournalFailedLine) &&
           journal.Flush();
}

void CInstallTransaction::Discard() const
{
    platform::DeleteFileWithAttributes(m_copyStage);
    if (platform::Exists(m_backup)) {
        DeleteFolder(m_backup);
        for (int n = 1; platform::Exists(m_backup) && n <= CProgramFolder::kMostAsides; ++n) {
            const std::wstring aside = CProgramFolder::Aside(m_backup, n);
            DeleteFolder(aside);
            platform::RenameTo(m_backup, aside);
        }
    }
    // Last: while the journal is there, the installation is not over.
    if (platform::DeleteFileOutcome(m_journal) == platform::FileOutcome::Done)
        return;
    for (int n = 1; platform::Exists(m_journal) && n <= CProgramFolder::kMostAsides; ++n)
        platform::RenameTo(m_journal, CProgramFolder::Aside(m_journal, n));
}

Applied CInstallTransaction::RollBack(std::vector<std::string>& problems) const
{
    std::optional<Journal> journal;
    if (platform::Exists(m_journal)) {
        const std::optional<std::string> bytes =
            platform::ReadWholeFile(m_journal, kMaxJournalBytes);
        if (bytes)
            journal = ParseJournal(*bytes);  // none when cut before its steps were whole
        else if (platform::IsHeldByAnother(m_journal))
            return Applied::InUse;
        else
            problems.push_back("the journal cannot be read");
        if (journal && journal->unreadableLines != 0)
            problems.push_back(std::to_string(journal->unreadableLines) +
                               " lines of the journal are no record");
    }

    CRollBack undo(m_program, m_extract, m_backup, problems);
    const std::vector<JournalRecord> none;
    const std::vector<JournalRecord>& records = journal ? journal->records : none;
    // Backwards: the files go before the folders that hold them.
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        undo.Undo(*it);
    // Whatever the records did not name (a record that cannot be read) but the backup holds was
    // moved there by this installation: it goes back too.
    undo.PutBackWhatIsLeft(L"");
    if (undo.inUse)
        return Applied::InUse;
    Discard();
    return problems.empty() ? Applied::Done : Applied::RolledBack;
}

RecoveryResult CInstallTransaction::Recover() const
{
    RecoveryResult result;
    if (!platform::Exists(m_journal)) {
        ClearLeftovers();
        return result;
    }
    const std::optional<std::string> bytes = platform::ReadWholeFile(m_journal, kMaxJournalBytes);
    const std::optional<Journal> journal = bytes ? ParseJournal(*bytes) : std::nullopt;
    // A journal that no longer speaks for the folder is not replayed over it, nor finished.
    if (journal && !SpeaksForFolder(*journal)) {
        Discard();
        result.outcome = Recovery::Stale;
        return result;
    }
    if (journal && journal->done) {
        result.outcome = Recovery::Done;
        result.version = journal->to;
        return result;
    }
    switch (RollBack(result.problems)) {
    case Applied::InUse:
        result.outcome = Recovery::Failed;
        break;
    default:
        result.outcome = journal && journal->failedStart ? Recovery::PutBack : Recovery::RolledBack;
        result.version = journal ? journal->from : 0;
        result.failedVersion = journal ? journal->to : 0;
        break;
    }
    return result;
}

bool CInstallTransaction::SpeaksForFolder(const Journal& journal) const
{
    if (journal.format == 1)
        return true;  // no stamps to tell by: replayed as it always was
    const CStepPlaces places(m_program, m_extract, m_backup);
    for (const JournalRecord& record : journal.records) {
        if (!places.CanBeIn(record, journal.done, journal.failedStart))
            return false;
    }
    return true;
}

bool CInstallTransaction::ClearLeftovers() const
{
    // What an updater before the journal left of a done installation.
    const std::wstring oldDone = m_folder.LongPath(OwnName::OldBackup);
    for (const std::wstring& leftover : {oldDone, m_backup}) {
        if (platform::Exists(leftover))
            DeleteFolder(leftover);
    }
    for (int n = 1; n <= CProgramFolder::kMostAsides; ++n) {
        for (const std::wstring& aside :
             {CProgramFolder::Aside(m_backup, n), CProgramFolder::Aside(oldDone, n)}) {
            if (platform::Exists(aside))
                DeleteFolder(aside);
        }
    }
    platform::DeleteFileWithAttributes(m_copyStage);
    return !platform::Exists(m_backup);
}
