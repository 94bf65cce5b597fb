#pragma once
// The installation of an extracted release over the program folder as one step. The program
// folder is updated in place: each file the release replaces is first moved into the backup
// folder "updater.backup" below the program folder, at the same relative path, and the new one
// is then moved from Temp into its place, so that no file is ever a fragment. Before anything
// is moved, every step is written into the journal "updater.backup.journal" (install/
// journal_text.h) and flushed to the disk: the journal, not any name in the backup or the
// program folder, is the record of what was done, so no file or folder of a release or of the
// program folder can pass for a record. While the journal does not end in "done", the
// installation is not done: rolling back takes every placed file back into Temp, puts every
// kept file back and removes the folders it made. Appending "done" is the moment the
// installation is done; the backup and then the journal are removed once the version is
// recorded.
//
// The files that the installed release put there and the new one drops (install/
// removal_plan.h) are removed in the same step: kept in the backup like a replaced file, put
// back by a rollback, gone once the installation is done.
//
// Where a file's place lies behind a link to a folder (or a rename fails because it lies on
// another volume), it is kept by a copy and replaced by a copy: what lies behind a link is
// never moved nor deleted, but written through as a plain copy would.
#include "settings/program_folder.h"

#include <cstddef>
#include <string>
#include <vector>

struct Journal;

// How an Apply ended.
enum class Applied {
    Done,        // every file is in place; Commit next
    Refused,     // nothing was moved: the release cannot be installed over this folder as it is
    RolledBack,  // a file could not be put in place for a cause that stays; all of it undone
    InUse,       // a file is held by another program; undone as far as it can be
};

enum class Recovery {
    None,        // no installation was interrupted
    RolledBack,  // an unfinished one was rolled back: the program folder is as it was
    PutBack,     // a release that failed to start was put back (the version to record is given)
    Done,        // a done one waits to be finished (its version, then Discard)
    Failed,      // an unfinished one could not be rolled back whole (a file in use); it stays
    Stale,       // its files were changed since (a reinstall): its journal and backup were
                 // discarded, the program folder left as it is
};

// What an Apply did or why it did not, for the log.
struct ApplyReport {
    std::string reason;  // why it was refused or rolled back
    std::size_t removedFiles = 0;
    std::size_t removedFolders = 0;
    // Files the installed release listed that stay because their bytes changed since.
    std::vector<std::wstring> changed;
    // Why the installed manifest could not be used; nothing was removed then.
    std::string installedManifestProblem;
    // The files it put in place, below the program folder.
    std::vector<std::wstring> placed;
};

struct RecoveryResult {
    Recovery outcome = Recovery::None;
    // With Done: the version that the installation installed, from its journal; with PutBack,
    // the version before it.
    int version = 0;
    // With PutBack: the version that failed to start, which the journal names.
    int failedVersion = 0;
    // What could not be undone for a cause that will not go away by itself (a record that
    // cannot be read, a kept file whose place is now a folder); it is given up, for the log.
    std::vector<std::string> problems;
};

class CInstallTransaction {
public:
    // For `folder` and the tree extracted into its Temp.
    explicit CInstallTransaction(const CProgramFolder& folder);

    // Installs the extracted tree as above, recording that it takes the program folder from
    // version `from` to version `to`, and removes what the release drops but the updater's own
    // files and the running updater. What it did, or why it was refused or rolled back, goes to
    // `report`.
    Applied Apply(int from, int to, ApplyReport& report) const;

    // Marks the installation done. False when the mark cannot be written.
    bool Commit() const;

    // Marks a done installation whose release failed to start, so that its backup puts the
    // previous release back, and a run killed while it does so has the next run finish that.
    // False when the mark cannot be written.
    bool MarkFailedStart() const;

    // Removes the backup and the journal of a done installation; a backup that cannot be
    // removed whole (a file in use) is renamed aside ("updater.backup.1" up to ".9") and removed
    // by a later installation, so that it never stands in the way of one.
    void Discard() const;

    // Undoes an unfinished installation from its journal, as above, or a done one that is
    // marked as failed to start (with Temp gone, its files are taken away). Never stops early. The
    // journal stays only when a file in use kept a step from being undone (InUse); after
    // problems that stay, which go to `problems`, it is gone all the same (RolledBack), so that
    // no run after is held by them; Done when everything was undone.
    Applied RollBack(std::vector<std::string>& problems) const;

    // What an earlier run left: rolls an unfinished installation back; tells of a done one,
    // which the caller finishes (its self-update, its version, then Discard); removes a backup
    // that a done installation could not remove. A journal whose files are no longer as its
    // steps can have left them (a release reinstalled over the folder since) is neither rolled
    // back nor finished: it and the backup are discarded (Stale).
    RecoveryResult Recover() const;

private:
    // Whether every file step of `journal` finds its places as the installation (or its
    // rollback) can leave them; a journal of format 1, which has no stamps, always does.
    bool SpeaksForFolder(const Journal& journal) const;

    // Removes what done installations left behind: a backup without a journal, and those set
    // aside. False when the backup stays in the way.
    bool ClearLeftovers() const;

    CProgramFolder m_folder;
    std::wstring m_program;
    std::wstring m_extract;
    std::wstring m_backup;
    std::wstring m_journal;
    // Where a file kept by a copy is written before it is renamed into the backup.
    std::wstring m_copyStage;
};
