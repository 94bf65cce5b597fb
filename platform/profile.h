#pragma once
// Reads and writes of Windows profile (INI) files through the system's private-profile calls.
#include <optional>
#include <string>

namespace platform {

// The read size the updater uses for text values: at most 254 bytes of a value are kept.
constexpr unsigned kProfileReadSize = 255;

// GetPrivateProfileStringA with no default into a 260-byte buffer of which `kProfileReadSize`
// bytes are offered; a missing file or key gives the empty text.
std::string ReadProfileText(const char* section, const char* key, const char* path);

// ReadProfileText's reading of a key that is there, or nothing when the file, the section or
// the key is missing: a key present with an empty or blank value reads as the empty text.
std::optional<std::string> ReadProfileTextIfPresent(const char* section, const char* key,
                                                    const char* path);

// GetPrivateProfileStringW of a key that is there, read as ReadProfileTextIfPresent reads
// one, from the file at the wide `path`, into a buffer of `kProfileReadSize` + 1 characters:
// a value of more than kProfileReadSize - 1 characters comes back cut to kProfileReadSize.
std::optional<std::wstring> ReadProfileTextWide(const wchar_t* section, const wchar_t* key,
                                                const std::wstring& path);

// GetPrivateProfileIntA, taken as a signed 32-bit integer.
int ReadProfileInt(const char* section, const char* key, int defaultValue, const char* path);

// WritePrivateProfileStringA; creates the key, section or file when missing. A null `value`
// deletes the key's first line.
bool WriteProfileText(const char* section, const char* key, const char* value,
                      const char* path);

}  // namespace platform
