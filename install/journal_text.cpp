/*
 * Turns an installation's planned steps into journal lines and reads such lines back. On the way
 * out, the head with both versions is followed by one line per record; on the way in, the bytes
 * are cut into whole lines, the first three are checked, and each line after them is a record, an
 * end mark or counted as unreadable. Both directions share one table of step words and one way of
 * escaping paths. A line does not name its stamps, so writer and reader must agree on their order.
 * Nothing is kept between calls.
 */
#include "install/journal_text.h"

#include <charconv>
#include <system_error>

namespace {

struct StepWord {
    JournalStep step;
    std::string_view word;
};

// A step without a word here would be written as a line that begins with a blank, which
// ParseRecord does not read. A new step therefore needs its word here, and its stamps in both
// StampCount and JournalLine.
constexpr StepWord kStepWords[] = {
    {JournalStep::Made, "made"},
    {JournalStep::Added, "added"},
    {JournalStep::Kept, "kept"},
    {JournalStep::Removed, "removed"},
    {JournalStep::Emptied, "emptied"},
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string EscapedPath(const std::wstring& path)
{
    std::string text;
    text.reserve(path.size());
    for (const wchar_t unit : path) {
        // '%' is escaped too, so that in the text it can only begin an escape: "50%" becomes
        // "50%0025". A line feed in a name becomes "%000A" and cannot end the record's line. A
        // blank stays as it is, since the path comes last.
        if (unit >= 0x20 && unit < 0x7F && unit != L'%') {
            text += static_cast<char>(unit);
            continue;
        }
        text += '%';
        // Four digits, the highest first: 0x20AC gives "%20AC". The fixed width lets the reader
        // know where an escape ends.
        for (int shift = 12; shift >= 0; shift -= 4)
            text += kHexDigits[(unit >> shift) & 0xF];
    }
    return text;
}

// Lowercase digits give -1, because EscapedPath writes only uppercase ones.
int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The path that EscapedPath wrote; nothing for any other text.
std::optional<std::wstring> UnescapedPath(std::string_view text)
{
    std::wstring path;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c >= 0x7F)
            return std::nullopt;
        if (c != '%') {
            path += static_cast<wchar_t>(c);
            ++i;
            continue;
        }
        // The '%' and its four digits must all be there, which also keeps text[i + k] below within
        // the text: "%00E" is refused.
        if (text.size() - i < 5)
            return std::nullopt;
        unsigned unit = 0;
        for (std::size_t k = 1; k <= 4; ++k) {
            const int digit = HexValue(text[i + k]);
            if (digit < 0)
                return std::nullopt;
            unit = unit << 4 | static_cast<unsigned>(digit);
        }
        path += static_cast<wchar_t>(unit);
        i += 5;
    }
    return path;
}

// How many stamps a step's line carries in format 2: kept the file before and the new one,
// added the new one, removed the one before.
std::size_t StampCount(JournalStep step)
{
    switch (step) {
    case JournalStep::Kept:
        return 2;
    case JournalStep::Added:
    case JournalStep::Removed:
        return 1;
    case JournalStep::Made:
    case JournalStep::Emptied:
        break;
    }
    return 0;
}

// Appends "size created written " to `line`.
void AppendStamp(std::string& line, const FileStamp& stamp)
{
    for (const uint64_t value : {stamp.size, stamp.created, stamp.written}) {
        // The largest 64-bit number has 20 digits, so to_chars cannot run out of room here.
        char digits[24];
        line.append(digits, std::to_chars(digits, digits + sizeof(digits), value).ptr);
        line += ' ';
    }
}

// An unsigned 64-bit number as the journal writes it, then a blank, at the front of `text`,
// which it leaves after the blank; only digits, no leading zero.
std::optional<uint64_t> TakeNumber(std::string_view& text)
{
    const std::string_view::size_type blank = text.find(' ');
    // A zero alone is a number, one in front of other digits is not: "0 " passes, "08 " does not.
    if (blank == std::string_view::npos || blank == 0 || (text[0] == '0' && blank != 1))
        return std::nullopt;
    uint64_t value = 0;
    const char* last = text.data() + blank;
    const auto [stop, error] = std::from_chars(text.data(), last, value);
    // A number past 64 bits comes back as an error, and "12x " stops before the blank; both give
    // nothing.
    if (error != std::errc() || stop != last || text[0] == '+' || text[0] == '-')
        return std::nullopt;
    text.remove_prefix(blank + 1);
    return value;
}

std::optional<FileStamp> TakeStamp(std::string_view& text)
{
    FileStamp stamp;
    // The same order as in AppendStamp: size, created, written. A failure may leave `text` partly
    // consumed, so the caller has to drop the line.
    for (uint64_t* field : {&stamp.size, &stamp.created, &stamp.written}) {
        const std::optional<uint64_t> value = TakeNumber(text);
        if (!value)
            return std::nullopt;
        *field = *value;
    }
    return stamp;
}

// A decimal signed 32-bit number as the journal writes it.
std::optional<int> ParseNumber(std::string_view text)
{
    int value = 0;
    const char* last = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), last, value);
    // from_chars takes a minus, so a negative version can be read. The number must fill the whole
    // text: "12 " gives nothing, nor does a value outside int.
    if (text.empty() || error != std::errc() || stop != last || text.front() == '+')
        return std::nullopt;
    return value;
}

std::optional<int> ParseVersionLine(std::string_view line, std::string_view word)
{
    // The length is compared first, so that line[word.size()] exists. With "from", the line "from
    // 12" leaves "12" to be parsed.
    if (line.size() <= word.size() || line.substr(0, word.size()) != word ||
        line[word.size()] != ' ')
        return std::nullopt;
    return ParseNumber(line.substr(word.size() + 1));
}

std::optional<JournalRecord> ParseRecord(std::string_view line, int format)
{
    for (const StepWord& entry : kStepWords) {
        // At least one character must follow the word and its blank. The blank keeps a longer word
        // that merely begins like a step from matching.
        if (line.size() <= entry.word.size() + 1 || line.substr(0, entry.word.size()) != entry.word ||
            line[entry.word.size()] != ' ')
            continue;
        JournalRecord record;
        record.step = entry.step;
        std::string_view rest = line.substr(entry.word.size() + 1);
        const std::size_t stamps = format == 1 ? 0 : StampCount(entry.step);
        for (std::size_t i = 0; i < stamps; ++i) {
            const std::optional<FileStamp> stamp = TakeStamp(rest);
            if (!stamp)
                return std::nullopt;
            // The one before comes first; added has only the new one.
            (i == 0 && entry.step != JournalStep::Added ? record.before : record.after) = *stamp;
        }
        // What the stamps leave is the path, blanks included: "added 8 1 2 my file.txt" gives "my
        // file.txt".
        std::optional<std::wstring> path = UnescapedPath(rest);
        if (!path || path->empty())
            return std::nullopt;
        record.path = std::move(*path);
        return record;
    }
    return std::nullopt;
}

}  // namespace

std::string JournalLine(const JournalRecord& record, int format)
{
    std::string line;
    for (const StepWord& entry : kStepWords) {
        if (entry.step == record.step)
            line = entry.word;
    }
    line += ' ';
    // Before, then after, as ParseRecord takes them: a kept line has six numbers, an added or
    // removed one three.
    if (format != 1) {
        if (record.step == JournalStep::Kept || record.step == JournalStep::Removed)
            AppendStamp(line, record.before);
        if (record.step == JournalStep::Kept || record.step == JournalStep::Added)
            AppendStamp(line, record.after);
    }
    return line + EscapedPath(record.path) + '\n';
}

std::string JournalText(int from, int to, const std::vector<JournalRecord>& records, int format)
{
    // The format lines have no line feed of their own, so the text after them begins with one. No
    // end mark is written here: a journal made by this reads as not done.
    std::string text(format == 1 ? kJournalFormat1Line : kJournalFirstLine);
    text += "\nfrom " + std::to_string(from) + "\nto " + std::to_string(to) + '\n';
    for (const JournalRecord& record : records)
        text += JournalLine(record, format);
    return text;
}

std::optional<Journal> ParseJournal(std::string_view bytes)
{
    // Only whole lines: a last one without its line feed was being written when the run ended.
    std::vector<std::string_view> lines;
    while (!bytes.empty()) {
        const std::string_view::size_type end = bytes.find('\n');
        if (end == std::string_view::npos)
            break;
        lines.push_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    // The format line and both versions must be whole lines; a journal cut earlier gives nothing.
    if (lines.size() < 3 || (lines[0] != kJournalFirstLine && lines[0] != kJournalFormat1Line))
        return std::nullopt;
    const std::optional<int> from = ParseVersionLine(lines[1], "from");
    const std::optional<int> to = ParseVersionLine(lines[2], "to");
    if (!from || !to)
        return std::nullopt;
    Journal journal;
    journal.format = lines[0] == kJournalFormat1Line ? 1 : 2;
    journal.from = *from;
    journal.to = *to;
    // The constants end in a line feed, which the split lines no longer have.
    const std::string_view done = kJournalDoneLine.substr(0, kJournalDoneLine.size() - 1);
    const std::string_view failed = kJournalFailedLine.substr(0, kJournalFailedLine.size() - 1);
    for (std::size_t i = 3; i < lines.size(); ++i) {
        if (i + 1 == lines.size() && lines[i] == done) {
            journal.done = true;
            break;
        }
        // `done` stays false here, so that a release that failed to start is not taken for a
        // finished installation. Of six lines, "done" has to be at index 4 and "failed" at 5.
        if (i + 2 == lines.size() && lines[i] == done && lines[i + 1] == failed) {
            journal.failedStart = true;
            break;
        }
        // A bad line does not end the reading, so the records after it can still be undone. A
        // "done" in any other position ends up here and is counted as unreadable.
        if (std::optional<JournalRecord> record = ParseRecord(lines[i], journal.format))
            journal.records.push_back(std::move(*record));
        else
            ++journal.unreadableLines;
    }
    return journal;
}
