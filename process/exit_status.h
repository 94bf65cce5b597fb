#pragma once
// The exit codes with which Windows ends a program that it could not start or that crashed:
// status codes of the error severity (0xC0000000 and up), such as 0xC0000135 for a DLL the
// loader cannot find. Free of the system.
#include <cstdint>
#include <string>

// Whether `code` is such a status code rather than a value the program chose to return.
bool IsSystemErrorStatus(uint32_t code);

// `code` as the log shows an exit code of a program: in hexadecimal, as Windows' status codes
// are known, with the meaning of the common ones in parentheses ("0xC0000135 (a DLL the loader
// cannot find)").
std::string ExitStatusForLog(uint32_t code);
