#pragma once
// A repair that client.ini asks for ([upgrade] repair=1, set by the application, a support tool
// or a shortcut's helper): the next run checks every file of the installed release by its bytes
// and mends what is missing or differs, as one installation of the installed version, or, when
// an update is due, with that update; once it is installed, the key is cleared.
class CProgramFolder;
class CRunLog;
struct Announcement;
struct ClientSettings;

// Whether a repair is asked for and can be made this run, where no update is due: the server
// announces the installed version itself (whose files, or package, mend it). Why not, in `log`.
bool IsRepairDue(const ClientSettings& client, const Announcement& announced, CRunLog& log);

// Clears [upgrade] repair of the client.ini of `folder` once the installation that mended the
// folder is done, and says so in `log`.
void EndRepair(const CProgramFolder& folder, CRunLog& log);
