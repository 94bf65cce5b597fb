#pragma once
// The machine's own keys of client.ini (settings/player_keys.h) carried over into the client.ini
// that a release brings, through the system's profile calls.
#include <string>
#include <vector>

// Gives the client.ini at `packaged` (an ANSI path; not read-only) every key of kPlayerKeys as
// the client.ini at `installed` holds it: with its value (an empty one too) where it is there,
// not at all where it is not, as the profile calls read both. `changed` gets "[section] key" for
// each key that the packaged file held otherwise. False when the file does not read back so.
bool KeepPlayerKeys(const std::string& installed, const std::string& packaged,
                    std::vector<std::string>& changed);
