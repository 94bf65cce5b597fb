#include "install/file_records.h"

#include "platform/file_io.h"
#include "platform/locked_file.h"
#include "platform/wide_path.h"
#include "settings/run_settings.h"

#include <algorithm>

std::vector<FileRecord> ReadFileRecords(const CProgramFolder& folder)
{
    const std::optional<std::string> bytes =
        platform::ReadWholeFile(folder.LongPath(OwnName::FileRecords), kMaxManifestBytes * 2);
    return bytes ? ParseRecords(*bytes) : std::vector<FileRecord>();
}

const FileRecord* MatchingRecord(const std::vector<FileRecord>& records, const std::wstring& path,
                                 const platform::FileFacts& facts)
{
    const auto found = std::partition_point(records.begin(), records.end(),
                                            [&](const FileRecord& r) { return r.entry.path < path; });
    if (found == records.end() || found->entry.path != path || found->entry.size != facts.size ||
        found->created != facts.created || found->written != facts.written)
        return nullptr;
    return &*found;
}

bool WriteFileRecords(const CProgramFolder& folder, const std::vector<FileRecord>& records)
{
    return platform::ReplaceWholeFile(folder.Path(OwnName::FileRecords), RecordsText(records));
}

void RecordInstalledFiles(const CProgramFolder& folder, const std::vector<std::wstring>& placed)
{
    std::string problem;
    const std::optional<std::string> bytes =
        platform::ReadWholeFile(folder.LongPath(OwnName::Manifest), kMaxManifestBytes);
    const std::optional<std::vector<ManifestEntry>> installed =
        bytes ? ParseManifest(*bytes, problem) : std::nullopt;
    // Without a manifest there is nothing to record.
    if (!installed) {
        platform::DeleteOneFile(folder.LongPath(OwnName::FileRecords));
        return;
    }
    std::vector<FileRecord> records;
    {
        const std::vector<FileRecord> before = ReadFileRecords(folder);
        std::vector<std::wstring> keys;
        for (const std::wstring& path : placed)
            keys.push_back(platform::NameKey(path));
        std::sort(keys.begin(), keys.end());
        const std::wstring program = folder.ExtendedWide();
        for (const ManifestEntry& entry : *installed) {
            platform::FileFacts facts;
            if (IsClientIniPath(entry.path) ||
                platform::KindOf(platform::JoinPath(program, entry.path), facts) !=
                    platform::PathKind::File ||
                facts.size != entry.size)
                continue;
            const FileRecord* held = MatchingRecord(before, entry.path, facts);
            if (std::binary_search(keys.begin(), keys.end(), platform::NameKey(entry.path)) ||
                (held != nullptr && held->entry.sha256 == entry.sha256))
                records.push_back({entry, facts.created, facts.written});
        }
    }
    WriteFileRecords(folder, records);
}

bool IsClientIniPath(const std::wstring& path)
{
    return SameNameNoCase(path, NameOf(OwnName::ClientIni));
}

bool FileHoldsEntry(const std::wstring& path, const ManifestEntry& entry)
{
    platform::CLockedFile file;
    uint64_t size = 0;
    uint64_t read = 0;
    platform::Sha256Digest digest{};
    return file.Open(path) && file.GetSize(size) && size == entry.size &&
           file.GetSha256(digest, read) && read == entry.size &&
           std::equal(digest.begin(), digest.end(), entry.sha256.begin());
}
