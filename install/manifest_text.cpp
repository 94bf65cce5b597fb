/*
 * Writes and reads the lines of a release manifest, with the conversions and checks of numbers,
 * UTF-8 and paths that this needs. Reading goes line by line: the first must name the format, and
 * each later one is split at its first two blanks into size, digest and path, which are checked
 * separately. The first fault ends the reading with a reason, so a caller gets the whole list or
 * nothing. Paths that occur twice are looked for last, once all entries are known.
 */
#include "install/manifest_text.h"

#include "platform/file_name.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

// Folds only a to z, so the result does not depend on a locale; accented letters keep their case.
wchar_t UpperAscii(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - (L'a' - L'A')) : c;
}

std::wstring UpperAscii(std::wstring_view text)
{
    std::wstring upper(text);
    for (wchar_t& c : upper)
        c = UpperAscii(c);
    return upper;
}

}  // namespace

bool IsPlainRelativePath(std::wstring_view path)
{
    if (path.empty())
        return false;
    for (;;) {
        // Without a further backslash, `slash` is npos and substr takes the whole rest, so the
        // last name passes through the same check. A path ending in a backslash leaves an empty
        // last name to be checked.
        const std::wstring_view::size_type slash = path.find(L'\\');
        if (!platform::IsPlainFileName(path.substr(0, slash)))
            return false;
        if (slash == std::wstring_view::npos)
            return true;
        path.remove_prefix(slash + 1);
    }
}

std::optional<std::wstring> WideFromUtf8(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        uint32_t point = 0;
        std::size_t length = 0;
        if (lead < 0x80) {
            point = lead;
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            point = lead & 0x1F;
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            point = lead & 0x0F;
            length = 3;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            point = lead & 0x07;
            length = 4;
        } else {
            // What remains is 0x80 to 0xBF, which only continue a character, 0xC0 and 0xC1, which
            // could only begin overlong forms, and 0xF5 upward, which would lie past U+10FFFF.
            return std::nullopt;
        }
        // Checked before the loop reads ahead, as the text may end within a character.
        if (text.size() - i < length)
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            // Each further byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
            point = point << 6 | (next & 0x3F);
        }
        // The least value that needs each length, indexed by the length. E0 80 AF decodes to 0x2F,
        // below the 0x800 for three bytes, and is refused as overlong.
        const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (point < least[length] || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return std::nullopt;
        if (point >= 0x10000) {
            // Split into a surrogate pair of ten bits each: U+1F600 leaves 0xF600, which gives
            // D83D and DE00.
            point -= 0x10000;
            wide += static_cast<wchar_t>(0xD800 + (point >> 10));
            wide += static_cast<wchar_t>(0xDC00 + (point & 0x3FF));
        } else {
            wide += static_cast<wchar_t>(point);
        }
        i += length;
    }
    return wide;
}

std::optional<std::string> Utf8FromWide(std::wstring_view path)
{
    std::string text;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Only the low 16 bits count, so that a unit reads the same where wchar_t is wider than on
        // Windows.
        uint32_t point = static_cast<uint32_t>(path[i]) & 0xFFFF;
        if (point >= 0xD800 && point <= 0xDBFF && i + 1 < path.size()) {
            const uint32_t low = static_cast<uint32_t>(path[i + 1]) & 0xFFFF;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // The reverse of the split in WideFromUtf8: D83D DE00 gives U+1F600. The low half
                // is then skipped, or it would be taken for a lone one.
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A pair has been joined by now, so a value still in this range is a half without its
        // partner.
        if (point >= 0xD800 && point <= 0xDFFF)
            return std::nullopt;
        if (point < 0x80) {
            text += static_cast<char>(point);
        } else if (point < 0x800) {
            // The shift binds tighter than the bitwise or: U+00E9 gives C3 A9.
            text += static_cast<char>(0xC0 | point >> 6);
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            text += static_cast<char>(0xE0 | point >> 12);
            text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | point >> 18);
            text += static_cast<char>(0x80 | (point >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (point >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return text;
}

// A path that UTF-8 cannot spell is written as "?", which is no plain relative path:
// ParseManifestEntry refuses the line instead of reading another file's name from it.
std::string ManifestLine(const ManifestEntry& entry)
{
    return std::to_string(entry.size) + ' ' + LowerHex(entry.sha256) + ' ' +
           Utf8FromWide(entry.path).value_or("?") + '\n';
}

std::optional<uint64_t> ParseDecimal(std::string_view text)
{
    // With signs, blanks and leading zeros refused here, from_chars can fail only on a number past
    // 64 bits, such as 18446744073709551616.
    if (text.empty() || (text.size() > 1 && text[0] == '0') ||
        text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    uint64_t value = 0;
    const char* last = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), last, value);
    if (error != std::errc() || stop != last)
        return std::nullopt;
    return value;
}

std::optional<ManifestEntry> ParseManifestEntry(std::string_view line)
{
    const std::string_view::size_type first = line.find(' ');
    // Without a first blank there is no second either; searching from npos + 1 would wrap round to
    // the start of the line.
    const std::string_view::size_type second =
        first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    ManifestEntry entry;
    const std::optional<uint64_t> size = ParseDecimal(line.substr(0, first));
    const std::string_view digest = line.substr(first + 1, second - first - 1);
    std::optional<std::wstring> path = WideFromUtf8(line.substr(second + 1));
    // Uppercase digest digits are refused here, whatever ParseHexDigits accepts, so that a digest
    // has one spelling. The path runs from the second blank to the end and may hold blanks itself.
    if (!size || !path || !IsPlainRelativePath(*path) ||
        digest.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
        !ParseHexDigits(digest, entry.sha256))
        return std::nullopt;
    entry.size = *size;
    entry.path = std::move(*path);
    return entry;
}

std::optional<std::vector<ManifestEntry>> ParseManifest(std::string_view bytes,
                                                        std::string& problem)
{
    if (bytes.size() > kMaxManifestBytes) {
        problem = "it is longer than " + std::to_string(kMaxManifestBytes) + " bytes";
        return std::nullopt;
    }
    std::vector<ManifestEntry> entries;
    std::size_t number = 0;
    while (!bytes.empty()) {
        // Counted from 1 with the format line included, so the number in `problem` is the line's
        // place in the manifest.
        ++number;
        const std::string_view::size_type end = bytes.find('\n');
        if (end == std::string_view::npos) {
            problem = "line " + std::to_string(number) + " has no end";
            return std::nullopt;
        }
        const std::string_view line = bytes.substr(0, end);
        bytes.remove_prefix(end + 1);
        if (line.size() > kMaxManifestLineBytes) {
            problem = "line " + std::to_string(number) + " is too long";
            return std::nullopt;
        }
        if (number == 1) {
            if (line != kManifestFirstLine) {
                problem = "its first line does not name the format";
                return std::nullopt;
            }
            continue;
        }
        std::optional<ManifestEntry> entry = ParseManifestEntry(line);
        if (!entry) {
            problem = "line " + std::to_string(number) + " is no entry of a plain relative path";
            return std::nullopt;
        }
        entries.push_back(std::move(*entry));
    }
    // Only empty input gets here without a line. A manifest of the first line alone is whole and
    // gives an empty list.
    if (number == 0) {
        problem = "it is empty";
        return std::nullopt;
    }
    // Sorting brings equal paths side by side: "bin\a.dll" and "BIN\A.dll" both become
    // "BIN\A.DLL". The keys are copies, so the entries keep the manifest's order.
    std::vector<std::wstring> keys;
    keys.reserve(entries.size());
    for (const ManifestEntry& entry : entries)
        keys.push_back(UpperAscii(entry.path));
    std::sort(keys.begin(), keys.end());
    const auto twice = std::adjacent_find(keys.begin(), keys.end());
    if (twice != keys.end()) {
        problem = "it names a file twice";
        return std::nullopt;
    }
    return entries;
}
