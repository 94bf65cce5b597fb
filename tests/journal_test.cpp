// The installation's journal as text, and the names the updater keeps for itself, as exact
// values: every name comes back from the journal as it went in, only lines written whole are
// read, and the list of reserved names covers every name the updater writes; and, in real
// folders, every spelling of the updater's own names that the file system resolves.
#include "fetch/fetch_text.h"
#include "install/install_transaction.h"
#include "install/journal_text.h"
#include "install/reserved_names.h"
#include "probation/failed_releases.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(JournalTextTest, RecordsOfAnyNameReadBackExactly)
{
    const FileStamp old{14, 133433348961808996, 133433348961808997};
    const FileStamp fresh{8, 134433348963338457, UINT64_MAX};
    const std::vector<JournalRecord> records = {
        {JournalStep::Made, L"bin"},
        {JournalStep::Added, L"bin\\engine.dll", {}, fresh},
        {JournalStep::Kept, L"app.dat", old, fresh},
        // Names that look like the journal's own lines, its stamps, or break a line.
        {JournalStep::Kept, L"done", old, fresh},
        {JournalStep::Added, L"kept x", {}, fresh},
        {JournalStep::Added, L"1 2 3", {}, {1, 2, 3}},
        {JournalStep::Added, L"a\nb\rc", {}, {}},
        {JournalStep::Made, L"100% sure"},
        {JournalStep::Kept, L"%0041", old, old},
        // Outside ASCII, and a lone surrogate that no conversion to UTF-8 would keep.
        {JournalStep::Kept, L"maps\\\x65E5\x672C.map", old, fresh},
        {JournalStep::Added, std::wstring(L"odd\xD800") + L"name", {}, fresh},
        {JournalStep::Added, L"trailing blank ", {}, fresh},
        {JournalStep::Removed, L"old\\plugin.dll", old, {}},
        {JournalStep::Emptied, L"old"},
    };
    const std::string text = JournalText(-3, 7, records);
    const std::optional<Journal> journal = ParseJournal(text);
    ASSERT_TRUE(journal.has_value()) << text;
    EXPECT_EQ(journal->format, 2);
    EXPECT_EQ(journal->from, -3);
    EXPECT_EQ(journal->to, 7);
    EXPECT_EQ(journal->records, records);
    EXPECT_FALSE(journal->done);
    EXPECT_EQ(journal->unreadableLines, 0u);

    const std::optional<Journal> done = ParseJournal(text + std::string(kJournalDoneLine));
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->done);
    EXPECT_EQ(done->records, records);

    EXPECT_EQ(JournalLine({JournalStep::Kept, L"a%\nb", {1, 2, 3}, {4, 5, 6}}),
              "kept 1 2 3 4 5 6 a%0025%000Ab\n");
    EXPECT_EQ(JournalLine({JournalStep::Added, L"a b", {1, 2, 3}, {4, 5, 6}}), "added 4 5 6 a b\n");
    EXPECT_EQ(JournalLine({JournalStep::Removed, L"a", {1, 2, 3}, {4, 5, 6}}), "removed 1 2 3 a\n");
    EXPECT_EQ(JournalLine({JournalStep::Made, L"\x65E5", {1, 2, 3}, {4, 5, 6}}), "made %65E5\n");
    EXPECT_EQ(JournalLine({JournalStep::Emptied, L"e", {1, 2, 3}, {4, 5, 6}}), "emptied e\n");
    EXPECT_EQ(JournalLine({JournalStep::Kept, L"a", {1, 2, 3}, {4, 5, 6}}, 1), "kept a\n");
    EXPECT_EQ(text.substr(0, text.find("made")),
              "updater.exe installation journal, format 2\nfrom -3\nto 7\n");
}

// A journal that an updater before the stamps wrote is read as it was: its records, without
// stamps, and none of its lines taken for format 2's.
TEST(JournalTextTest, FormatOneIsReadAsItWas)
{
    const std::string head = "updater.exe installation journal, format 1\nfrom 1\nto 2\n";
    const std::optional<Journal> journal =
        ParseJournal(head + "made bin\nadded bin\\engine.dll\nkept 1 2 3 4 5 6 app.dat\n"
                            "removed old.txt\nemptied old\ndone\n");
    ASSERT_TRUE(journal.has_value());
    EXPECT_EQ(journal->format, 1);
    EXPECT_TRUE(journal->done);
    EXPECT_EQ(journal->unreadableLines, 0u);
    const std::vector<JournalRecord> records = {
        {JournalStep::Made, L"bin"},
        {JournalStep::Added, L"bin\\engine.dll"},
        {JournalStep::Kept, L"1 2 3 4 5 6 app.dat"},
        {JournalStep::Removed, L"old.txt"},
        {JournalStep::Emptied, L"old"},
    };
    EXPECT_EQ(journal->records, records);
    EXPECT_EQ(JournalText(1, 2, records, 1) + "done\n",
              head + "made bin\nadded bin\\engine.dll\nkept 1 2 3 4 5 6 app.dat\n"
                     "removed old.txt\nemptied old\ndone\n");
}

TEST(JournalTextTest, ReadsOnlyWhatWasWrittenWhole)
{
    const std::string head = "updater.exe installation journal, format 2\nfrom 1\nto 2\n";
    struct Case {
        const char* name;
        std::string bytes;
        bool read;
        std::size_t records = 0;
        bool done = false;
        std::size_t unreadable = 0;
    };
    const Case cases[] = {
        {"nothing", "", false},
        {"cut inside the first line", "updater.exe installation jour", false},
        {"no versions", "updater.exe installation journal, format 2\n", false},
        {"cut inside the target version",
         "updater.exe installation journal, format 2\nfrom 1\nto 2", false},
        {"another format", "updater.exe installation journal, format 3\nfrom 1\nto 2\n", false},
        {"a version with a sign", "updater.exe installation journal, format 2\nfrom +1\nto 2\n",
         false},
        {"a version followed by a letter",
         "updater.exe installation journal, format 2\nfrom 1x\nto 2\n", false},
        {"a version followed by a blank",
         "updater.exe installation journal, format 2\nfrom 1\nto 2 \n", false},
        {"a version followed by a second one",
         "updater.exe installation journal, format 2\nfrom 1\nto 2 3\n", false},
        {"a version past 32 bits",
         "updater.exe installation journal, format 2\nfrom 1\nto 2147483648\n", false},
        {"versions and no step", head, true},
        {"every step whole", head + "made a\nadded 1 2 3 a\\b\nkept 1 2 3 4 5 6 c\n", true, 3},
        {"the last step cut", head + "made a\nadded 1 2 3 a\\b\nkept 1 2 3 4 5 6 c", true, 2},
        {"done", head + "made a\ndone\n", true, 1, true},
        {"done cut", head + "made a\ndon", true, 1},
        {"done before a step", head + "done\nmade a\n", true, 1, false, 1},
        {"a step of no path", head + "kept 1 2 3 4 5 6 \nmade a\n", true, 1, false, 1},
        {"an unknown step", head + "moved a\nmade a\n", true, 1, false, 1},
        {"a broken escape", head + "added 1 2 3 a%00G1\nmade a\n", true, 1, false, 1},
        {"a cut escape", head + "added 1 2 3 a%00\nmade a\n", true, 1, false, 1},
        {"a carriage return", head + "made a\r\nmade b\n", true, 1, false, 1},
        {"a byte outside ASCII", head + "made \xC3\xA9\nmade b\n", true, 1, false, 1},
        // The stamps: exactly as many as the step carries, each as the journal writes numbers.
        {"a kept file without stamps", head + "kept c\nmade b\n", true, 1, false, 1},
        {"a kept file with one stamp", head + "kept 1 2 3 c\nmade b\n", true, 1, false, 1},
        {"an added file without stamps", head + "added c\nmade b\n", true, 1, false, 1},
        {"a removed file with a stamp cut", head + "removed 1 2 c\nmade b\n", true, 1, false, 1},
        {"a leading zero", head + "added 01 2 3 c\nmade b\n", true, 1, false, 1},
        {"a sign", head + "added +1 2 3 c\nmade b\n", true, 1, false, 1},
        {"a minus", head + "added -1 2 3 c\nmade b\n", true, 1, false, 1},
        {"two blanks", head + "added 1  2 3 c\nmade b\n", true, 1, false, 1},
        {"past 64 bits", head + "added 18446744073709551616 2 3 c\nmade b\n", true, 1, false, 1},
        {"the largest", head + "added 18446744073709551615 0 3 c\nmade b\n", true, 2},
        {"a made folder's stamps are its path", head + "made 1 2 3 c\n", true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Journal> journal = ParseJournal(c.bytes);
        ASSERT_EQ(journal.has_value(), c.read);
        if (!journal)
            continue;
        EXPECT_EQ(journal->records.size(), c.records);
        EXPECT_EQ(journal->done, c.done);
        EXPECT_EQ(journal->unreadableLines, c.unreadable);
    }
    const std::optional<Journal> largest =
        ParseJournal(head + "added 18446744073709551615 0 3 c\n");
    ASSERT_TRUE(largest.has_value());
    ASSERT_EQ(largest->records.size(), 1u);
    EXPECT_EQ(largest->records[0].after, (FileStamp{UINT64_MAX, 0, 3}));
    EXPECT_EQ(largest->records[0].path, L"c");
}

// A done installation whose release failed to start is marked after "done": it is read as to
// be put back, not as done; "failed" anywhere else is no record.
TEST(JournalTextTest, AFailedStartIsMarkedAfterDone)
{
    const std::string head = "updater.exe installation journal, format 2\nfrom 1\nto 2\nmade a\n";
    const std::optional<Journal> failed = ParseJournal(head + "done\nfailed\n");
    ASSERT_TRUE(failed.has_value());
    EXPECT_TRUE(failed->failedStart);
    EXPECT_FALSE(failed->done);
    EXPECT_EQ(failed->unreadableLines, 0u);
    const std::optional<Journal> cut = ParseJournal(head + "done\nfail");
    ASSERT_TRUE(cut.has_value());
    EXPECT_TRUE(cut->done);
    EXPECT_FALSE(cut->failedStart);
    const std::optional<Journal> early = ParseJournal(head + "failed\ndone\n");
    ASSERT_TRUE(early.has_value());
    EXPECT_TRUE(early->done);
    EXPECT_FALSE(early->failedStart);
    EXPECT_EQ(early->unreadableLines, 1u);
}

TEST(ReservedNamesTest, TheUpdatersOwnNamesInAnyCase)
{
    struct Case {
        const wchar_t* name;
        bool reserved;
    };
    const Case cases[] = {
        {L"Temp", true},
        {L"TEMP", true},
        {L"temp", true},
        {L"Temp2", false},
        {L"Tem", false},
        {L"server.ini", true},
        {L"Server.INI", true},
        {L"server.ini.bak", false},
        {L"updater.log", true},
        {L"updater.backup", true},
        {L"Updater.Backup", true},
        {L"updater.backup.journal", true},
        {L"updater.backup.done", true},
        {L"updater.backupX", true},
        {L"updater.backu", false},
        {L"updater.download", true},
        {L"UPDATER.DOWNLOAD.ZIP", true},
        {L"updater.download.partial-0a1b", true},
        {L"updater.exe.old", true},
        {L"Updater.Exe.New", true},
        {L"updater.exe.old.1", false},
        {L"updater.exe", false},
        {L"client.ini", false},
        {L"Tallowmere.exe", false},
        {L"", false},
        // Only ASCII letters fold: a dotless capital I is another name.
        {L"updater.backup\x0130", true},
        {L"upd\x0130ter.backup", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.reserved) << " for "
                                        << std::string(c.name, c.name + wcslen(c.name)));
        EXPECT_EQ(IsReservedName(c.name), c.reserved);
    }
}

// Every name that the updater itself writes at the top of the program folder is reserved by
// construction: each name of the program folder's type that a release does not bring, and what
// the type makes of them (an archive's download, a kept part, the asides of the backup and the
// journal, a self-update's new and old copies of the default updater).
TEST(ReservedNamesTest, CoverEveryNameTheUpdaterWrites)
{
    const CProgramFolder folder(L"C:\\Games\\MyGame\\", std::string("C:\\Games\\MyGame\\"),
                                std::wstring(NameOf(OwnName::Updater)));
    const auto name = [](const std::string& path) {
        const std::string last = path.substr(path.rfind('\\') + 1);
        return std::wstring(last.begin(), last.end());
    };
    const auto wideName = [](const std::wstring& path) { return path.substr(path.rfind(L'\\') + 1); };
    std::vector<std::wstring> written;
    for (const OwnNameEntry& own : kOwnNames) {
        if (own.use == NameUse::Reserved || own.use == NameUse::ReservedPrefix)
            written.push_back(name(folder.Path(own.id)));
    }
    ASSERT_GE(written.size(), 10u);
    for (const char* extension : {".zip", ".7z", ".cab"})
        written.push_back(name(folder.DownloadPath(extension)));
    written.push_back(name(folder.PartialPath(std::string(64, 'a'))));
    for (const OwnName family : {OwnName::Backup, OwnName::Journal}) {
        for (int n = 1; n <= CProgramFolder::kMostAsides; ++n)
            written.push_back(wideName(CProgramFolder::Aside(folder.WidePath(family), n)));
    }
    written.push_back(wideName(folder.UpdaterNewPath()));
    written.push_back(wideName(folder.UpdaterOldPath()));
    for (const std::wstring& each : written)
        EXPECT_TRUE(IsReservedName(each)) << Utf8(each);
    // What a release brings its own copy of is the updater's own, never reserved.
    for (const OwnName brought : {OwnName::ClientIni, OwnName::Updater, OwnName::Curl,
                                  OwnName::SevenZip, OwnName::Manifest}) {
        EXPECT_FALSE(IsReservedName(NameOf(brought))) << CProgramFolder::NameForLog(brought);
        EXPECT_TRUE(IsOwnName(NameOf(brought))) << CProgramFolder::NameForLog(brought);
    }
}

// A release's top entry is taken for one of the updater's own when the system resolves it, in
// the program folder, to that entry under another spelling (its short name), or when it is a
// reserved name itself; the updater's own here are the reserved names, the installed manifest,
// and the running updater (renamed "Game Launcher.exe") with its ".new" and ".old". A short name
// of the player's file, a name of the release that nothing in the program folder answers to,
// and the running updater's own long name in another case (the release's new updater) are not.
TEST(ReservedNamesTest, EverySpellingThatReachesTheUpdatersOwn)
{
    struct Case {
        const char* entry;  // in the program folder
        bool folder;
        bool clash;         // whether the release's entry of its short name is taken for it
    };
    const Case cases[] = {
        {"updater.backup", true, true},
        {"updater.backup.journal", false, true},
        {"updater.exe.new", false, true},
        {"updater.download.zip", false, true},
        {"updater.manifest", false, true},
        {"Game Launcher.exe", false, true},
        {"Game Launcher.exe.old", false, true},
        {"Game Launcher.exe.new", false, true},
        {"the player's notes.txt", false, false},
        {"Game Launcher.exe.bak", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        CTestFolder folder;
        const std::string program = folder / "App";
        const std::string release = folder / "App\\Temp";
        MakeFolders(release);
        const std::string own = program + "\\" + c.entry;
        c.folder ? MakeFolders(own) : WriteTextFile(own, "");
        wchar_t shortPath[MAX_PATH] = L"";
        ASSERT_GT(::GetShortPathNameW(WidePath(own).c_str(), shortPath, MAX_PATH), 0u);
        std::wstring spelling(shortPath);
        spelling = spelling.substr(spelling.rfind(L'\\') + 1);
        ASSERT_NE(Utf8(spelling), c.entry) << "no short name";
        WriteTextFile(release + "\\" + Utf8(spelling), "the release's");
        const std::optional<OwnNameClash> clash =
            FindOwnNameClash(CProgramFolder(Wide(program + "\\"), program + "\\", L"Game Launcher.exe"));
        ASSERT_EQ(clash.has_value(), c.clash);
        if (!clash)
            continue;
        EXPECT_EQ(clash->entry, spelling);
        EXPECT_EQ(Utf8(clash->own), c.entry);
        EXPECT_EQ(DescribeClash(*clash), Utf8(spelling) + ", another spelling (a short name) of " +
                                             c.entry + ", which the updater keeps for itself");
    }

    CTestFolder folder;
    const std::string program = folder / "App";
    MakeFolders(folder / "App\\Temp");
    WriteTextFile(program + "\\Game Launcher.exe", "the running updater");
    WriteTextFile(program + "\\Temp\\GAME LAUNCHER.EXE", "the release's new updater");
    WriteTextFile(program + "\\Temp\\levels.pak", "nothing in the program folder has this name");
    const CProgramFolder running(Wide(program + "\\"), program + "\\", L"Game Launcher.exe");
    EXPECT_FALSE(FindOwnNameClash(running));
    WriteTextFile(program + "\\Temp\\Updater.Backup", "a reserved name as it is");
    const std::optional<OwnNameClash> reserved = FindOwnNameClash(running);
    ASSERT_TRUE(reserved.has_value());
    EXPECT_EQ(reserved->entry, L"Updater.Backup");
    EXPECT_EQ(DescribeClash(*reserved), "Updater.Backup, a name the updater keeps for itself");
}

}  // namespace
