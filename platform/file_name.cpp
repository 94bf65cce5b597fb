#include "platform/file_name.h"

#include <algorithm>

namespace platform {
namespace {

wchar_t UpperAscii(wchar_t c)
{
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool EqualsNoCase(std::wstring_view text, std::wstring_view upper)
{
    return text.size() == upper.size() &&
           std::equal(text.begin(), text.end(), upper.begin(),
                      [](wchar_t a, wchar_t b) { return UpperAscii(a) == b; });
}

// Whether `stem` (a name before its first dot, trailing blanks dropped) names a device: the
// system opens the device for it in any folder, with any extension.
bool IsDeviceName(std::wstring_view stem)
{
    for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (EqualsNoCase(stem, device))
            return true;
    if (stem.size() != 4 ||
        !(EqualsNoCase(stem.substr(0, 3), L"COM") || EqualsNoCase(stem.substr(0, 3), L"LPT")))
        return false;
    const wchar_t digit = stem[3];
    return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
           digit == L'\u00B3';
}

}  // namespace

bool IsPlainFileName(std::wstring_view name)
{
    if (name.empty() || name.size() > 255 || name.back() == L'.' || name.back() == L' ')
        return false;
    for (wchar_t c : name) {
        if (c < 0x20 || std::wstring_view(L"<>:\"/\\|?*").find(c) != std::wstring_view::npos)
            return false;
    }
    std::wstring_view stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && stem.back() == L' ')
        stem.remove_suffix(1);
    return !IsDeviceName(stem);
}

}  // namespace platform
