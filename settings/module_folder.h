#pragma once
#include <string>

// The program folder: the running executable's full path up to and including its last
// backslash, found character by character in the ANSI code page; empty when the path has none.
std::string GetModuleFolder();
