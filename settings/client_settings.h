#pragma once
// client.ini as a run reads it, once, through the system's profile calls: [air] (the check),
// [upgrade] (the version, the key, the log and the window) and [run] (what is started and
// how).
#include "settings/check_settings.h"
#include "settings/program_folder.h"
#include "settings/run_settings.h"

#include <optional>
#include <string>

struct ClientSettings {
    CheckSettings check;
    // [upgrade] ver, as the profile calls read an integer (0 when missing).
    int version = 0;
    // [upgrade] pubkey as read; nothing when the key is not there at all.
    std::optional<std::string> keyText;
    // [upgrade] log=1.
    bool log = false;
    // [upgrade] repair=1: the next run checks every file of the installed release by its bytes
    // and mends what is missing or differs; cleared once that is done.
    bool repair = false;
    // [upgrade] progress=1, and the title of the window.
    bool progress = false;
    std::string title;
    // The player's [upgrade] report= (ReportsRefusedByPlayer).
    bool reportsRefused = false;
};

// Whether the client.ini at `path` (ANSI) turns the opt-in reports off: [upgrade] report= is
// there with any value but "1" or an empty one ("0", or anything not read as "1", so that an
// unclear answer counts as no). Without the key, reports go where server.ini asks for them.
bool ReportsRefusedByPlayer(const std::string& path);

// [air]'s keys of the client.ini at `path` (ANSI), as the ANSI profile calls read them.
CheckValues ReadCheckValues(const std::string& path);

// [run]'s keys of the client.ini at the wide `path`, as the wide profile calls read them.
RunValues ReadRunValues(const std::wstring& path);

// The client.ini at `path` (ANSI). A file that cannot be read reads as one without keys.
ClientSettings ReadClientSettings(const std::string& path);

// The updater's own file names as app= and wait= could spell them: the running updater's name
// in `folder` and its short (8.3) name.
std::vector<std::wstring> OwnFileNames(const CProgramFolder& folder);

// Reads [run] of the client.ini of `folder` and parses it, app= and wait= never naming the
// running updater (by its name, its short name, or, for app=, any name that reaches the same
// file); the defaults when the file cannot be read or the folder is not known (empty).
RunSettings ReadRunSettings(const CProgramFolder& folder);

// The same for the client.ini at the wide path `clientIni` that a release in Temp of `folder`
// brings.
RunSettings ReadRunSettingsOf(const std::wstring& clientIni, const CProgramFolder& folder);
