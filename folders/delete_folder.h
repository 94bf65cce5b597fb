#pragma once
#include <string>

// Removes `folder` (a text in the ANSI code page, given without a trailing backslash) with
// everything in it, depth first, whatever the names and the depth. A link (junction, symbolic
// link) in the tree, or given as `folder`, is removed itself; what it points to is never
// touched. Never stops early: an entry that cannot be removed is passed over and only keeps
// the folders above it in place. Returns 1 when `folder` itself was removed, else 0.
int DeleteFolder(const std::string& folder);

// The same for a wide path (any names, any depth; a \\?\ path is taken as it is).
int DeleteFolder(const std::wstring& folder);
