#pragma once
// The Linux host under Wine, for what the Windows calls cannot make there: links, and names
// that Windows programs cannot reach.
#include <string>

// The Linux path of a Windows path (UTF-8), from Wine; empty when not running under Wine.
std::string UnixPath(const std::string& windowsPath);

// Runs `command` with the host's /bin/sh and returns its exit status; -1 when not running
// under Wine, or when the shell did not report within `timeoutMs`.
int RunHostShell(const std::string& command, unsigned long timeoutMs = 10000);
