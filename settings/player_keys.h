#pragma once
// The keys of client.ini that belong to the machine, not to the release: each is set on the
// player's machine (by the player, support, the application or a shortcut's helper), and an
// update keeps it as it was, present with its value or absent, whatever the release's client.ini
// says. Every other key comes from the release. README and docs/channels.md name this list;
// publish.sh's check reads it to say which of a release's keys updates never install. Free of
// the system.

struct PlayerKey {
    const char* section;
    const char* name;
};

inline constexpr PlayerKey kPlayerKeys[] = {
    {"air", "channel"},       // the channel a tester is on
    {"air", "timeout"},       // the check's bound, for a slow line
    {"air", "proxy"},         // the proxy of this machine's network
    {"upgrade", "log"},       // updater.log, turned on to find a fault
    {"upgrade", "progress"},  // the progress window
    {"upgrade", "report"},    // report=0: this machine sends no reports
    {"upgrade", "repair"},    // a repair asked for on this machine; the updater clears it
};
