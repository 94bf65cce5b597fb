#pragma once
#include <string>

// Copies the tree below `source` over `target` (texts in the ANSI code page; an empty
// text means the root of the current drive): every folder is made at its place below
// `target` and every file replaces the one at the same relative place there, whatever its
// name and depth; nothing that exists only in `target` is touched, and links in `source` are
// passed over. Returns 0 as soon as one file cannot be copied or one folder below `source`
// cannot be listed (what was copied before stays), else 1, also when `source` does not exist.
int CopyFolder(const std::string& source, const std::string& target);
