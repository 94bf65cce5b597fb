#pragma once
// The installation's journal as text: what an installation is about to do to the program
// folder, written before it does it, so that a run that finds the journal after a kill can
// undo it or finish it. A file of its own format: a first line that names it, the versions,
// one step per line, and "done" once the installation is done. Names of the program folder
// and of a release are only ever data here, whatever they look like. Free of the system (also
// compiled natively for fuzzing).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kJournalFirstLine = "updater.exe installation journal, format 1";

enum class JournalStep {
    Made,     // the folder at the path is made by the installation
    Added,    // the file at the path is added: nothing stood there
    Kept,     // the file at the path is kept in the backup at the same path, then replaced
    Removed,  // the file at the path is kept in the backup at the same path: the release drops it
    Emptied,  // the folder at the path, left empty by what was removed, is removed
};

struct JournalRecord {
    JournalStep step = JournalStep::Made;
    // Below the program folder, backslashes between names.
    std::wstring path;

    bool operator==(const JournalRecord&) const = default;
};

struct Journal {
    int from = 0;  // the version installed before
    int to = 0;    // the version being installed
    std::vector<JournalRecord> records;
    bool done = false;
    // The release was installed ("done") and then failed to start: it is being put back, as an
    // unfinished installation is.
    bool failedStart = false;
    // Lines between the versions and the end that are no record; a whole journal has none.
    std::size_t unreadableLines = 0;
};

// The first line, the versions ("from N", "to N") and the records, each line ending in '\n'.
std::string JournalText(int from, int to, const std::vector<JournalRecord>& records);

// The line that marks the installation done.
inline constexpr std::string_view kJournalDoneLine = "done\n";
// The line after "done" that marks a release that failed to start, to be put back.
inline constexpr std::string_view kJournalFailedLine = "failed\n";

// The journal that `bytes` hold: nothing when its first line or its versions are not there
// whole (nothing had been done then). A last line without its '\n' was cut while it was
// written, and is not read; "done" counts only as the last line, or as the one before a last
// "failed".
std::optional<Journal> ParseJournal(std::string_view bytes);

// One record as its line: "kept bin\engine.dll\n". Characters outside printable ASCII, and
// '%', are written as "%XXXX" (the UTF-16 unit in hexadecimal), so that every name, even one
// that Windows or Wine would take apart, comes back exactly.
std::string JournalLine(const JournalRecord& record);
