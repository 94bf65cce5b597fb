/*
 * Wraps the Windows private-profile calls, which return a default for a missing key without saying
 * that it was missing. The readers with an optional result detect this by reading again with
 * another default, so their helpers take the default as a parameter. Reads call the system
 * directly, while the write goes through the seam.
 */
#include "platform/profile.h"

#include "platform/seam.h"

#include <algorithm>

namespace platform {

namespace {
std::string ReadProfileTextOr(const char* section, const char* key, const char* defaultValue,
                              const char* path)
{
    char value[MAX_PATH] = "";
    ::GetPrivateProfileStringA(section, key, defaultValue, value, kProfileReadSize, path);
    // Index 254 is the last byte offered to the call, so ending the text here cuts nothing from a
    // full 254-byte value.
    value[kProfileReadSize - 1] = '\0';
    return std::string(value);
}
}  // namespace

std::string ReadProfileText(const char* section, const char* key, const char* path)
{
    return ReadProfileTextOr(section, key, nullptr, path);
}

std::optional<std::string> ReadProfileTextIfPresent(const char* section, const char* key,
                                                    const char* path)
{
    // A missing key reads as the default given. Any one text could also be a key's value,
    // but no value reads as two different texts: a key is missing only when both defaults
    // come back.
    constexpr const char* kFirstDefault = "\x01missing";
    constexpr const char* kSecondDefault = "\x02missing";
    std::string value = ReadProfileTextOr(section, key, kFirstDefault, path);
    // A key whose value really is the first default matches here, but reads the same again,
    // differs from the second default and is returned as present.
    if (value == kFirstDefault &&
        ReadProfileTextOr(section, key, kSecondDefault, path) == kSecondDefault)
        return std::nullopt;
    return value;
}

namespace {
std::wstring ReadProfileTextWideOr(const wchar_t* section, const wchar_t* key,
                                   const wchar_t* defaultValue, const std::wstring& path)
{
    wchar_t value[kProfileReadSize + 2] = L"";
    const DWORD length = ::GetPrivateProfileStringW(section, key, defaultValue, value,
                                                    kProfileReadSize + 1, path.c_str());
    // The call is offered 256 characters and stores at most 255 plus the terminator: 254 come back
    // whole, 300 as 255, so a length of 255 tells the caller that the value exceeds 254.
    return std::wstring(value, std::min<DWORD>(length, kProfileReadSize));
}
}  // namespace

std::optional<std::wstring> ReadProfileTextWide(const wchar_t* section, const wchar_t* key,
                                                const std::wstring& path)
{
    // Missing only when both defaults come back, as in ReadProfileTextIfPresent.
    constexpr const wchar_t* kFirstDefault = L"\x01missing";
    constexpr const wchar_t* kSecondDefault = L"\x02missing";
    std::wstring value = ReadProfileTextWideOr(section, key, kFirstDefault, path);
    if (value == kFirstDefault &&
        ReadProfileTextWideOr(section, key, kSecondDefault, path) == kSecondDefault)
        return std::nullopt;
    return value;
}

int ReadProfileInt(const char* section, const char* key, int defaultValue, const char* path)
{
    // The call returns an unsigned number; the cast turns 0xFFFFFFFF back into -1, so negative
    // defaults survive.
    return static_cast<int>(::GetPrivateProfileIntA(section, key, defaultValue, path));
}

bool WriteProfileText(const char* section, const char* key, const char* value,
                      const char* path)
{
    return seam::WriteProfileValue(section, key, value, path) != FALSE;
}

}  // namespace platform
