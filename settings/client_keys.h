#pragma once
// Where client.ini keeps what every reader of it (the updater, the installation that prepares a
// release's copy, publish.sh's check) looks for by name, besides [air] (settings/
// check_settings.h) and [run] (settings/run_settings.h). Free of the system.

// The release key: [upgrade] pubkey.
inline constexpr const char* kReleaseKeySection = "upgrade";
inline constexpr const char* kReleaseKeyName = "pubkey";
