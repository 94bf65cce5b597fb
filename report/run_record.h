#pragma once
// What a run that tried an update came to, in the few words an opt-in report carries
// (report/report.h): the update pass and the installation fill it as they end, the entry owns
// it and hands it to the report once the application has been started. Free of the system.

// How the run ended for the release that server.ini announced.
enum class RunOutcome : unsigned char {
    None,           // no update was tried (none due, no answer, ...): nothing is reported
    Installed,      // the release is in place
    PutBack,        // it failed to start: the previous release is back, the version recorded as failed
    Dropped,        // not installed this run, the previous release whole; the next run tries again
    Failed,         // the run stopped without starting the application (a tool, a file in use)
    HeldByRollout,  // the staged rollout has not reached this machine yet
    PassedOver,     // the version failed to start here before
};

// The class of the cause, one word for the publisher: where to look.
enum class RunReason : unsigned char {
    None,       // installed, nothing to say
    NoVerdict,  // installed; its probation could give no verdict
    Start,      // the release failed to start (a crash, an exit code, no start)
    Rollout,    // the rollout's pace
    Key,        // the release key: unusable, or the package's client.ini brings a wrong one
    Signature,  // no statement that verifies, or a package that is not the signed one
    Url,        // every package URL refused
    Download,   // the download failed (the tool's exit code, a stall, a limit)
    Room,       // the volume has no room for the download or the extracted release
    Extract,    // the archive tool failed
    Tool,       // curl.exe or 7za.exe could not be started
    InUse,      // a file or Temp held by another program
    Wait,       // the end of the program waited for could not be seen
    Content,    // the release cannot be installed over this folder as it is (a reserved name,
                // no address of server.ini in its client.ini, a folder where a file is)
    Updater,    // the release's updater does not run here, or cannot be put in place
    Install,    // the installation failed for a cause that stays, and was rolled back
};

struct RunRecord {
    RunOutcome outcome = RunOutcome::None;
    RunReason reason = RunReason::None;
    int before = 0;   // the version installed as the run began
    int release = 0;  // the version it tried (the announced one); 0 when none could be read
    // client.ini as the run began turned reports off ([upgrade] report=0): a release that
    // replaces the file never turns them on for the run that installs it.
    bool refusedByPlayer = false;

    void Set(RunOutcome how, RunReason why)
    {
        outcome = how;
        reason = why;
    }
};
