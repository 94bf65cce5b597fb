#include "tests/support/zip_writer.h"

#include <cstdint>

namespace {

uint32_t Crc32(const std::string& data)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void Put16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// General purpose bit 11: the name is UTF-8. Without it, 7-Zip reads a name in the OEM code
// page, so it is set only where that matters, on names that are not plain ASCII.
uint32_t NameFlags(const std::string& name)
{
    for (unsigned char c : name) {
        if (c >= 0x80)
            return 1u << 11;
    }
    return 0;
}

}  // namespace

std::string MakeZip(const std::vector<ZipEntry>& entries)
{
    constexpr uint32_t kDosTime = 0x6000;   // 12:00:00
    constexpr uint32_t kDosDate = 0x5A21;   // 2025-01-01
    std::string archive;
    std::string central;
    for (const ZipEntry& entry : entries) {
        const bool folder = !entry.name.empty() && entry.name.back() == '/';
        const uint32_t crc = Crc32(entry.content);
        const uint32_t size = static_cast<uint32_t>(entry.content.size());
        const uint32_t offset = static_cast<uint32_t>(archive.size());
        const uint32_t flags = NameFlags(entry.name);

        Put32(archive, 0x04034B50);
        Put16(archive, 10);  // version needed
        Put16(archive, flags);
        Put16(archive, 0);   // stored
        Put16(archive, kDosTime);
        Put16(archive, kDosDate);
        Put32(archive, crc);
        Put32(archive, size);
        Put32(archive, size);
        Put16(archive, static_cast<uint32_t>(entry.name.size()));
        Put16(archive, 0);
        archive += entry.name;
        archive += entry.content;

        // Made by MS-DOS (host 0), so that the low byte of the external attributes is taken
        // as the entry's DOS attributes.
        uint32_t attributes = (folder ? 0x10u : 0x20u) | (entry.readOnly ? 0x01u : 0u);
        Put32(central, 0x02014B50);
        Put16(central, 20);  // version made by: MS-DOS, 2.0
        Put16(central, 10);
        Put16(central, flags);
        Put16(central, 0);
        Put16(central, kDosTime);
        Put16(central, kDosDate);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<uint32_t>(entry.name.size()));
        Put16(central, 0);  // extra
        Put16(central, 0);  // comment
        Put16(central, 0);  // disk
        Put16(central, 0);  // internal attributes
        Put32(central, attributes);
        Put32(central, offset);
        central += entry.name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(archive.size());
    archive += central;
    Put32(archive, 0x06054B50);
    Put16(archive, 0);
    Put16(archive, 0);
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put16(archive, static_cast<uint32_t>(entries.size()));
    Put32(archive, static_cast<uint32_t>(central.size()));
    Put32(archive, centralOffset);
    Put16(archive, 0);
    return archive;
}
