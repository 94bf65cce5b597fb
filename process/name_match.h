#pragma once
// Matching of image file names, free of the system (also compiled natively for fuzzing).
#include <string_view>

// The text after the last backslash of `name` (byte 0x5C, searched from the end with no
// regard to double-byte characters), or all of `name` when it holds none.
std::string_view LastNameComponent(std::string_view name);

// Whether two names are equal byte for byte once the ASCII capitals A to Z are folded to
// lower case; every other byte, 0x80 and up included, must be equal as it is.
bool ImageNamesMatch(std::string_view first, std::string_view second);
