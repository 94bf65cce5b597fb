#pragma once
// A release's manifest as text: every file of the release, with its size and SHA-256, at the top
// of every package and delta that publish.sh makes ("updater.manifest"), and kept in the
// program folder by the installation, so that the next one knows which files the installed
// release put there and which of them the new one no longer carries. It comes from a package,
// so it is read as hostile: strictly, bounded, and whole or not at all. Free of the system
// (also compiled natively for fuzzing).
#include "release/release_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view kManifestFirstLine = "updater.exe release manifest, format 1";
// The most a manifest may hold, and the longest line of it (a path of the longest that Windows
// takes, in UTF-8, fits).
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxManifestLineBytes = std::size_t{128} << 10;

struct ManifestEntry {
    // Below the program folder, names between backslashes, as UTF-16 units.
    std::wstring path;
    uint64_t size = 0;
    ReleaseDigest sha256{};

    bool operator==(const ManifestEntry&) const = default;
};

// One line per file after the first: "<size> <sha256> <path>", the size in decimal digits, the
// digest in 64 lowercase hexadecimal digits, the path in UTF-8 with backslashes; every line
// ends in '\n'.
std::string ManifestLine(const ManifestEntry& entry);

// `text` as a decimal number: digits without a leading zero (but "0"), within 64 bits; nothing
// for anything else.
std::optional<uint64_t> ParseDecimal(std::string_view text);

// One line of a manifest after the first, without its '\n', as ManifestLine writes it, its path
// a plain relative path; nothing for any other text.
std::optional<ManifestEntry> ParseManifestEntry(std::string_view line);

// The files of the manifest `bytes`; nothing, with why in `problem`, when it is not one whole:
// another first line, a line that is not an entry, a path that is not a plain relative path
// (PlainRelativePath), the same path twice (ASCII letters in any case), a line or a whole past
// its bound, or a last line without its '\n'.
std::optional<std::vector<ManifestEntry>> ParseManifest(std::string_view bytes,
                                                        std::string& problem);

// Whether `path` names a place below a folder and nothing else: names between single
// backslashes, none of them empty, "." or "..", none holding a character below 0x20 or one of
// <>:"/|?*, none ending in a dot or a blank, and none a device name (CON, PRN, AUX, NUL,
// COM0 to COM9, LPT0 to LPT9, CONIN$, CONOUT$, with or without an extension, in any case).
bool IsPlainRelativePath(std::wstring_view path);

// `text` as UTF-16 units, when it is well-formed UTF-8 (no overlong form, no surrogate, nothing
// past U+10FFFF).
std::optional<std::wstring> WideFromUtf8(std::string_view text);

// `path` in UTF-8; a lone surrogate, which no UTF-8 can spell, gives nothing.
std::optional<std::string> Utf8FromWide(std::wstring_view path);
