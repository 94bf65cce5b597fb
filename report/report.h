#pragma once
// The opt-in report of a run that tried an update: when server.ini asks for one ([upgrade]
// report=URL) and the player has not turned them off ([upgrade] report=0 in client.ini), one
// GET to that URL once the application has been started, its query the run record's fields
// (report_text.h), with the program folder's install identity. One try, bounded in time,
// nothing retried or kept for later: a report that fails is said in the log and changes
// nothing else.
#include "report/report_text.h"

#include <optional>
#include <string>

class CProgramFolder;
class CRunLog;

// The install identity of `folder`, kept in its OwnName::Identity file: the one the file holds,
// or, when it holds none (missing, changed, cut), a new one from the system's random generator,
// written there first. Nothing when no identity can be had or kept.
std::optional<InstallIdentity> KeptInstallIdentity(const CProgramFolder& folder);

// Sends the report of `record` for the application `application` ([run] app=) of `folder`, as
// its server.ini and client.ini allow, within kReportMilliseconds; nothing when the run tried
// no update. What became of it is written to `log`.
void SendReport(const CProgramFolder& folder, const RunRecord& record,
                const std::wstring& application, CRunLog& log);
