// The installation's journal reads back exactly what was written: any list of records, whatever
// their names hold (line feeds, '%', NULs, units outside ASCII, lone surrogates) and whatever
// their stamps, comes back as it was, in either format, and "done" only when it was appended.
// Any bytes at all are read without harm, and what is read is written again as the same
// journal.
#include "install/journal_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>
#include <vector>

namespace {

// A stamp made from a record's name, with values up to the largest.
FileStamp StampFrom(const std::wstring& path, uint64_t salt)
{
    uint64_t mixed = salt;
    for (const wchar_t unit : path)
        mixed = mixed * 0x100000001B3u ^ static_cast<uint64_t>(unit);
    return {path.size(), mixed, ~mixed};
}

// The record as a journal keeps it: stamps only where its step carries them.
JournalRecord Stamped(JournalRecord record)
{
    if (record.step == JournalStep::Kept || record.step == JournalStep::Removed)
        record.before = StampFrom(record.path, 1);
    if (record.step == JournalStep::Kept || record.step == JournalStep::Added)
        record.after = StampFrom(record.path, 2);
    return record;
}

// Records made from the input: each two bytes a UTF-16 unit, a unit 0xFFFF ends a name, and
// the count of names so far chooses its step.
std::vector<JournalRecord> RecordsFrom(const uint8_t* data, std::size_t size)
{
    std::vector<JournalRecord> records;
    JournalRecord record;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (unit == 0xFFFF) {
            if (!record.path.empty())
                records.push_back(Stamped(record));
            record = JournalRecord{};
            record.step = static_cast<JournalStep>(records.size() % 5);
            continue;
        }
        record.path += unit;
    }
    if (!record.path.empty())
        records.push_back(Stamped(record));
    return records;
}

// `records` as a journal of format 1 gives them back: without their stamps.
std::vector<JournalRecord> Unstamped(std::vector<JournalRecord> records)
{
    for (JournalRecord& record : records)
        record.before = record.after = FileStamp{};
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Any bytes: read without harm; what is read is written back as the same journal.
    if (const std::optional<Journal> read = ParseJournal(fuzz::AsText(data, size))) {
        FUZZ_REQUIRE(read->format == 1 || read->format == 2);
        std::string again = JournalText(read->from, read->to, read->records, read->format);
        if (read->done || read->failedStart)
            again += kJournalDoneLine;
        if (read->failedStart)
            again += kJournalFailedLine;
        const std::optional<Journal> reread = ParseJournal(again);
        FUZZ_REQUIRE(reread.has_value());
        FUZZ_REQUIRE(reread->format == read->format);
        FUZZ_REQUIRE(reread->records == read->records);
        FUZZ_REQUIRE(reread->from == read->from && reread->to == read->to);
        FUZZ_REQUIRE(reread->done == read->done && reread->failedStart == read->failedStart);
        FUZZ_REQUIRE(reread->unreadableLines == 0);
        // Only a step that carries them has stamps; format 1 has none.
        for (const JournalRecord& record : read->records) {
            const bool before = read->format == 2 && (record.step == JournalStep::Kept ||
                                                      record.step == JournalStep::Removed);
            const bool after = read->format == 2 && (record.step == JournalStep::Kept ||
                                                     record.step == JournalStep::Added);
            FUZZ_REQUIRE(before || record.before == FileStamp{});
            FUZZ_REQUIRE(after || record.after == FileStamp{});
        }
    }

    // Records of any names: written, then read back exactly; cut anywhere inside the last
    // line, that line is not read, and nothing before it changes.
    const std::vector<JournalRecord> records = RecordsFrom(data, size);
    const int from = size > 0 ? data[0] - 128 : 0;
    const std::string text = JournalText(from, from + 1, records);
    const std::optional<Journal> read = ParseJournal(text);
    FUZZ_REQUIRE(read.has_value());
    FUZZ_REQUIRE(read->records == records);
    FUZZ_REQUIRE(read->from == from && read->to == from + 1 && read->format == 2);
    FUZZ_REQUIRE(!read->done && read->unreadableLines == 0);
    const std::optional<Journal> older = ParseJournal(JournalText(from, from + 1, records, 1));
    FUZZ_REQUIRE(older.has_value() && older->format == 1 && older->unreadableLines == 0);
    FUZZ_REQUIRE(older->records == Unstamped(records));
    const std::optional<Journal> done = ParseJournal(text + std::string(kJournalDoneLine));
    FUZZ_REQUIRE(done.has_value() && done->done && done->records == records);
    if (!records.empty()) {
        const std::string cut = text.substr(0, text.size() - 1);
        const std::optional<Journal> shorter = ParseJournal(cut);
        FUZZ_REQUIRE(shorter.has_value());
        FUZZ_REQUIRE(shorter->records ==
                     std::vector<JournalRecord>(records.begin(), records.end() - 1));
    }
    return 0;
}
