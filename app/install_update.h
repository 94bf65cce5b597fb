#pragma once
#include <string>

class CProfileIni;
class CRunLog;

// Installs an update that has been extracted into `extractFolder`: waits until no
// "Quenbrook.exe" runs (every copy of it), copies the extracted tree over `programFolder`, removes the
// extraction folder and records `serverVersion` in `clientSettings`. Returns false only when
// the copy failed (the application must then not be started); true when installed, and when
// the wait had to be given up (nothing installed). `keyToKeep` is client.ini's release key,
// empty when none is configured: a packaged client.ini that has none, or an empty one, gets it
// before it is installed, so that no package can switch the check off. Each step is written to
// `log`.
bool InstallUpdate(const std::string& programFolder, const std::string& extractFolder,
                   const CProfileIni& clientSettings, int serverVersion,
                   const std::string& keyToKeep, CRunLog& log);
