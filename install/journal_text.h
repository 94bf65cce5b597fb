#pragma once
// The installation's journal as text: what an installation is about to do to the program
// folder, written before it does it, so that a run that finds the journal after a kill can
// undo it or finish it. A file of its own format: a first line that names it, the versions,
// one step per line, and "done" once the installation is done. Names of the program folder
// and of a release are only ever data here, whatever they look like. Each step of a file
// carries the stamps of the files it moves, taken when it was planned, so that a later run can
// tell whether the folder is still the one the journal was written for. Free of the system
// (also compiled natively for fuzzing).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kJournalFirstLine = "updater.exe installation journal, format 2";
// What updaters before the stamps wrote: read, and rolled back as they always were.
inline constexpr std::string_view kJournalFormat1Line =
    "updater.exe installation journal, format 1";

// A file as its folder's listing shows it. A rename keeps all three; a file written anew (by an
// installer, a zip extraction) differs in one of them at least: its last write, or, where that
// is taken from an archive, its creation.
struct FileStamp {
    uint64_t size = 0;
    uint64_t created = 0;  // FILETIME, in 100 ns units
    uint64_t written = 0;  // the last write, likewise

    bool operator==(const FileStamp&) const = default;
};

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
    // Format 2, at plan time: `before` the file at its place (kept, removed), `after` the new
    // one in Temp (kept, added). Zero where the step moves no such file, and in format 1.
    FileStamp before{};
    FileStamp after{};

    bool operator==(const JournalRecord&) const = default;
};

struct Journal {
    int format = 2;  // 1: written before the stamps; its records have none
    int from = 0;    // the version installed before
    int to = 0;      // the version being installed
    std::vector<JournalRecord> records;
    bool done = false;
    // The release was installed ("done") and then failed to start: it is being put back, as an
    // unfinished installation is.
    bool failedStart = false;
    // Lines between the versions and the end that are no record; a whole journal has none.
    std::size_t unreadableLines = 0;
};

// The first line, the versions ("from N", "to N") and the records, each line ending in '\n';
// in `format` 1 without the stamps, as updaters before them wrote it.
std::string JournalText(int from, int to, const std::vector<JournalRecord>& records,
                        int format = 2);

// The line that marks the installation done.
inline constexpr std::string_view kJournalDoneLine = "done\n";
// The line after "done" that marks a release that failed to start, to be put back.
inline constexpr std::string_view kJournalFailedLine = "failed\n";

// The journal that `bytes` hold, of either format: nothing when its first line or its versions
// are not there whole (nothing had been done then). A last line without its '\n' was cut while
// it was written, and is not read; a line that is not a record exactly as JournalLine writes
// it for the format (its stamps, each a decimal number without a sign or a leading zero) is
// counted, not read; "done" counts only as the last line, or as the one before a last "failed".
std::optional<Journal> ParseJournal(std::string_view bytes);

// One record as its line: the step, its stamps (each "size created written"; kept: before, then
// after; added: after; removed: before; made and emptied: none), then the path:
// "added 8 133400000000000000 133400000000000000 bin\engine.dll\n"; in format 1 the step and the
// path alone. Characters outside printable ASCII, and '%', are written as "%XXXX" (the UTF-16
// unit in hexadecimal), so that every name, even one that Windows or Wine would take apart,
// comes back exactly.
std::string JournalLine(const JournalRecord& record, int format = 2);
