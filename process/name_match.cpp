/*
 * Cuts a path down to its last component and compares names without regard to ASCII case, working
 * on views and allocating nothing.
 */
#include "process/name_match.h"

#include <algorithm>

std::string_view LastNameComponent(std::string_view name)
{
    std::string_view::size_type slash = name.rfind('\\');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

namespace {
char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
}  // namespace

bool ImageNamesMatch(std::string_view first, std::string_view second)
{
    // Given both ends, std::equal also compares the lengths, so "game" does not match "game.exe".
    return std::equal(first.begin(), first.end(), second.begin(), second.end(),
                      [](char a, char b) { return FoldAscii(a) == FoldAscii(b); });
}
