#pragma once
// Replacing the running updater. Windows lets a running program be renamed, but not replaced
// nor deleted: a new updater that a package brings is taken out of Temp before the copy, put
// in the running one's place once the rest of the release is installed, and the running one is
// set aside as "<name>.old", which the next run removes.
#include "app/self_check.h"
#include "settings/program_folder.h"

#include <string>

class CSelfUpdate {
public:
    enum class Taken { None, Taken, Failed };

    // For the running updater of `folder`.
    explicit CSelfUpdate(const CProgramFolder& folder);

    // Removes what an earlier run set aside ("<name>.old") or took out of Temp and did not get
    // to put in place ("<name>.new"), whatever their attributes. A set-aside program that still
    // runs stays.
    void RemoveLeftovers() const;

    // Moves a file of the running program's name at the top of Temp out, to
    // "<name>.new" beside the running program, so that the copy of the rest does not meet it.
    // A leftover in the way is removed or renamed aside first. None when there is none; Failed
    // when it cannot be moved.
    Taken TakeFrom() const;

    // Starts "<name>.new" with kSelfCheckArgument and waits at most kSelfCheckMilliseconds for
    // its answer; true when it answered kSelfCheckPassed. It runs in a job that ends it when
    // this returns or the running updater dies. Why not, in `why`, for the log.
    bool ProvesItRuns(std::string& why) const;

    // Puts "<name>.new" in the running program's place; the running program becomes
    // "<name>.old"; a leftover of that name that cannot be removed (a folder, say) is renamed
    // aside to "<name>.old.1" (up to ".9") first. False, with the running program still in its
    // place, when it cannot.
    bool SwapIn() const;

    // Undoes a SwapIn: the updater set aside ("<name>.old", the running one) goes back in its
    // place, and the one put there goes aside as "<name>.new", which the next run removes.
    bool SwapBack() const;

    // Whether a new updater waits as "<name>.new".
    bool HasPending() const;

    // Moves "<name>.new" back into Temp, after a SwapIn that failed.
    void PutBack() const;

private:
    // "<name>.new" as the updater was started by, not the \\?\ form, which not every system
    // starts a program from.
    std::wstring m_freshPlain;
    std::wstring m_running;
    std::wstring m_packaged;
    std::wstring m_fresh;
    std::wstring m_aside;
};
