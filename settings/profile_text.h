#pragma once
// A profile (INI) file's bytes read as Windows' private-profile calls read them, without the
// system: publish.sh's check of a release's client.ini reads it so on the publisher's machine,
// and the settings test holds it against the system's calls under Wine. Each rule is the one
// those calls were seen to follow there; where Windows is known or suspected to read otherwise,
// the comment says so (the check of a release refuses such files rather than guess).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How the file's text is encoded, from its first bytes: a UTF-8 or UTF-16 byte order mark, else
// ANSI bytes (taken here as Windows-1252, the code page of the test machines).
enum class ProfileEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

struct ProfileKey {
    std::wstring name;                  // trimmed
    std::optional<std::wstring> value;  // trimmed, quotes kept; nothing for a line without '='
};

struct ProfileSection {
    std::wstring name;  // between '[' and the line's last ']', trimmed
    std::vector<ProfileKey> keys;
};

struct ProfileText {
    ProfileEncoding encoding = ProfileEncoding::Ansi;
    // A UTF-16 file of an odd number of bytes: the system reads a character half beyond its
    // end, whatever the memory holds there, so its last line reads differently each time.
    bool oddLength = false;
    // In the file's order; the first one holds the keys before any section header, under the
    // empty name.
    std::vector<ProfileSection> sections;
};

// The sections and keys of a profile file of the bytes `bytes`:
// - the text decoded by its byte order mark (which is dropped): UTF-8 (DecodeUtf8), UTF-16 LE
//   or BE (the last byte of an odd length dropped); without one, each byte by Windows-1252
//   (its five unassigned bytes as the C1 controls of the same number), so that UTF-16 without
//   its mark is bytes too. Windows is said to read a UTF-8 mark as text of the first line;
//   Wine reads it as a mark;
// - lines end at every CR and LF; blanks (space, tab, vertical tab, form feed, and ^Z, the old
//   end-of-file mark) around a line, a name and a value are dropped, no other space character;
// - a line that begins with '[' and holds a ']' starts a section named by what lies between
//   them (to the line's last ']'; the rest is ignored), trimmed; a '[' without ']' is an
//   ordinary line, a key of the section before;
// - any other line is a key: its name before the first '=', its value after it; a line without
//   '=' is a key without a value. A comment (';') is no special case: ";app=X" is a key of its
//   own name, which no read of "app" finds.
ProfileText ParseProfileText(std::string_view bytes);

// What GetPrivateProfileStringW gives for `key` in `section` into a buffer of `bufferSize`
// characters (1 or more), or nothing where it gives the default, that is when:
// - no section of that name is there, or the first one of that name (the only one searched)
//   has no key of that name;
// - the first key of that name in it (the only one read) has no '='.
// Names are compared without their surrounding blanks and in any ASCII case (only ASCII:
// Wine's calls tell "Ä" from "ä", and KELVIN SIGN from 'k'; Windows may fold more), each to
// its first NUL. The value: to its first NUL, one pair of surrounding quotes (both ' or both ")
// removed, cut to bufferSize - 1 characters.
std::optional<std::wstring> FindProfileValue(const ProfileText& text, std::wstring_view section,
                                             std::wstring_view key, std::size_t bufferSize);

// The value of `key` as FindProfileValue reads it with a buffer large enough for any value.
std::optional<std::wstring> FindWholeProfileValue(const ProfileText& text,
                                                  std::wstring_view section,
                                                  std::wstring_view key);

// What a buffer of `bufferSize` characters (1 or more) receives of the key value `value`
// (quotes kept, as ProfileKey holds it). Wine cuts a quoted value one character short when it
// fills the buffer exactly (the closing quote is taken off after the cut, and the character
// before it goes); Windows likely does not.
std::wstring ProfileValueAsRead(std::wstring_view value, std::size_t bufferSize);

// Whether two names are one to the profile calls (see FindProfileValue).
bool SameProfileName(std::wstring_view first, std::wstring_view second);

// `bytes` as UTF-16 code units (in wchar_t, of any width), decoded as UTF-8 as the text of a
// file with a UTF-8 mark is: an invalid sequence as one U+FFFD for its longest start that
// could begin a valid one, or for its first byte.
std::wstring DecodeUtf8(std::string_view bytes);
