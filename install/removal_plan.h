#pragma once
// What an installation removes: the files that the installed release put there (its manifest,
// "updater.manifest" in the program folder, lists them) and the new release no longer carries
// (its manifest, at the top of Temp, does not list them), and the folders that only they
// filled. Nothing else is ever removed: no file that the installed manifest does not list (what
// the player or the application made), no listed file whose bytes are no longer the listed
// ones (the player's or a mod's now), none of the updater's own files or tools, nothing behind
// a link, nothing that the new release carries as what it is (a file that the new release
// carries as a folder, or a folder that it carries as a file, goes to make room for it).
#include "settings/program_folder.h"

#include <optional>
#include <string>
#include <vector>

struct RemovalPlan {
    // Below the program folder: the files to remove, and then the folders that they leave
    // empty, the deepest first.
    std::vector<std::wstring> files;
    std::vector<std::wstring> folders;
    // Listed files that stay because their bytes changed since they were installed, for the log.
    std::vector<std::wstring> changed;
    // Why the installed manifest was not used (it cannot be read), for the log; empty when it
    // was, or there is none.
    std::string installedProblem;
    // A file to remove that another program holds, so that its bytes cannot be read: the
    // installation must wait for it, as for any file in use. Empty when there is none.
    std::wstring inUse;
};

// Plans the removals for the extracted tree, Temp of `folder`, over the program folder. False,
// with why in `problem`, when Temp brings a manifest that is not one: the release is then not
// installed. Without a manifest in Temp, the installed one goes (it no longer describes the
// folder) and nothing else; without an installed one, nothing goes. The updater's own files
// (settings/own_names.h) and the running updater are never removed.
bool PlanRemovals(const CProgramFolder& folder, RemovalPlan& plan, std::string& problem);

// The first file that the installed manifest of `folder` lists and the disk no longer holds
// as listed (gone, or of another size), of those the extracted release in its Temp does not
// bring again: a file lost before the release came, for which no release may be blamed.
// Nothing when every one is there, or there is no installed manifest that can be read.
std::optional<std::wstring> FindLostInstalledFile(const CProgramFolder& folder);
