#include "tests/support/zip_writer.h"

#include <algorithm>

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

// A deflate stream of `data` (RFC 1951) in one block with the fixed codes: a run of the byte
// before is sent as matches of 258 bytes at distance 1, everything else as literals. That is all
// the tests need: megabytes of one byte in a small package.
class CBitWriter {
public:
    // `count` bits of `value`, least significant first (the stream's order for numbers).
    void Bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i)
            Bit((value >> i) & 1u);
    }
    // A code of `length` bits, most significant first (the stream's order for codes).
    void Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i)
            Bit((code >> i) & 1u);
    }
    std::string Finish()
    {
        if (m_used != 0)
            m_out += static_cast<char>(m_byte);
        return m_out;
    }

private:
    void Bit(uint32_t bit)
    {
        m_byte |= bit << m_used;
        if (++m_used == 8) {
            m_out += static_cast<char>(m_byte);
            m_byte = 0;
            m_used = 0;
        }
    }
    std::string m_out;
    uint32_t m_byte = 0;
    int m_used = 0;
};

std::string Deflate(const std::string& data)
{
    constexpr size_t kLongest = 258;
    CBitWriter out;
    out.Bits(1, 1);  // the last block
    out.Bits(1, 2);  // fixed codes
    for (size_t i = 0; i < data.size();) {
        size_t run = 0;
        while (i > 0 && run < kLongest && i + run < data.size() && data[i + run] == data[i - 1])
            ++run;
        if (run == kLongest) {
            out.Code(0xC5, 8);  // length 258: symbol 285
            out.Code(0, 5);     // distance 1: code 0
            i += kLongest;
            continue;
        }
        const uint32_t literal = static_cast<unsigned char>(data[i++]);
        if (literal < 144)
            out.Code(0x30 + literal, 8);
        else
            out.Code(0x190 + literal - 144, 9);
    }
    out.Code(0, 7);  // end of block: symbol 256
    return out.Finish();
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
        const bool deflated = entry.deflated && !folder;
        const std::string data = deflated ? Deflate(entry.content) : entry.content;
        const uint32_t packed = static_cast<uint32_t>(data.size());
        const uint32_t method = deflated ? 8 : 0;
        const uint32_t needed = deflated ? 20 : 10;
        const uint32_t offset = static_cast<uint32_t>(archive.size());
        const uint32_t flags = NameFlags(entry.name);

        Put32(archive, 0x04034B50);
        Put16(archive, needed);
        Put16(archive, flags);
        Put16(archive, method);  // 0 stored, 8 deflated
        Put16(archive, kDosTime);
        Put16(archive, kDosDate);
        Put32(archive, crc);
        Put32(archive, packed);
        Put32(archive, size);
        Put16(archive, static_cast<uint32_t>(entry.name.size()));
        Put16(archive, 0);
        archive += entry.name;
        archive += data;

        // Made by MS-DOS (host 0), so that the low byte of the external attributes is taken
        // as the entry's DOS attributes.
        uint32_t attributes = (folder ? 0x10u : 0x20u) | (entry.readOnly ? 0x01u : 0u);
        Put32(central, 0x02014B50);
        Put16(central, 20);  // version made by: MS-DOS, 2.0
        Put16(central, needed);
        Put16(central, flags);
        Put16(central, method);
        Put16(central, kDosTime);
        Put16(central, kDosDate);
        Put32(central, crc);
        Put32(central, packed);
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

std::map<std::string, std::string> PackagedFiles(const std::vector<ZipEntry>& entries)
{
    std::map<std::string, std::string> files;
    for (const ZipEntry& entry : entries) {
        if (entry.name.empty() || entry.name.back() == '/')
            continue;
        std::string name = entry.name;
        std::replace(name.begin(), name.end(), '/', '\\');
        files[name] = entry.content;
    }
    return files;
}
