// The installation's journal reads back exactly what was written: any list of records, whatever
// their names hold (line feeds, '%', NULs, units outside ASCII, lone surrogates), comes back
// as it was, and "done" only when it was appended. Any bytes at all are read without harm, and
// what is read is written again as the same records.
#include "install/journal_text.h"
#include "tests/fuzz/fuzz_check.h"

#include <string>
#include <vector>

namespace {

// Records made from the input: each two bytes a UTF-16 unit, a unit 0xFFFF ends a name, and
// the name's first unit chooses its step.
std::vector<JournalRecord> RecordsFrom(const uint8_t* data, std::size_t size)
{
    std::vector<JournalRecord> records;
    JournalRecord record;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | data[i + 1] << 8);
        if (unit == 0xFFFF) {
            if (!record.path.empty())
                records.push_back(record);
            record = JournalRecord{static_cast<JournalStep>(records.size() % 5), L""};
            continue;
        }
        record.path += unit;
    }
    if (!record.path.empty())
        records.push_back(record);
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    // Any bytes: read without harm; what is read is written back as the same journal.
    if (const std::optional<Journal> read = ParseJournal(fuzz::AsText(data, size))) {
        std::string again = JournalText(read->from, read->to, read->records);
        if (read->done)
            again += kJournalDoneLine;
        const std::optional<Journal> reread = ParseJournal(again);
        FUZZ_REQUIRE(reread.has_value());
        FUZZ_REQUIRE(reread->records == read->records);
        FUZZ_REQUIRE(reread->from == read->from && reread->to == read->to);
        FUZZ_REQUIRE(reread->done == read->done && reread->unreadableLines == 0);
    }

    // Records of any names: written, then read back exactly; cut anywhere inside the last
    // line, that line is not read, and nothing before it changes.
    const std::vector<JournalRecord> records = RecordsFrom(data, size);
    const int from = size > 0 ? data[0] - 128 : 0;
    const std::string text = JournalText(from, from + 1, records);
    const std::optional<Journal> read = ParseJournal(text);
    FUZZ_REQUIRE(read.has_value());
    FUZZ_REQUIRE(read->records == records);
    FUZZ_REQUIRE(read->from == from && read->to == from + 1);
    FUZZ_REQUIRE(!read->done && read->unreadableLines == 0);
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
