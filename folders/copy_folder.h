#pragma once
#include <string>

// Copies the tree below `source` over `target`: every folder is made at its place below
// `target` and every file replaces the one at the same relative place there; nothing that
// exists only in `target` is touched. Returns 0 as soon as one file cannot be copied (what
// was copied before stays), else 1, also when `source` cannot be enumerated.
int CopyFolder(const std::string& source, const std::string& target);
