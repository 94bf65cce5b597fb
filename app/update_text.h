#pragma once
// The texts of an update pass that depend on nothing but their inputs: URL checks, the package
// file name and the tools' command lines. Free of the system (also compiled natively for
// fuzzing).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The package name used when the URL gives no usable one.
inline constexpr const char* kDefaultPackageName = "test.zip";

// Whether a URL from a settings file must not be handed to the download tool: it holds a
// double quote, a blank or a control character (below 0x20, or 0x7F), which could end or
// split its quoted argument; it begins with '-', which the tool would read as an option; or
// it ends in a byte that would take the closing quote along: a backslash (read as escaping
// the quote) or a byte from 0x81 to 0xFE (a lead byte in a double-byte code page, which
// takes the quote as its second byte). The package path ends as the URL does, so this keeps
// that argument whole too. An empty URL is not refused.
bool IsUrlRefused(std::string_view url);

// The file name under which the package at `url` is stored: the text after the last '/', or
// "test.zip" when there is no '/', or when that text is empty, "." or "..", holds a backslash,
// a colon or a double quote, or names one of the updater's own files or folders (in any ASCII
// case, and with any trailing dots or blanks, which the file system drops from a name).
std::string PackageNameFromUrl(std::string_view url);

// `argument` enclosed in double quotes.
std::string QuoteArgument(std::string_view argument);

// "curl.exe" -o "<outputPath>" "<url>"
std::string DownloadCommandLine(std::string_view outputPath, std::string_view url);

// 7za.exe x -o"<programFolder>Temp" -y "<packagePath>"
std::string ExtractCommandLine(std::string_view programFolder, std::string_view packagePath);

// The bytes that `text` spells as hexadecimal digit pairs (either case); false, with `bytes`
// left empty, when it is empty or holds anything else.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>& bytes);
