/*
 * Converts text between the ANSI code page and UTF-16, makes keys for comparing names, and builds
 * paths for the wide file calls. The two conversions work alike: one call measures, a string of
 * that size is made, and a second call fills it. ExtendedPath lets the system normalise a path
 * before it chooses the prefix, since nothing is normalised once the prefix is there.
 */
#include "platform/wide_path.h"

#include <windows.h>

namespace platform {

std::wstring WideFromAnsi(std::string_view text)
{
    // The system call treats a length of 0 as an error, so empty text never reaches it.
    if (text.empty())
        return std::wstring();
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text.data(), size, wide.data(), length);
    return wide;
}

std::string AnsiForLog(std::wstring_view text)
{
    if (text.empty())
        return std::string();
    const int size = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, "?", nullptr);
    std::string ansi(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), size, ansi.data(), length, "?", nullptr);
    for (char& c : ansi) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return ansi;
}

std::wstring NameKey(std::wstring_view name)
{
    if (name.empty())
        return std::wstring();
    const int size = static_cast<int>(name.size());
    std::wstring key(name.size(), L'\0');
    // This mapping keeps the length, so any other result is a failure; the name itself then serves
    // as key, with its case kept.
    if (::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, name.data(), size, key.data(),
                        size, nullptr, nullptr, 0) != size)
        return std::wstring(name);
    return key;
}

std::wstring ExtendedPath(const std::wstring& path)
{
    constexpr std::wstring_view kPrefix = L"\\\\?\\";
    if (path.empty())
        return std::wstring();
    if (path.compare(0, kPrefix.size(), kPrefix) == 0)
        return path;
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()),
                                                full.data(), nullptr);
        if (length == 0)
            return std::wstring();
        // On success the length leaves out the NUL and so is below the buffer's size. A result of
        // 300 characters first answers 301 to the buffer of 260, then 300 to the one of 301.
        if (length < full.size()) {
            full.resize(length);
            break;
        }
        full.resize(length);  // the size needed, with the terminating NUL
    }
    // A folder named with a trailing backslash, as the program folder is, is the same folder;
    // only a drive's root keeps it.
    if (full.size() > 3 && full.back() == L'\\')
        full.pop_back();
    // Tested before the UNC case, because a device path starts with two backslashes as well.
    if (full.compare(0, 4, L"\\\\.\\") == 0)
        return full;  // a device path needs no other prefix
    // substr(1) drops one of the two leading backslashes; the other separates "UNC" from the
    // server's name.
    if (full.compare(0, 2, L"\\\\") == 0)
        return std::wstring(kPrefix) + L"UNC" + full.substr(1);
    return std::wstring(kPrefix) + full;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name)
{
    std::wstring path;
    path.reserve(folder.size() + 1 + name.size());
    path = folder;
    // The empty test comes first: back() must not be called on an empty string.
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    path += name;
    return path;
}

}  // namespace platform
