#include "install/file_records_text.h"

std::string RecordsText(const std::vector<FileRecord>& records)
{
    std::string text(kRecordsFirstLine);
    text += '\n';
    for (const FileRecord& record : records) {
        text += std::to_string(record.created);
        text += ' ';
        text += std::to_string(record.written);
        text += ' ';
        text += ManifestLine(record.entry);
    }
    return text;
}

std::vector<FileRecord> ParseRecords(std::string_view bytes)
{
    std::vector<FileRecord> records;
    const std::string first = std::string(kRecordsFirstLine) + '\n';
    if (bytes.substr(0, first.size()) != first)
        return records;
    bytes.remove_prefix(first.size());
    for (std::string_view::size_type end; (end = bytes.find('\n')) != std::string_view::npos;) {
        std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        std::optional<uint64_t> stamps[2];
        for (std::optional<uint64_t>& stamp : stamps) {
            const std::string_view::size_type blank = line.find(' ');
            if (blank == std::string_view::npos)
                break;
            stamp = ParseDecimal(line.substr(0, blank));
            line.remove_prefix(blank + 1);
        }
        std::optional<ManifestEntry> entry;
        if (stamps[0] && stamps[1] && (entry = ParseManifestEntry(line)))
            records.push_back({std::move(*entry), *stamps[0], *stamps[1]});
    }
    return records;
}
