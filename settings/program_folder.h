#pragma once
// The program folder: the folder of the running updater, made once from the module's folder,
// and every file and folder the updater keeps in it (settings/own_names.h), in the forms the
// rooms need: ANSI for the profile calls and the tools' command lines (the folder's short form
// where the code page cannot spell it), and wide, with the \\?\ prefix, for the file calls that
// must reach any name at any depth. Rooms take this type and ask it for a path; none joins a
// name of the updater's own to a folder by itself.
#include "settings/own_names.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CProgramFolder {
public:
    // The running updater's folder and file name. Without an ANSI form (a folder that no code
    // page spells and that has no short name), HasAnsi() is false: nothing is updated then.
    static CProgramFolder OfRunningUpdater();

    // A program folder `wide` (with its trailing backslash), reached by the ANSI calls as
    // `ansi` (with its trailing backslash; nothing when it cannot be), whose updater's file is
    // named `updater`.
    CProgramFolder(std::wstring wide, std::optional<std::string> ansi, std::wstring updater);

    // The folder itself, with its trailing backslash.
    const std::wstring& Wide() const { return m_wide; }
    // The same in the form the wide calls take at any length: \\?\C:\Games\MyGame.
    std::wstring ExtendedWide() const;
    bool HasAnsi() const { return m_ansi.has_value(); }
    const std::string& Ansi() const { return *m_ansi; }

    // The updater's own `name` in the folder: for the ANSI calls; for the wide calls that take
    // a path as a user would write it (the profile calls, a program's start); in the \\?\ form
    // that the wide file calls take at any length; and, for the log, the name alone.
    std::string Path(OwnName name) const;
    std::wstring WidePath(OwnName name) const;
    std::wstring LongPath(OwnName name) const;
    static std::string NameForLog(OwnName name);

    // The same name in the extracted release, Temp (the release's client.ini, its manifest).
    std::string PathInTemp(OwnName name) const;
    std::wstring WidePathInTemp(OwnName name) const;
    std::wstring LongPathInTemp(OwnName name) const;

    // The download of an archive whose URL ends in `extension` (".zip", ...), and the part kept
    // of a signed one whose digest is `digest` (64 lowercase hexadecimal digits).
    std::string DownloadPath(std::string_view extension) const;
    std::string PartialPath(std::string_view digest) const;
    // The name that begins every kept part, as the wide calls compare it.
    static std::wstring PartialPrefix();

    // The running updater: its file name, its path as it was started, and the paths, in the
    // same form, of what a self-update keeps beside it ("<name>.new", "<name>.old").
    const std::wstring& UpdaterName() const { return m_updater; }
    std::wstring UpdaterPath() const;
    std::wstring UpdaterNewPath() const;
    std::wstring UpdaterOldPath() const;
    // The running updater's file name in the extracted release, where a release brings it.
    std::wstring UpdaterInTemp() const;
    // The file names of the running updater and of what a self-update keeps beside it: never a
    // release's to take, nor to remove.
    std::vector<std::wstring> UpdaterNames() const;

    // The names that sets of the updater's own files are set aside under: `path` followed by
    // ".1" to ".9".
    static std::wstring Aside(const std::wstring& path, int number);
    static constexpr int kMostAsides = 9;

private:
    std::wstring m_wide;
    std::optional<std::string> m_ansi;
    std::wstring m_updater;
};
