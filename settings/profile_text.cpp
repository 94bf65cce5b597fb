#include "settings/profile_text.h"

#include <algorithm>
#include <cstdint>

namespace {

// Windows-1252's characters for the bytes 0x80 to 0x9F; the rest are Latin-1's. The five bytes
// the code page leaves unassigned read as the C1 controls of the same number, as the system
// reads them.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::wstring FromWindows1252(std::string_view bytes)
{
    std::wstring text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const auto c = static_cast<unsigned char>(byte);
        text += c >= 0x80 && c < 0xA0 ? static_cast<wchar_t>(kWindows1252High[c - 0x80])
                                      : static_cast<wchar_t>(c);
    }
    return text;
}

// One UTF-16 code unit to the text; wchar_t is 16 bits on Windows and 32 on Linux, and the
// profile calls work on code units either way.
void AppendUnit(std::wstring& text, uint32_t unit)
{
    text += static_cast<wchar_t>(unit);
}

// A code point as UTF-16 code units.
void AppendCodePoint(std::wstring& text, uint32_t point)
{
    if (point < 0x10000) {
        AppendUnit(text, point);
        return;
    }
    point -= 0x10000;
    AppendUnit(text, 0xD800 + (point >> 10));
    AppendUnit(text, 0xDC00 + (point & 0x3FF));
}

// As the system decodes UTF-8: an invalid sequence gives one U+FFFD for its longest start that
// could begin a valid one (its "maximal subpart"), or for its first byte.
std::wstring Utf8Text(std::string_view bytes)
{
    std::wstring text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            AppendUnit(text, lead);
            ++i;
            continue;
        }
        int length = 0;
        uint32_t point = 0;
        // The range of the second byte, narrower after some leads (no overlong form, no
        // surrogate, nothing beyond U+10FFFF).
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, point = lead & 0x0F;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, point = lead & 0x07;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t taken = 1;
        for (; length != 0 && taken < static_cast<std::size_t>(length); ++taken) {
            if (i + taken >= bytes.size())
                break;
            const auto next = static_cast<unsigned char>(bytes[i + taken]);
            if (next < (taken == 1 ? low : 0x80) || next > (taken == 1 ? high : 0xBF))
                break;
            point = point << 6 | (next & 0x3F);
        }
        if (length != 0 && taken == static_cast<std::size_t>(length))
            AppendCodePoint(text, point);
        else
            AppendUnit(text, 0xFFFD);
        i += taken;
    }
    return text;
}

std::wstring FromUtf16(std::string_view bytes, bool bigEndian)
{
    std::wstring text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        AppendUnit(text, bigEndian ? (first << 8 | second) : (second << 8 | first));
    }
    return text;
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || (c >= L'\t' && c <= L'\r') || c == 0x1A;
}

std::wstring_view Trimmed(std::wstring_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

// A name or value as the system's C strings hold it: up to its first NUL.
std::wstring_view ToNul(std::wstring_view text)
{
    return text.substr(0, text.find(L'\0'));
}

wchar_t LowerAscii(wchar_t c)
{
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

const ProfileSection* FindSection(const ProfileText& text, std::wstring_view name)
{
    for (const ProfileSection& section : text.sections)
        if (SameProfileName(section.name, name))
            return &section;
    return nullptr;
}

}  // namespace

ProfileText ParseProfileText(std::string_view bytes)
{
    ProfileText profile;
    std::wstring text;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        profile.encoding = ProfileEncoding::Utf8;
        text = Utf8Text(bytes.substr(3));
    } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
        const bool bigEndian = bytes[0] == '\xFE';
        profile.encoding = bigEndian ? ProfileEncoding::Utf16Be : ProfileEncoding::Utf16Le;
        profile.oddLength = bytes.size() % 2 != 0;
        text = FromUtf16(bytes.substr(2), bigEndian);
    } else {
        text = FromWindows1252(bytes);
    }

    profile.sections.emplace_back();
    std::wstring_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find_first_of(L"\r\n"), rest.size());
        const std::wstring_view line = Trimmed(rest.substr(0, end));
        rest.remove_prefix(end);
        while (!rest.empty() && (rest.front() == L'\r' || rest.front() == L'\n'))
            rest.remove_prefix(1);
        if (line.empty())
            continue;
        const std::size_t close = line.rfind(L']');
        if (line.front() == L'[' && close != std::wstring_view::npos) {
            profile.sections.push_back({std::wstring(Trimmed(line.substr(1, close - 1))), {}});
            continue;
        }
        ProfileKey key;
        const std::size_t equals = line.find(L'=');
        key.name = Trimmed(line.substr(0, equals));
        if (equals != std::wstring_view::npos)
            key.value = Trimmed(line.substr(equals + 1));
        profile.sections.back().keys.push_back(std::move(key));
    }
    return profile;
}

bool SameProfileName(std::wstring_view first, std::wstring_view second)
{
    first = ToNul(first);
    second = ToNul(second);
    return first.size() == second.size() &&
           std::equal(first.begin(), first.end(), second.begin(),
                      [](wchar_t a, wchar_t b) { return LowerAscii(a) == LowerAscii(b); });
}

std::wstring ProfileValueAsRead(std::wstring_view value, std::size_t bufferSize)
{
    value = ToNul(value);
    const bool quoted = value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') &&
                        value.back() == value.front();
    if (quoted)
        value.remove_prefix(1);
    std::wstring read(value.substr(0, bufferSize - 1));
    if (quoted && bufferSize >= value.size() && !read.empty())
        read.pop_back();
    return read;
}

std::optional<std::wstring> FindProfileValue(const ProfileText& text, std::wstring_view section,
                                             std::wstring_view key, std::size_t bufferSize)
{
    const ProfileSection* found = FindSection(text, Trimmed(section));
    if (found == nullptr)
        return std::nullopt;
    key = Trimmed(key);
    for (const ProfileKey& candidate : found->keys) {
        if (!SameProfileName(candidate.name, key))
            continue;
        if (!candidate.value)
            return std::nullopt;
        return ProfileValueAsRead(*candidate.value, bufferSize);
    }
    return std::nullopt;
}

std::optional<std::wstring> FindWholeProfileValue(const ProfileText& text,
                                                  std::wstring_view section,
                                                  std::wstring_view key)
{
    return FindProfileValue(text, section, key, std::wstring::npos);
}

std::wstring DecodeUtf8(std::string_view bytes)
{
    return Utf8Text(bytes);
}
