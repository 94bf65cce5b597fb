// updater.exe hard-killed in the middle of a signed update that brings a new updater.exe and a
// client.ini without the key, from the full package, from a delta or from the release's files
// (its manifest and the objects of what release 1 lacks), then run twice more: whatever the
// killed run left behind (the package or the manifest, the archive tool's listing, the objects,
// a full or partial Temp, an installation part way through with its backup, a done one not yet
// cleared, a new updater taken out of Temp), no tool of it may go on alone and the folder must
// hold an updater.exe. The next run, offered nothing newer, must leave the program folder exactly
// at release 1 or exactly at release 2 (which one follows from whether the killed run had marked
// its installation done), with the version and the key that belong to it, no backup of an
// installation, and only those leftovers of the download that a run without an update does not
// touch. The run after that, offered a newer release, must install exactly it, record its
// version, keep the key, leave no package, listing, Temp, backup or anything set aside, and start
// the application.
//
// The kill points are the operations of updater_seam.exe that change the disk or start a
// process (UPDATER_KILL_AT, UPDATER_OP_LOG; see fault_seam.h). Operation N is the same one in
// every run of the same update, so each point is exact: a dry run lists them, every one of
// them is then hit in a fresh program folder, and one that fails can be replayed alone with
// KILL_TEST_ONLY=N in the environment (KILL_TEST_SHARD=I/N runs a share of them).
#include "app/update_text.h"
#include "fetch/transfer_watch.h"
#include "platform/crypto.h"
#include "platform/handles.h"
#include "release/release_text.h"
#include "tests/support/fault_seam.h"
#include "tests/support/files.h"
#include "tests/support/http_server.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/release_manifest.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"
#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char kPackageFile[] = "updater.download.zip";
// A signed download is written under this prefix and the archive's digest until it is whole.
const char kPartialPrefix[] = "updater.download.partial-";
const char kListingFile[] = "updater.download.list";
const char kBackupFolder[] = "updater.backup";
const char kJournalFile[] = "updater.backup.journal";
const char kRelease2Path[] = "/releases/v2/release.zip";
const char kDelta2Path[] = "/releases/v2/release-2-from-1.zip";
const char kRelease3Path[] = "/releases/v3/release.zip";
const char kManifest2Path[] = "/releases/v2/release-2.manifest";
const char kObjects2Path[] = "/releases/v2/objects/";
// The release's files are fetched into this folder.
const char kObjectsFolder[] = "updater.download.objects";

// Release 2: folders three deep; files that replace release 1's, among them a read-only one,
// which 7-Zip and the copy pass on and which both the copy and the removal of Temp have to
// clear first; one that release 1 holds as it is (no part of a delta); new files at every
// level; names that look like records an installation could keep of itself (a folder named as
// a marker of an added file beside that file, a folder named as a version, a file named as a
// made folder's marker), which must be installed and rolled back as the plain names they are;
// a client.ini without the key, which the installation must give the key in use; a file where
// release 1 has a folder (gallery) and a folder where it has a file (credits); and a new
// updater.exe, which is put in place of the running one. updater.exe and client.ini are added
// by the test, which knows their content only then.
const std::vector<ZipEntry> kRelease2 = {
    {"app.dat", "release 2 data"},
    {"readme.txt", "read me, release 2"},
    {"bin/", ""},
    {"bin/engine.dll", "engine 2"},
    {"bin/physics.dll", "physics 2"},
    {"bin/old.dll", "old plugin, kept"},
    {"bin/plugins/", ""},
    {"bin/plugins/extra.txt", "extra 2"},
    {"bin/plugins/more.txt", "more 2"},
    {"data/", ""},
    {"data/sounds.pak", "sounds 2", true},
    {"data/levels/", ""},
    {"data/levels/level1.map", "level 1 of release 2"},
    {"data/levels/level2.map", "level 2 of release 2"},
    {"app.dat.updater-added/", ""},
    {"app.dat.updater-added/inside.txt", "in a folder named as a marker"},
    {"2147483647.updater-version/", ""},
    {"2147483647.updater-version/v.txt", "in a folder named as a version"},
    {"bin.updater-made", "a file named as a folder's marker"},
    {"gallery", "the gallery of release 2, one file"},
    {"credits/", ""},
    {"credits/names.txt", "the names of release 2"},
};

// What release 2 no longer carries of release 1 (as it was: credits becomes a folder, gallery a
// file).
const char* const kDroppedByRelease2[] = {"bin\\dropped.dll", "retired\\old.txt", "credits",
                                          "gallery\\a.png", "gallery\\deep\\b.png"};

// Release 3, which the run after each kill gets: it changes some of release 2's files and
// lacks others (bin/physics.dll, data/levels/level2.map, readme.txt), which must not come
// back from what the killed run left in Temp.
const std::vector<ZipEntry> kRelease3 = {
    {"app.dat", "release 3 data"},
    {"bin/", ""},
    {"bin/engine.dll", "engine 3"},
    {"bin/plugins/", ""},
    {"bin/plugins/extra.txt", "extra 3"},
    {"data/", ""},
    {"data/levels/", ""},
    {"data/levels/level1.map", "level 1 of release 3"},
};

// The updater's own working names in the program folder: the extraction, the package and the
// archive tool's listing of it, the backup of an installation and of a done one, and what a
// self-update sets aside. None is a part of the installed program.
const char* const kWorkingNames[] = {"Temp", kPackageFile, kListingFile, kBackupFolder,
                                     kJournalFile, "updater.exe.old", "updater.exe.new",
                                     kObjectsFolder};

bool IsWorkingName(const std::string& relative)
{
    if (relative.rfind(kPartialPrefix, 0) == 0)
        return true;
    for (const char* name : kWorkingNames) {
        const std::string folder = std::string(name) + "\\";
        if (relative == name || relative.rfind(folder, 0) == 0)
            return true;
    }
    return false;
}

// The files of the program folder that make up the installed program: not the updater's
// working names, nor what every run writes (server.ini, the application's log).
std::map<std::string, std::string> ProgramFiles(const CShippedFolder& app)
{
    std::map<std::string, std::string> files = TreeFiles(app.Path());
    for (auto it = files.begin(); it != files.end();) {
        const std::string& name = it->first;
        const bool transient = IsWorkingName(name) || name == "server.ini" ||
                               name == "Tallowmere.log" || name == "updater.files";
        it = transient ? files.erase(it) : std::next(it);
    }
    return files;
}

// The folders below `root` (relative, sorted) but the updater's working ones and what is in
// them.
std::vector<std::string> ProgramFolders(const std::string& root)
{
    return FoldersBelow(root, IsWorkingName);
}

// Each occurrence of the program folder of `app` replaced by "App", so that the operations
// of runs in different folders can be compared and read.
std::vector<std::string> RelativeTo(const CShippedFolder& app, std::vector<std::string> lines)
{
    const std::string folder = app.Path().substr(0, app.Path().size() - 1);
    const std::string name = "App";
    for (std::string& line : lines) {
        for (std::string::size_type at = line.find(folder); at != std::string::npos;
             at = line.find(folder, at + name.size()))
            line.replace(at, folder.size(), name);
    }
    return lines;
}

std::string KeyOf(const CShippedFolder& app)
{
    char value[300] = "";
    ::GetPrivateProfileStringA("upgrade", "pubkey", "<none>", value, sizeof(value),
                               (app / "client.ini").c_str());
    return value;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() &&
           ::CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(),
                            static_cast<int>(prefix.size()), prefix.c_str(),
                            static_cast<int>(prefix.size())) == CSTR_EQUAL;
}

// Whether a curl.exe or 7za.exe started from `folder` (with its trailing backslash) still runs.
// A tool whose path cannot be read counts as running there.
bool ToolRunsFrom(const std::string& folder)
{
    platform::CUniqueFileHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot)
        return true;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32First(snapshot.get(), &entry); more;
         more = ::Process32Next(snapshot.get(), &entry)) {
        if (::lstrcmpiA(entry.szExeFile, "curl.exe") != 0 &&
            ::lstrcmpiA(entry.szExeFile, "7za.exe") != 0)
            continue;
        platform::CUniqueHandle process(
            ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
        char image[MAX_PATH] = "";
        DWORD size = MAX_PATH;
        if (!process || !::QueryFullProcessImageNameA(process.get(), 0, image, &size))
            return true;
        if (StartsWithNoCase(image, folder))
            return true;
    }
    return false;
}

bool WaitUntilNoToolRunsFrom(const std::string& folder, DWORD timeoutMs)
{
    const DWORD start = ::GetTickCount();
    while (ToolRunsFrom(folder)) {
        if (::GetTickCount() - start > timeoutMs)
            return false;
        ::Sleep(20);
    }
    return true;
}

// A release manifest of `files` (relative path to content): the first line, then
// "<size> <sha256> <path>" for each, sorted by path.
// The entries of `release` that a delta from a program folder holding `base` carries: its
// folders and the files whose bytes differ or that the base lacks.
std::vector<ZipEntry> DeltaEntries(const std::vector<ZipEntry>& release,
                                   const std::map<std::string, std::string>& base)
{
    std::vector<ZipEntry> delta;
    for (const ZipEntry& entry : release) {
        std::string name = entry.name;
        std::replace(name.begin(), name.end(), '/', '\\');
        const auto found = base.find(name);
        if (name.back() == '\\' || found == base.end() || found->second != entry.content)
            delta.push_back(entry);
    }
    return delta;
}

// How the update comes: the full package; a delta from release 1, which server.ini also offers;
// or the release's files, which server.ini also offers: its manifest, and objects of which the
// update fetches those of the files that release 1 does not hold.
enum class Way { FullPackage, Delta, Files };

// Runs of the same update, each in a fresh program folder at release 1 with a key, the way the
// parameter names.
class KillTest : public testing::TestWithParam<Way> {
protected:
    void SetUp() override
    {
        // updater_seam.exe with trailing bytes: new bytes that still run, and still let the
        // test stop them at an operation.
        m_newUpdater = ReadTextFile(ProgramFolderOfTests() + "updater_seam.exe") + "release 2";
        m_release2 = kRelease2;
        m_release2.push_back({"updater.exe", m_newUpdater});
        m_release2.push_back({"client.ini", "[air]\r\nurl=" + m_server.Url("/server.ini") +
                                                "\r\n[upgrade]\r\n"});
        // The files' way takes the objects only while what they weigh is well below the whole
        // release: release 1 has music that release 2 keeps as it is, which outweighs the new
        // updater.
        if (GetParam() == Way::Files)
            m_release2.push_back({"data/music.pak", Music(), false, true});
        // Its manifest lists every file of it: release 1's bin\dropped.dll and retired\old.txt
        // are no longer there, so the installation removes them, and the folder retired too.
        m_release2.push_back({"updater.manifest", ManifestOf(PackagedFiles(m_release2))});
        m_archive = m_release2;
        m_archivePath = kRelease2Path;
        if (GetParam() != Way::FullPackage) {
            CTestFolder base;
            CShippedFolder app(base / "App");
            LayRelease1(app);
            m_archive = DeltaEntries(m_release2, ProgramFiles(app));
            m_archivePath = GetParam() == Way::Delta ? kDelta2Path : kManifest2Path;
        }
        // The files' way fetches what the delta carries, its folders aside; the manifest is the
        // download that is kept under the updater's own name.
        if (GetParam() == Way::Files) {
            m_archive.erase(std::remove_if(m_archive.begin(), m_archive.end(),
                                           [](const ZipEntry& entry) {
                                               return entry.name.back() == '/';
                                           }),
                            m_archive.end());
        }
        Serve(2);
    }

    // The music of release 1 that release 2 keeps, in the files' way.
    static std::string Music() { return std::string(16 << 20, 'm'); }

    // The manifest of release 2, as the package holds it.
    std::string Manifest2() const
    {
        for (const ZipEntry& entry : m_release2) {
            if (entry.name == "updater.manifest")
                return entry.content;
        }
        return "";
    }

    // Serves release `version` (2 or 3), signed, as the server's update; `slowly` takes some
    // seconds over the package, so that a download outlives its updater unless it is ended.
    // With 1, the signed statement of release 1: nothing newer, whichever release is installed.
    void Serve(int version, bool slowly = false)
    {
        if (version == 1) {
            m_server.Serve("/server.ini",
                           SignedServerIni(SignRelease(1, MakeZip({{"app.dat", "release 1 data"}})),
                                           m_server.Url("/releases/v1/release.zip")));
            return;
        }
        const std::string package = MakeZip(version == 2 ? m_release2 : kRelease3);
        const char* path = version == 2 ? kRelease2Path : kRelease3Path;
        std::string serverIni = SignedServerIni(SignRelease(version, package), m_server.Url(path));
        CHttpServer::Response answer{200, package};
        answer.pieceDelayMs = slowly ? 40 : 0;
        m_server.Serve(path, answer);
        if (version == 2 && GetParam() == Way::Delta) {
            const std::string delta = MakeZip(m_archive);
            serverIni += SignedDeltaSection(1, SignDelta(1, 2, delta), m_server.Url(kDelta2Path));
            answer.body = delta;
            m_server.Serve(kDelta2Path, answer);
        }
        if (version == 2 && GetParam() == Way::Files) {
            const std::string manifest = Manifest2();
            serverIni += SignedFilesSection(SignManifest(2, manifest), m_server.Url(kManifest2Path));
            answer.body = manifest;
            m_server.Serve(kManifest2Path, answer);
            // Each file to fetch as its object, read-only where the package has it so.
            for (const ZipEntry& entry : m_archive) {
                if (entry.name == "updater.manifest")
                    continue;
                const std::string digest = SignRelease(2, entry.content).sha256;
                answer.body = MakeZip({{digest, entry.content, entry.readOnly}});
                m_server.Serve(std::string(kObjects2Path) + digest + ".zip", answer);
            }
        }
        m_server.Serve("/server.ini", serverIni);
    }

    // Release 1 with files the update replaces, the read-only one among them, and files it
    // does not know and must leave alone (some named as an installation's records would be),
    // beside the program's own files.
    void LayRelease1(const CShippedFolder& app) const
    {
        MakeFolders(app / "bin");
        MakeFolders(app / "data");
        WriteTextFile(app / "app.dat", "release 1 data");
        WriteTextFile(app / "notes.txt", "kept by every update");
        // The player's own names that look like an installation's records: no rollback may
        // take them for its own.
        WriteTextFile(app / "keep.txt", "the player's, no release carries it");
        MakeFolders(app / "keep.txt.updater-added");
        WriteTextFile(app / "keep.txt.updater-added\\save.dat", "the player's save");
        MakeFolders(app / "1.updater-version");
        WriteTextFile(app / "bin\\engine.dll", "engine 1");
        WriteTextFile(app / "bin\\old.dll", "old plugin, kept");
        WriteTextFile(app / "data\\sounds.pak", "sounds 1");
        SetAttributes(app / "data\\sounds.pak", FILE_ATTRIBUTE_READONLY);
        // Files that release 2 drops, and the manifest of what release 1 put there; among them
        // a folder whose place a file of release 2 takes (with a folder in it and an empty one)
        // and a file whose place a folder of release 2 takes.
        MakeFolders(app / "retired");
        WriteTextFile(app / "bin\\dropped.dll", "dropped by release 2");
        WriteTextFile(app / "retired\\old.txt", "retired by release 2");
        MakeFolders(app / "gallery\\deep");
        MakeFolders(app / "gallery\\empty");
        WriteTextFile(app / "gallery\\a.png", "a picture of release 1");
        WriteTextFile(app / "gallery\\deep\\b.png", "another picture of release 1");
        WriteTextFile(app / "credits", "the credits of release 1, one file");
        std::map<std::string, std::string> listed = {
            {"app.dat", "release 1 data"},
            {"bin\\engine.dll", "engine 1"},
            {"bin\\old.dll", "old plugin, kept"},
            {"bin\\dropped.dll", "dropped by release 2"},
            {"credits", "the credits of release 1, one file"},
            {"data\\sounds.pak", "sounds 1"},
            {"gallery\\a.png", "a picture of release 1"},
            {"gallery\\deep\\b.png", "another picture of release 1"},
            {"retired\\old.txt", "retired by release 2"}};
        if (GetParam() == Way::Files) {
            WriteTextFile(app / "data\\music.pak", Music());
            listed["data\\music.pak"] = Music();
        }
        WriteTextFile(app / "updater.manifest", ManifestOf(listed));
        app.WriteClientIni(m_server.Url("/server.ini"), 1);
        ASSERT_TRUE(::WritePrivateProfileStringA("upgrade", "pubkey", kTestPublicKeyHex,
                                                 (app / "client.ini").c_str()));
    }

    // What differs, after `run`, from `base` with release `version`'s files installed over
    // it (client.ini aside, whose content the runs rewrite), recorded as `version`, the key
    // kept, nothing left over, and the application started once. Empty when it is so.
    static std::vector<std::string> Divergence(const CShippedFolder& app, const UpdaterRun& run,
                                               std::map<std::string, std::string> expected,
                                               const std::vector<ZipEntry>& release, int version,
                                               size_t startsBefore)
    {
        std::vector<std::string> problems = RunProblems(app, run, version, startsBefore);
        for (const char* leftover : kWorkingNames) {
            if (FolderExists(app / leftover) || FileExists(app / leftover))
                problems.push_back(std::string(leftover) + " remains");
        }
        for (const std::string& name : NamesIn(app.Path())) {
            if (name.rfind(kPartialPrefix, 0) == 0)
                problems.push_back(name + " remains");
        }
        for (const auto& [name, content] : PackagedFiles(release))
            expected[name] = content;
        const std::vector<std::string> differences = TreeProblems(app, expected);
        problems.insert(problems.end(), differences.begin(), differences.end());
        return problems;
    }

    // What differs, after `run`, from a run that ended with exit code 0, started the
    // application once, and left `version` and the key in client.ini.
    static std::vector<std::string> RunProblems(const CShippedFolder& app, const UpdaterRun& run,
                                                int version, size_t startsBefore)
    {
        std::vector<std::string> problems;
        if (!run.finished)
            problems.push_back("the run did not end");
        else if (run.exitCode != 0)
            problems.push_back("the run ended with exit code " + std::to_string(run.exitCode));
        const size_t starts = app.ApplicationStarts().size() - startsBefore;
        if (starts != 1)
            problems.push_back("the run started the application " + std::to_string(starts) +
                               " times");
        if (app.ClientVersion() != version)
            problems.push_back("client.ini holds version " + std::to_string(app.ClientVersion()));
        if (KeyOf(app) != kTestPublicKeyHex)
            problems.push_back("client.ini lost its key: [" + KeyOf(app) + "]");
        return problems;
    }

    // What differs between the program's files and `expected` (client.ini's content aside).
    static std::vector<std::string> TreeProblems(const CShippedFolder& app,
                                                 const std::map<std::string, std::string>& expected)
    {
        std::vector<std::string> problems;
        const std::map<std::string, std::string> after = ProgramFiles(app);
        for (const auto& [name, content] : expected) {
            auto found = after.find(name);
            if (found == after.end())
                problems.push_back(name + " is missing");
            else if (name != "client.ini" && found->second != content)
                problems.push_back(
                    name + (content.size() <= 60 && found->second.size() <= 60
                                ? " holds \"" + found->second + "\" instead of \"" + content + "\""
                                : " holds other bytes: " + std::to_string(found->second.size()) +
                                      " instead of " + std::to_string(content.size())));
        }
        for (const auto& [name, content] : after) {
            if (expected.count(name) == 0)
                problems.push_back(name + " is left over");
        }
        return problems;
    }

    // The failures recorded so far in this test (no part of it records a success).
    static size_t FailureCount()
    {
        return static_cast<size_t>(
            testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count());
    }

    CTestFolder m_temp;
    CHttpServer m_server;
    std::string m_newUpdater;
    std::vector<ZipEntry> m_release2;
    // What the update downloads and extracts: release 2's package, or its delta from release 1.
    std::vector<ZipEntry> m_archive;
    const char* m_archivePath = kRelease2Path;
};

// Whether a process start follows the same start: one that the system failed, tried again.
bool HasRetriedStart(const std::vector<std::string>& operations)
{
    for (size_t i = 1; i < operations.size(); ++i) {
        if (operations[i].rfind("start ", 0) == 0 && operations[i] == operations[i - 1])
            return true;
    }
    return false;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

TEST_P(KillTest, EveryKillPointConvergesOnTheNextRun)
{
    // The dry run: the update without interference, which lists the kill points.
    std::vector<std::string> operations;
    // Release 1 as laid out, its folders, and release 2 installed over it, with its folders.
    std::map<std::string, std::string> release1;
    std::vector<std::string> release1Folders;
    std::map<std::string, std::string> release2;
    std::vector<std::string> release2Folders;
    {
        const std::string folder = m_temp / "dry-run";
        CShippedFolder app(folder + "\\App", "updater_seam.exe");
        LayRelease1(app);
        release1 = ProgramFiles(app);
        release1Folders = ProgramFolders(folder + "\\App");
        const std::string log = folder + "\\operations.txt";
        UpdaterRun run = app.Run({{"UPDATER_OP_LOG", log}});
        // Release 2 over release 1, less what release 2 drops.
        std::map<std::string, std::string> kept = release1;
        for (const char* dropped : kDroppedByRelease2)
            kept.erase(dropped);
        std::vector<std::string> problems = Divergence(app, run, kept, m_release2, 2, 0);
        // The run that installed a new updater leaves the old one set aside for the next.
        problems.erase(std::remove(problems.begin(), problems.end(), "updater.exe.old remains"),
                       problems.end());
        ASSERT_TRUE(problems.empty()) << "the update without a kill:" << Joined(problems);
        operations = RelativeTo(app, ReadLines(log));
        // A start that the system failed for a moment and the updater tried again is one step.
        for (size_t i = 1; i < operations.size();) {
            if (operations[i].rfind("start ", 0) == 0 && operations[i] == operations[i - 1])
                operations.erase(operations.begin() + static_cast<std::ptrdiff_t>(i));
            else
                ++i;
        }
        release2 = ProgramFiles(app);
        release2Folders = ProgramFolders(folder + "\\App");
    }
    ASSERT_NE(release1Folders, release2Folders) << "release 2 makes no folder: nothing to show";

    // The kill points must take in every step boundary of the road; an operation that
    // bypassed the seam would leave a stretch of it untested. The order is left to the runs.
    const std::string package = std::string("App\\") + kPackageFile;
    const std::string backup = std::string("\\\\?\\App\\") + kBackupFolder;
    const std::string journal = std::string("\\\\?\\App\\") + kJournalFile;
    const std::string planned = "record updater.exe installation journal, format 2";
    const std::string commit = "record done";
    const bool files = GetParam() == Way::Files;
    const std::string objectsFolder = std::string("App\\") + kObjectsFolder;
    // The files' way: Temp is made, filled from the objects and whole once the manifest, the
    // download kept under the package's name, is moved into it.
    const std::string manifestIntoTemp = "move " + package + " -> \\\\?\\App\\Temp\\updater.manifest";
    const std::string extraction =
        files ? manifestIntoTemp : "start " + ExtractCommandLine("App\\Temp", package);
    const std::string listing = "start " + ListCommandLine(package);
    const std::string listingDeleted = std::string("delete App\\") + kListingFile;
    const std::string archive = files ? Manifest2() : MakeZip(m_archive);
    const std::string partial =
        "App\\" + std::string(kPartialPrefix) + SignRelease(2, archive).sha256;
    const std::string packageDownload =
        "start " + DownloadCommandLine(partial, m_server.Url(m_archivePath), archive.size(), 1);
    const std::string packageWhole = "move " + partial + " -> " + package;
    const std::string packageDeleted = files ? manifestIntoTemp : "delete " + package;
    const std::string tempMade = "mkdir \\\\?\\App\\Temp";
    const std::string updaterTaken =
        "move \\\\?\\App\\Temp\\updater.exe -> \\\\?\\App\\updater.exe.new";
    const std::string versionRecorded = "profile App\\client.ini [upgrade] ver=2";
    const std::string journalDeleted = "delete " + journal;
    std::vector<std::string> boundaries = {
        "delete App\\server.ini",
        "start " + DownloadCommandLine("App\\server.ini", m_server.Url("/server.ini"),
                                       kMaxSettingsBytes, 1),
        "rmdir \\\\?\\App\\Temp",
        packageDownload,
        packageWhole,
        extraction,
        packageDeleted,
        "profile App\\Temp\\client.ini [upgrade] pubkey=" + std::string(kTestPublicKeyHex),
        "profile App\\Temp\\client.ini [upgrade] ver=1",
        updaterTaken,
        planned,
        "mkdir " + backup,
        commit,
        "swap \\\\?\\App\\updater.exe <- \\\\?\\App\\updater.exe.new",
        "rmdir " + backup,
        versionRecorded,
        journalDeleted,
        "start App\\Tallowmere.exe",
    };
    if (files) {
        // Temp made, the objects fetched by one curl.exe, extracted by one 7za.exe, each file
        // moved from them into Temp, their folder removed.
        uint64_t largest = 0;
        for (const auto& [name, content] : PackagedFiles(m_archive)) {
            if (name != "updater.manifest")
                largest = std::max<uint64_t>(largest, content.size() + 1024);
        }
        boundaries.insert(boundaries.end(),
                          {tempMade, "mkdir \\\\?\\" + objectsFolder,
                           "start " + ListedDownloadsCommandLine(objectsFolder + "\\transfers",
                                                                 largest, 1),
                           "start " + ExtractCommandLine(objectsFolder, objectsFolder + "\\*.zip"),
                           "rmdir \\\\?\\" + objectsFolder});
        for (const auto& [name, content] : PackagedFiles(m_archive)) {
            if (name != "updater.manifest")
                boundaries.push_back("move \\\\?\\" + objectsFolder + "\\" +
                                     SignRelease(2, content).sha256 + " -> \\\\?\\App\\Temp\\" +
                                     name);
        }
    } else {
        boundaries.insert(boundaries.end(), {listing, listingDeleted});
    }
    // Each file: what it replaces moved into the backup (nothing for a file the release adds:
    // the journal names it), then the file moved from Temp into its place; each folder the
    // release makes: the folder. Every one of them after the journal that names it.
    for (const auto& [name, content] : PackagedFiles(m_archive)) {
        if (name == "updater.exe")
            continue;
        if (release1.count(name) != 0)
            boundaries.push_back("move \\\\?\\App\\" + name + " -> " + backup + "\\" + name);
        boundaries.push_back("move \\\\?\\App\\Temp\\" + name + " -> \\\\?\\App\\" + name);
    }
    for (const std::string& made : release2Folders) {
        if (std::find(release1Folders.begin(), release1Folders.end(), made) !=
            release1Folders.end())
            continue;
        boundaries.push_back("mkdir \\\\?\\App\\" + made);
    }
    // What release 2 drops: each file moved into the backup, then the folders it left empty,
    // gallery's among them, whose place a file then takes.
    for (const char* dropped : kDroppedByRelease2)
        boundaries.push_back("move \\\\?\\App\\" + std::string(dropped) + " -> " + backup + "\\" +
                             dropped);
    for (const char* emptied : {"retired", "gallery\\deep", "gallery\\empty", "gallery"})
        boundaries.push_back("rmdir \\\\?\\App\\" + std::string(emptied));
    for (const std::string& boundary : boundaries) {
        EXPECT_NE(std::find(operations.begin(), operations.end(), boundary), operations.end())
            << "no kill point at: " << boundary;
    }
    ASSERT_FALSE(HasFailure()) << "the operations of the update:" << Joined(operations);

    // The number (from 1) of the first operation `operation` of the dry run, or of its last.
    auto numberOf = [&](const std::string& operation, bool last = false) -> size_t {
        const auto found =
            last ? std::find(operations.rbegin(), operations.rend(), operation).base() - 1
                 : std::find(operations.begin(), operations.end(), operation);
        return static_cast<size_t>(found - operations.begin()) + 1;
    };
    const size_t plannedAt = numberOf(planned);
    const size_t commitAt = numberOf(commit);
    const size_t versionAt = numberOf(versionRecorded);
    const size_t downloadAt = numberOf(packageDownload);
    const size_t wholeAt = numberOf(packageWhole);
    const size_t packageDeletedAt = numberOf(packageDeleted, true);
    const size_t listingAt = numberOf(listing);
    const size_t listingDeletedAt = numberOf(listingDeleted);
    const size_t extractionAt = numberOf(extraction);
    const size_t updaterTakenAt = numberOf(updaterTaken);
    const size_t tempMadeAt = numberOf(tempMade);
    const size_t tempRemovedAt = numberOf("rmdir \\\\?\\App\\Temp", true);
    ASSERT_LT(downloadAt, wholeAt);
    ASSERT_LT(wholeAt, packageDeletedAt);
    ASSERT_LT(extractionAt, updaterTakenAt);
    ASSERT_LT(updaterTakenAt, plannedAt);
    ASSERT_LT(plannedAt, numberOf("mkdir " + backup));
    ASSERT_LT(plannedAt, commitAt);
    ASSERT_LT(commitAt, tempRemovedAt);
    ASSERT_LT(tempRemovedAt, versionAt);
    // A power cut cannot be made here: what the disk holds after one follows from the order of
    // the journal's flushes. The journal is flushed after its steps are written and before the
    // first of them is made, so that no cut leaves moves that no journal on the disk names; and
    // "done" right after it is written, before anything that follows the commit.
    const auto placesChanged = std::find_if(
        operations.begin() + static_cast<std::ptrdiff_t>(plannedAt), operations.end(),
        [](const std::string& operation) {
            return operation.rfind("move ", 0) == 0 || operation.rfind("mkdir ", 0) == 0;
        });
    const auto plannedFlush = std::find(operations.begin() + static_cast<std::ptrdiff_t>(plannedAt),
                                        operations.end(), "flush records");
    ASSERT_TRUE(plannedFlush < placesChanged)
        << "the journal is not flushed before the installation's first step:"
        << Joined(operations);
    ASSERT_EQ(operations[commitAt], "flush records")
        << "\"done\" is not flushed right after it is written:" << Joined(operations);
    // Release 2 as Temp holds it once extracted: every file of the archive (client.ini by name
    // only: the installation writes the key and the version into it).
    const std::map<std::string, std::string> extracted = PackagedFiles(m_archive);

    std::vector<size_t> points;
    std::string share;
    if (const char* only = std::getenv("KILL_TEST_ONLY")) {
        const size_t point = std::strtoul(only, nullptr, 10);
        ASSERT_TRUE(point >= 1 && point <= operations.size())
            << "KILL_TEST_ONLY=" << only << " is not one of 1.." << operations.size();
        points.push_back(point);
    } else {
        // KILL_TEST_SHARD=I/N takes every N-th point from the I-th, so that N processes share
        // the points (CTest runs them side by side); together they take every one.
        size_t shard = 1;
        size_t shards = 1;
        if (const char* text = std::getenv("KILL_TEST_SHARD")) {
            char rest = 0;
            ASSERT_TRUE(std::sscanf(text, "%zu/%zu%c", &shard, &shards, &rest) == 2 &&
                        shard >= 1 && shard <= shards)
                << "KILL_TEST_SHARD=" << text << " is not I/N with 1 <= I <= N";
        }
        for (size_t point = shard; point <= operations.size(); point += shards)
            points.push_back(point);
        if (shards > 1)
            share = " (shard " + std::to_string(shard) + "/" + std::to_string(shards) + ")";
    }

    size_t settled = 0;
    size_t converged = 0;
    for (size_t point : points) {
        const std::string hit = operations[point - 1];
        SCOPED_TRACE("kill point " + std::to_string(point) + " of " +
                     std::to_string(operations.size()) + ", " +
                     (hit.rfind("start ", 0) == 0 ? "right after: " : "right before: ") + hit +
                     " (replay with KILL_TEST_ONLY=" + std::to_string(point) + ")");
        const size_t failuresBefore = FailureCount();
        const std::string folder = m_temp / ("kill-" + std::to_string(point));
        // Killed in the package's download, curl.exe would still be at it for some seconds.
        const bool downloadKilled = hit.find(m_archivePath) != std::string::npos;
        const std::string killedLog = folder + "\\killed-operations.txt";
        CShippedFolder app(folder + "\\App", "updater_seam.exe");
        UpdaterRun killed;
        std::vector<std::string> killedOperations;
        // A tool start that the system failed for a moment (under load) is tried again by the
        // updater and shows twice, which moves every later operation by one: such a run is
        // laid out and killed again, so that the point is the one named.
        for (int attempt = 1;; ++attempt) {
            LayRelease1(app);
            Serve(2, downloadKilled);
            killed = app.Run(
                {{"UPDATER_KILL_AT", std::to_string(point)}, {"UPDATER_OP_LOG", killedLog}});
            killedOperations = RelativeTo(app, ReadLines(killedLog));
            if (!HasRetriedStart(killedOperations) || attempt == 3)
                break;
            std::printf("[ kill     ] %zu: a tool start was tried twice; the point is run again\n",
                        point);
            WaitUntilNoToolRunsFrom(app.Path(), 2000);
            RemoveTree(folder);
            app = CShippedFolder(folder + "\\App", "updater_seam.exe");
        }
        EXPECT_TRUE(killed.finished);
        EXPECT_EQ(killed.exitCode, fault::kKilledExitCode) << "the run was not killed";
        // The same operations as the dry run up to the kill: the point is the one named.
        EXPECT_EQ(killedOperations,
                  std::vector<std::string>(operations.begin(), operations.begin() + point));
        // A tool the killed run started ends with it (at once, give or take the system's
        // teardown), and the folder holds an updater.
        EXPECT_TRUE(WaitUntilNoToolRunsFrom(app.Path(), 2000))
            << "a tool of the killed run goes on alone";
        const std::string updater = ReadTextFile(app / "updater.exe");
        EXPECT_TRUE(updater.rfind("MZ", 0) == 0) << "no updater.exe after the kill";

        // Whether the killed run made the operation numbered `number` (it ends right before
        // the operation it is killed at, or right after it when that starts a process).
        auto made = [&](size_t number) {
            return number < point || (number == point && hit.rfind("start ", 0) == 0);
        };
        const bool done = made(commitAt);

        // The next run finds nothing newer: it only settles what the killed run left. An
        // installation that was not marked done is rolled back, one that was is finished: the
        // program is exactly release 1 or exactly release 2, with the version that belongs to
        // it: a done installation's version is recorded from its record when the killed run
        // did not get to it.
        Serve(1);
        size_t startsBefore = app.ApplicationStarts().size();
        const size_t requestsBefore = m_server.Requests().size();
        UpdaterRun settling = app.Run({{"UPDATER_OP_LOG", folder + "\\settling-operations.txt"}});
        std::vector<std::string> problems =
            RunProblems(app, settling, done ? 2 : 1, startsBefore);
        const std::vector<std::string> requests = m_server.Requests();
        const std::vector<std::string> asked(requests.begin() + requestsBefore, requests.end());
        if (asked != std::vector<std::string>{"/server.ini"})
            problems.push_back("the next run asked for more or less than server.ini:" +
                               Joined(asked));
        for (const std::string& problem : TreeProblems(app, done ? release2 : release1))
            problems.push_back(problem);
        const std::vector<std::string> folders = ProgramFolders(folder + "\\App");
        if (folders != (done ? release2Folders : release1Folders))
            problems.push_back("the folders are not those of release " +
                               std::string(done ? "2" : "1") + ":" + Joined(folders));
        // What a run without an update leaves of the killed run's working names, and no more.
        // The backup and the journal never stay; nor does a new updater beside the running one.
        for (const char* gone : {kBackupFolder, kJournalFile, "updater.exe.new"}) {
            if (FileExists(app / gone) || FolderExists(app / gone))
                problems.push_back(std::string(gone) + " remains after the next run");
        }
        // The package stays from the move of its whole download to its deletion after the
        // extraction. A part of the download is of no use to a run without an update, which
        // deletes it.
        const bool packageLeft = FileExists(app / kPackageFile);
        if (packageLeft != (made(wholeAt) && !made(packageDeletedAt)))
            problems.push_back(std::string(kPackageFile) +
                               (packageLeft ? " remains" : " is missing") + " after the next run");
        for (const std::string& name : NamesIn(app.Path())) {
            if (name.rfind(kPartialPrefix, 0) == 0)
                problems.push_back(name + " remains after the next run");
        }
        // The files' folder is of no use to a run without an update either.
        if (FolderExists(app / kObjectsFolder))
            problems.push_back(std::string(kObjectsFolder) + " remains after the next run");
        // The listing is made before the archive tool starts and deleted once read.
        if (FileExists(app / kListingFile) != (made(listingAt) && !made(listingDeletedAt)))
            problems.push_back(std::string(kListingFile) +
                               (FileExists(app / kListingFile) ? " remains" : " is missing") +
                               " after the next run");
        // Temp: none before the extraction; after it and until the installation is marked
        // done, exactly release 2 (an interrupted installation rolled back puts every file
        // back), but the new updater once it was taken out; after that, none. Killed right at
        // the extraction's start, a part of release 2.
        const std::map<std::string, std::string> temp = TreeFiles(app / "Temp");
        std::map<std::string, std::string> expectedTemp;
        if (made(extractionAt) && !done) {
            expectedTemp = extracted;
            if (made(updaterTakenAt))
                expectedTemp.erase("updater.exe");
        }
        std::vector<std::string> tempProblems;
        for (const auto& [name, content] : temp) {
            auto found = extracted.find(name);
            if (found == extracted.end())
                tempProblems.push_back("Temp holds " + name + ", no file of release 2");
            else if (name != "client.ini" && point != extractionAt && content != found->second)
                tempProblems.push_back("Temp holds " + name + " with bytes not release 2's");
        }
        // While the files are laid out in Temp, it holds a part of them.
        const bool tempInTheMaking = files ? made(tempMadeAt) && !made(extractionAt)
                                           : point == extractionAt;
        if (!tempInTheMaking) {
            for (const auto& [name, content] : expectedTemp) {
                if (temp.count(name) == 0)
                    tempProblems.push_back("Temp lacks " + name);
            }
            for (const auto& [name, content] : temp) {
                if (expectedTemp.count(name) == 0)
                    tempProblems.push_back("Temp holds " + name + ", which it should not");
            }
            // A done installation's Temp (its empty folders) goes when the next run finishes it.
            const bool tempStays = made(extractionAt) && !done;
            if (FolderExists(app / "Temp") != tempStays)
                tempProblems.push_back(tempStays ? "Temp is gone" : "Temp remains");
        }
        for (const std::string& problem : tempProblems)
            problems.push_back(problem + " after the next run");
        EXPECT_TRUE(problems.empty())
            << "the next run did not settle on release " << (done ? 2 : 1)
            << " exactly:" << Joined(problems) << "\nits operations:"
            << Joined(RelativeTo(app, ReadLines(folder + "\\settling-operations.txt")));
        if (problems.empty())
            ++settled;

        // The run after gets a newer release that lacks files of the interrupted one: exactly
        // it is installed over the release the program is at.
        Serve(3);
        startsBefore = app.ApplicationStarts().size();
        UpdaterRun next = app.Run({{"UPDATER_OP_LOG", folder + "\\next-operations.txt"}});
        // Release 3 brings no manifest: the installed one no longer describes the folder, and
        // goes; nothing else does.
        std::map<std::string, std::string> settledOn = done ? release2 : release1;
        settledOn.erase("updater.manifest");
        problems = Divergence(app, next, settledOn, kRelease3, 3, startsBefore);
        EXPECT_TRUE(problems.empty()) << "the next run did not install release 3 exactly:"
                                      << Joined(problems);
        if (problems.empty())
            ++converged;
        std::printf("[ kill     ] %zu/%zu %s %s: %s\n", point, operations.size(),
                    hit.rfind("start ", 0) == 0 ? "after" : "before", hit.c_str(),
                    FailureCount() == failuresBefore ? (done ? "release 2, converged"
                                                             : "release 1, converged")
                                                     : "did not converge");
        std::fflush(stdout);
        // Only the folders of failed points are kept with the test's folder.
        if (FailureCount() == failuresBefore)
            RemoveTree(folder);
    }
    std::printf("[ kill     ] kill points covered%s: %zu of %zu, settled on one release: %zu, "
                "then installed the next: %zu\n",
                share.c_str(), points.size(), operations.size(), settled, converged);
    std::fflush(stdout);
}

INSTANTIATE_TEST_SUITE_P(FullPackageDeltaOrFiles, KillTest,
                         testing::Values(Way::FullPackage, Way::Delta, Way::Files),
                         [](const testing::TestParamInfo<Way>& info) {
                             return info.param == Way::FullPackage ? "FullPackage"
                                    : info.param == Way::Delta     ? "Delta"
                                                                   : "Files";
                         });

}  // namespace
