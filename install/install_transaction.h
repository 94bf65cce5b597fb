#pragma once
// The installation of an extracted release over the program folder as one step. The program
// folder is updated in place, so each file is moved: the file it replaces is first moved into
// the backup folder "updater.backup" below the program folder (a rename on the same volume),
// then the new one is moved from Temp into its place (or, where Temp lies on another volume,
// copied beside it under a name of its own and renamed into place), so that no file is ever a
// fragment. The backup folder is its own record: beside each file it keeps stands an empty
// marker folder "<name>.updater-added" for a file the release added, and
// "<name>.updater-made" for a folder it made; at its top, "<version>.updater-version" names the
// version being installed. While it exists, the installation is not done:
// rolling back takes every placed file back into Temp, puts every kept file back and removes
// what the release added, so that Temp and the program folder are again as they were. Renaming
// it to "updater.backup.done" is the moment the installation is done; the folder is removed
// once the version is recorded.
#include <optional>
#include <string>

inline constexpr const char* kBackupFolderName = "updater.backup";
inline constexpr const char* kDoneBackupFolderName = "updater.backup.done";

enum class Recovery {
    None,        // no installation was interrupted
    RolledBack,  // an unfinished one was rolled back: the program folder is as it was
    Done,        // a done one waits to be finished (CommittedVersion, then Discard)
    Failed,      // an unfinished one could not be rolled back whole; it stays to be tried again
};

class CInstallTransaction {
public:
    // For the program folder `programFolder` (ANSI, with its trailing backslash) and the
    // extracted tree `extractFolder` (ANSI, no trailing backslash).
    CInstallTransaction(const std::string& programFolder, const std::string& extractFolder);

    // Moves every file of the extracted tree into its place, as above, recording `version` as
    // the one being installed. False when one cannot be put in place or a folder cannot be
    // listed; everything done is then rolled back (RollBack), and Temp holds the whole release
    // again.
    bool Apply(int version) const;

    // Marks the installation done: the backup folder is renamed. False when it cannot be.
    bool Commit() const;

    // The version that a done installation installed; nothing when it cannot be read.
    std::optional<int> CommittedVersion() const;

    // Removes the backup of a done installation; one that cannot be removed whole (a file in
    // use) is renamed aside ("updater.backup.done.1" up to ".9"), so that it never stands in the
    // way of the next installation.
    void Discard() const;

    // Undoes an unfinished installation from what its backup folder holds: placed files go
    // back into Temp (or are deleted where Temp has them), kept files back into their places,
    // added folders are removed when empty. Never stops early; true when nothing is left.
    bool RollBack() const;

    // What an earlier run left: rolls an unfinished installation back; tells of a done one,
    // which the caller finishes (its self-update, its version, then Discard).
    Recovery Recover() const;

private:
    std::wstring m_program;
    std::wstring m_extract;
    std::wstring m_backup;
    std::wstring m_done;
};
