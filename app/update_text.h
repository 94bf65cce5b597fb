#pragma once
// The texts of an update pass that depend on nothing but their inputs: the archive tool's
// command line, besides the download's texts. Free of the system (also compiled natively for
// fuzzing).
#include "fetch/fetch_text.h"

#include <string>
#include <string_view>

// 7za.exe x -o"<programFolder>Temp" -y "<packagePath>"
std::string ExtractCommandLine(std::string_view programFolder, std::string_view packagePath);
