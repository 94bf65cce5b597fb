/*
 * Joins byte texts and cuts a path down to its folder. Both joins pass their lengths through one
 * check before reserving memory, so a total that is too long throws before any copying. The folder
 * cut relies on the backslash search, which takes its knowledge of the code page from the caller's
 * lead byte test.
 */
#include "settings/path_text.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

int CombinedTextLength(std::size_t first, std::size_t second)
{
    constexpr std::size_t kMaxLength = INT32_MAX;
    // Compares with the room left, because the plain sum could wrap around; the first test keeps
    // that subtraction from going below zero.
    if (first > kMaxLength || second > kMaxLength - first)
        throw std::invalid_argument("text length beyond 2147483647 bytes");
    return static_cast<int>(first + second);
}

std::string AppendText(const std::string& text, const char* string)
{
    std::size_t added = string == nullptr ? 0 : std::strlen(string);
    std::string result;
    result.reserve(static_cast<std::size_t>(CombinedTextLength(text.size(), added)));
    result.append(text);
    if (added != 0)
        result.append(string, added);
    return result;
}

std::string AppendText(const std::string& first, const std::string& second)
{
    std::string result;
    result.reserve(static_cast<std::size_t>(CombinedTextLength(first.size(), second.size())));
    result.append(first);
    result.append(second);
    return result;
}

int FindLastBackslash(std::string_view path, LeadByteTest isLeadByte)
{
    int last = -1;
    std::size_t i = 0;
    while (i < path.size() && path[i] != '\0') {
        unsigned char byte = static_cast<unsigned char>(path[i]);
        if (isLeadByte(byte)) {
            // A lead byte whose partner is missing (end of text) ends the search, as the
            // run time's multibyte search does.
            if (i + 1 >= path.size() || path[i + 1] == '\0')
                break;
            // Skips both bytes together: where 0x83 is a lead byte, the 0x5C after it is half a
            // character, not a separator.
            i += 2;
            continue;
        }
        if (byte == '\\')
            last = static_cast<int>(i);
        ++i;
    }
    return last;
}

std::string FolderOfPath(std::string_view path, LeadByteTest isLeadByte)
{
    int last = FindLastBackslash(path, isLeadByte);
    // For "C:\a\b.exe" the last backslash is at 4, so five bytes are kept.
    return last < 0 ? std::string() : std::string(path.substr(0, static_cast<std::size_t>(last) + 1));
}
