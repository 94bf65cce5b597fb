#pragma once
// File helpers for tests, on Windows paths, written directly against the system so that they
// do not depend on the code under test.
#include <cstdint>
#include <string>
#include <vector>

void WriteTextFile(const std::string& path, const std::string& content);
// The file's bytes; empty when it cannot be read (check FileExists for that).
std::string ReadTextFile(const std::string& path);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
void MakeFolders(const std::string& path);  // with every missing parent
// Removes a tree whatever its attributes; true when it is gone.
bool RemoveTree(const std::string& path);
uint32_t Attributes(const std::string& path);
void SetAttributes(const std::string& path, uint32_t attributes);
// Every file below `root`, as "relative\\path=content" lines, sorted.
std::vector<std::string> TreeListing(const std::string& root);
// The folder holding the running test program, with a trailing backslash.
std::string ProgramFolderOfTests();
// True when nothing else has `folder` open, such as an enumeration left behind: that holds
// the folder with shared reading, so an open that shares nothing is refused.
bool NothingHoldsOpen(const std::string& folder);
// Copies a file; fails the test when it cannot.
void CopyOrFail(const std::string& source, const std::string& target);
