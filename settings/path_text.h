#pragma once
// Text operations that build paths. Free of the system so that they can also be compiled
// natively (for fuzzing); a text is a std::string of bytes in the ANSI code page.
#include <cstddef>
#include <string>
#include <string_view>

// Returns `text` followed by `string` up to its NUL; a null `string` counts as empty.
std::string AppendText(const std::string& text, const char* string);

// Returns `first` followed by `second`, by their lengths.
std::string AppendText(const std::string& first, const std::string& second);

// The length of two texts joined, as the signed 32-bit count that texts carry. Throws
// std::invalid_argument when it would pass 2147483647 bytes.
int CombinedTextLength(std::size_t first, std::size_t second);

// Tells whether a byte opens a double-byte character in the code page in use.
using LeadByteTest = bool (*)(unsigned char);

// Position of the last backslash in `path`, stepping character by character so that the
// second byte of a double-byte character is never taken for one; -1 when there is none.
// The search ends at the first NUL.
int FindLastBackslash(std::string_view path, LeadByteTest isLeadByte);

// `path` up to and including its last backslash; empty when it has none.
std::string FolderOfPath(std::string_view path, LeadByteTest isLeadByte);
