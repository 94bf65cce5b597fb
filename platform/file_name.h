#pragma once
// The names that Windows takes as one plain file of a folder. Free of the system, so that the
// readers of settings and manifests share one rule and can be compiled natively for fuzzing.
#include <string_view>

namespace platform {

// Whether `name` names a file in a folder and nothing else: not empty, at most 255
// characters, no path separator, drive colon, wildcard or other character that Windows
// refuses in a name (< > : " / \ | ? * and the control characters), no trailing dot or blank
// (which Windows drops, so "." and ".." are refused too), and no device name (CON, PRN, AUX,
// NUL, COM0-COM9, LPT0-LPT9, their superscript-digit forms, CONIN$, CONOUT$), with an
// extension or not, in any case.
bool IsPlainFileName(std::wstring_view name);

}  // namespace platform
