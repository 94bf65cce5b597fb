/*
 * Gates a repair on the version the server announces and ends it by clearing the request in
 * client.ini, which stays set until then.
 */
#include "app/repair.h"

#include "log/run_log.h"
#include "platform/profile.h"
#include "release/announcement.h"
#include "settings/client_settings.h"

bool IsRepairDue(const ClientSettings& client, const Announcement& announced, CRunLog& log)
{
    if (!client.repair)
        return false;
    // Only equality passes: with 12 installed, an announced 11 or 13 is logged and refused,
    // leaving the key for a later run.
    if (announced.version == client.version)
        return true;
    log.Write("repair: the server announces version " + std::to_string(announced.version) +
              ", not the installed version " + std::to_string(client.version) +
              "; the repair waits for a run that can make it");
    return false;
}

void EndRepair(const CProgramFolder& folder, CRunLog& log)
{
    platform::WriteProfileText("upgrade", "repair", nullptr,
                               folder.Path(OwnName::ClientIni).c_str());
    log.Write("repair: every file of the installed release is as its manifest lists; [upgrade] "
              "repair is cleared");
}
