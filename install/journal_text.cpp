/*
 * Turns the steps of an installation into journal lines and reads them back. Writing runs from
 * JournalText through JournalLine to EscapedPath; reading runs from ParseJournal through
 * ParseRecord to UnescapedPath, and both ways share one table of step words. The reader is strict
 * about the first three lines, without which it returns nothing, and lenient after them: a line
 * that is no record is counted and the rest are still read. Records keep the order of their lines.
 */
#include "install/journal_text.h"

#include <charconv>
#include <system_error>

namespace {

struct StepWord {
    JournalStep step;
    std::string_view word;
};

// A changed word changes writer and reader together, but a journal written earlier with the old
// word would then have its lines counted as unreadable.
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
        // A line feed in a name is escaped as well, so no name can end its line early and pass for
        // a second record. Escaping '%' itself keeps a literal "%0041" from being read back as
        // "A".
        if (unit >= 0x20 && unit < 0x7F && unit != L'%') {
            text += static_cast<char>(unit);
            continue;
        }
        text += '%';
        // From the highest four bits down: 0x00E9 gives 0, 0, E, 9, so the text is "%00E9".
        for (int shift = 12; shift >= 0; shift -= 4)
            text += kHexDigits[(unit >> shift) & 0xF];
    }
    return text;
}

// Takes uppercase digits alone, the ones EscapedPath writes; -1 stands for anything else.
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
        // The '%' and its four digits must all be there before text[i + k] is read; "%00E" has
        // four characters left and is refused.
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

// A decimal signed 32-bit number as the journal writes it.
std::optional<int> ParseNumber(std::string_view text)
{
    int value = 0;
    const char* last = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), last, value);
    // An overflow shows in `error`, trailing text in `stop`: "12x" stops at the x and is refused.
    // The test for empty text comes first because front() needs a character.
    if (text.empty() || error != std::errc() || stop != last || text.front() == '+')
        return std::nullopt;
    return value;
}

std::optional<int> ParseVersionLine(std::string_view line, std::string_view word)
{
    // The length is tested first so that line[word.size()] exists. In "from 12" the word takes 4
    // characters, the blank is at index 4 and the number starts at 5.
    if (line.size() <= word.size() || line.substr(0, word.size()) != word ||
        line[word.size()] != ' ')
        return std::nullopt;
    return ParseNumber(line.substr(word.size() + 1));
}

std::optional<JournalRecord> ParseRecord(std::string_view line)
{
    for (const StepWord& entry : kStepWords) {
        if (line.size() <= entry.word.size() + 1 || line.substr(0, entry.word.size()) != entry.word ||
            line[entry.word.size()] != ' ')
            continue;
        std::optional<std::wstring> path = UnescapedPath(line.substr(entry.word.size() + 1));
        // Once a word has matched, no other can, because the blank must follow it directly; a bad
        // path therefore ends the search.
        if (!path || path->empty())
            return std::nullopt;
        return JournalRecord{entry.step, std::move(*path)};
    }
    return std::nullopt;
}

}  // namespace

std::string JournalLine(const JournalRecord& record)
{
    std::string line;
    for (const StepWord& entry : kStepWords) {
        if (entry.step == record.step)
            line = entry.word;
    }
    return line + ' ' + EscapedPath(record.path) + '\n';
}

std::string JournalText(int from, int to, const std::vector<JournalRecord>& records)
{
    std::string text(kJournalFirstLine);
    text += "\nfrom " + std::to_string(from) + "\nto " + std::to_string(to) + '\n';
    for (const JournalRecord& record : records)
        text += JournalLine(record);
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
    if (lines.size() < 3 || lines[0] != kJournalFirstLine)
        return std::nullopt;
    const std::optional<int> from = ParseVersionLine(lines[1], "from");
    const std::optional<int> to = ParseVersionLine(lines[2], "to");
    if (!from || !to)
        return std::nullopt;
    Journal journal;
    journal.from = *from;
    journal.to = *to;
    // The constants carry their line feed, which the split above took off the lines.
    const std::string_view done = kJournalDoneLine.substr(0, kJournalDoneLine.size() - 1);
    const std::string_view failed = kJournalFailedLine.substr(0, kJournalFailedLine.size() - 1);
    for (std::size_t i = 3; i < lines.size(); ++i) {
        // A "done" anywhere else goes on to ParseRecord, which knows no such word, and counts as
        // unreadable.
        if (i + 1 == lines.size() && lines[i] == done) {
            journal.done = true;
            break;
        }
        // Here `done` stays false, so a caller that tests it alone sees an unfinished
        // installation. With six lines, "done" is at index 4 and "failed" at 5.
        if (i + 2 == lines.size() && lines[i] == done && lines[i + 1] == failed) {
            journal.failedStart = true;
            break;
        }
        if (std::optional<JournalRecord> record = ParseRecord(lines[i]))
            journal.records.push_back(std::move(*record));
        else
            ++journal.unreadableLines;
    }
    return journal;
}
