#include "platform/profile.h"

#include "platform/seam.h"

namespace platform {

namespace {
std::string ReadProfileTextOr(const char* section, const char* key, const char* defaultValue,
                              const char* path)
{
    char value[MAX_PATH] = "";
    ::GetPrivateProfileStringA(section, key, defaultValue, value, kProfileReadSize, path);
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
    if (value == kFirstDefault &&
        ReadProfileTextOr(section, key, kSecondDefault, path) == kSecondDefault)
        return std::nullopt;
    return value;
}

int ReadProfileInt(const char* section, const char* key, int defaultValue, const char* path)
{
    return static_cast<int>(::GetPrivateProfileIntA(section, key, defaultValue, path));
}

bool WriteProfileText(const char* section, const char* key, const char* value,
                      const char* path)
{
    return seam::WriteProfileValue(section, key, value, path) != FALSE;
}

}  // namespace platform
