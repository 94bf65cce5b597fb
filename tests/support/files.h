#pragma once
// File helpers for tests, on Windows paths, written directly against the system so that they
// do not depend on the code under test. Paths and names are UTF-8 (ASCII paths are the same
// in every code page) and reach the system through its wide calls, so that any name and, for
// a full path, any depth can be written, read and listed.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// UTF-8 to UTF-16 and back.
std::wstring Wide(const std::string& utf8);
std::string Utf8(const std::wstring& wide);
// `path` as the wide calls take it: a full path gets the \\?\ prefix after the system's own
// normalisation and loses a trailing backslash (but for a drive's root); a relative one is
// only converted.
std::wstring WidePath(const std::string& path);

void WriteTextFile(const std::string& path, const std::string& content);
// The file's bytes; empty when it cannot be read (check FileExists for that).
std::string ReadTextFile(const std::string& path);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
void MakeFolders(const std::string& path);  // with every missing parent
// Removes a tree whatever its attributes, without entering the links in it; true when it is
// gone.
bool RemoveTree(const std::string& path);
uint32_t Attributes(const std::string& path);
void SetAttributes(const std::string& path, uint32_t attributes);
// The names directly in `folder`, dot entries left out, in the order the system delivers them.
std::vector<std::string> NamesIn(const std::string& folder);
// Every file below `root`, as "relative\\path=content" lines, sorted. Links are not entered.
std::vector<std::string> TreeListing(const std::string& root);
// The same as a map of relative path to content (names holding no '=').
std::map<std::string, std::string> TreeFiles(const std::string& root);

// Every folder below `root` (relative paths, sorted, at any depth), but those for which `skip`
// is true and what is below them.
std::vector<std::string> FoldersBelow(const std::string& root,
                                      bool (*skip)(const std::string& relative) = nullptr);

// The lines of the text file at `path`, without their line feeds.
std::vector<std::string> ReadLines(const std::string& path);
// The folder holding the running test program, with a trailing backslash.
std::string ProgramFolderOfTests();
// True when nothing else has `folder` open, such as an enumeration left behind: that holds
// the folder with shared reading, so an open that shares nothing is refused.
bool NothingHoldsOpen(const std::string& folder);
// Copies a file; fails the test when it cannot.
void CopyOrFail(const std::string& source, const std::string& target);

// Writes each file of `files` (relative path to content) below `folder`, with its folders.
void WriteFiles(const std::string& folder, const std::map<std::string, std::string>& files);

// A file's content as comparisons show it: a small one as it is, a large one (a program) by
// its length and an FNV-1a digest, so that a difference is still seen byte for byte but reads
// briefly.
std::string Shown(const std::string& content);
// Every content of `files` as Shown.
std::map<std::string, std::string> Shown(std::map<std::string, std::string> files);
