#include "platform/profile.h"

#include "platform/seam.h"

namespace platform {

std::string ReadProfileText(const char* section, const char* key, const char* path)
{
    char value[MAX_PATH] = "";
    ::GetPrivateProfileStringA(section, key, nullptr, value, kProfileReadSize, path);
    value[kProfileReadSize - 1] = '\0';
    return std::string(value);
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
