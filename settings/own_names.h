#pragma once
// The names the updater keeps in the program folder, each once: the name the code calls it by,
// the name itself, and what a release may do with it. The program folder's type
// (settings/program_folder.h) names every file of the updater's from this table, the reserved
// names are the table's, and publish.sh, its test and README read it (one UPDATER_OWN_NAME line
// each, as below): one list for all. Free of the system.
//   Reserved        no release may hold it at the top of its folder, in any ASCII case: the
//                   updater drops such a release before anything is moved, and publish.sh refuses
//                   the release folder
//   ReservedPrefix  nor any name that begins with it (the backup's journal and asides, the
//                   download's listing and parts)
//   Package         the updater's own file at the top of every package that publish.sh makes, the
//                   release's manifest: publish.sh refuses a release folder that holds it, and the
//                   updater reads it from a package as the manifest, not as a file of the release
//   Release         a release brings its own copy; never removed as a file a release drops
#include <string>
#include <string_view>

#define UPDATER_OWN_NAMES(UPDATER_OWN_NAME)                              \
    UPDATER_OWN_NAME(Temp, L"Temp", Reserved)                            \
    UPDATER_OWN_NAME(ServerIni, L"server.ini", Reserved)                 \
    UPDATER_OWN_NAME(Log, L"updater.log", ReservedPrefix)                \
    UPDATER_OWN_NAME(Download, L"updater.download", ReservedPrefix)      \
    UPDATER_OWN_NAME(DownloadList, L"updater.download.list", Reserved)   \
    UPDATER_OWN_NAME(Partial, L"updater.download.partial-", Reserved)    \
    UPDATER_OWN_NAME(Objects, L"updater.download.objects", Reserved)     \
    UPDATER_OWN_NAME(Backup, L"updater.backup", ReservedPrefix)          \
    UPDATER_OWN_NAME(Journal, L"updater.backup.journal", Reserved)       \
    UPDATER_OWN_NAME(CopyStage, L"updater.backup.copy", Reserved)        \
    UPDATER_OWN_NAME(OldBackup, L"updater.backup.done", Reserved)        \
    UPDATER_OWN_NAME(UpdaterOld, L"updater.exe.old", Reserved)           \
    UPDATER_OWN_NAME(UpdaterNew, L"updater.exe.new", Reserved)           \
    UPDATER_OWN_NAME(Failed, L"updater.failed", ReservedPrefix)          \
    UPDATER_OWN_NAME(Lock, L"updater.lock", Reserved)                    \
    UPDATER_OWN_NAME(FileRecords, L"updater.files", ReservedPrefix)      \
    UPDATER_OWN_NAME(Identity, L"updater.id", ReservedPrefix)            \
    UPDATER_OWN_NAME(Manifest, L"updater.manifest", Package)             \
    UPDATER_OWN_NAME(ClientIni, L"client.ini", Release)                  \
    UPDATER_OWN_NAME(Updater, L"updater.exe", Release)                   \
    UPDATER_OWN_NAME(Curl, L"curl.exe", Release)                         \
    UPDATER_OWN_NAME(SevenZip, L"7za.exe", Release)

enum class OwnName {
#define UPDATER_NAME_ID(id, name, use) id,
    UPDATER_OWN_NAMES(UPDATER_NAME_ID)
#undef UPDATER_NAME_ID
};

enum class NameUse { Reserved, ReservedPrefix, Package, Release };

struct OwnNameEntry {
    OwnName id;
    std::wstring_view name;
    NameUse use;
};

inline constexpr OwnNameEntry kOwnNames[] = {
#define UPDATER_NAME_ENTRY(id, name, use) {OwnName::id, name, NameUse::use},
    UPDATER_OWN_NAMES(UPDATER_NAME_ENTRY)
#undef UPDATER_NAME_ENTRY
};

// The name itself.
constexpr std::wstring_view NameOf(OwnName id)
{
    return kOwnNames[static_cast<int>(id)].name;
}

// The name in the ANSI code page (the table's names are ASCII).
std::string NarrowNameOf(OwnName id);

// Whether `name` (one name, no folder) is reserved: equal to a Reserved name, or beginning with
// a ReservedPrefix one, ASCII letters in any case. (A package holds the Package name as its
// manifest.)
bool IsReservedName(std::wstring_view name);

// Whether `name` is one of the table's, of any use, in any ASCII case: a file of the updater's
// own that no release may take away.
bool IsOwnName(std::wstring_view name);
