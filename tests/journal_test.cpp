// The installation's journal as text, and the names the updater keeps for itself, as exact
// values: every name comes back from the journal as it went in, only lines written whole are
// read, and the list of reserved names covers every name the updater writes.
#include "fetch/fetch_text.h"
#include "install/install_transaction.h"
#include "install/journal_text.h"
#include "install/reserved_names.h"
#include "probation/failed_releases.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(JournalTextTest, RecordsOfAnyNameReadBackExactly)
{
    const std::vector<JournalRecord> records = {
        {JournalStep::Made, L"bin"},
        {JournalStep::Added, L"bin\\engine.dll"},
        {JournalStep::Kept, L"app.dat"},
        // Names that look like the journal's own lines or break a line.
        {JournalStep::Kept, L"done"},
        {JournalStep::Added, L"kept x"},
        {JournalStep::Added, L"a\nb\rc"},
        {JournalStep::Made, L"100% sure"},
        {JournalStep::Kept, L"%0041"},
        // Outside ASCII, and a lone surrogate that no conversion to UTF-8 would keep.
        {JournalStep::Kept, L"maps\\\x65E5\x672C.map"},
        {JournalStep::Added, std::wstring(L"odd\xD800") + L"name"},
        {JournalStep::Added, L"trailing blank "},
        {JournalStep::Removed, L"old\\plugin.dll"},
        {JournalStep::Emptied, L"old"},
    };
    const std::string text = JournalText(-3, 7, records);
    const std::optional<Journal> journal = ParseJournal(text);
    ASSERT_TRUE(journal.has_value()) << text;
    EXPECT_EQ(journal->from, -3);
    EXPECT_EQ(journal->to, 7);
    EXPECT_EQ(journal->records, records);
    EXPECT_FALSE(journal->done);
    EXPECT_EQ(journal->unreadableLines, 0u);

    const std::optional<Journal> done = ParseJournal(text + std::string(kJournalDoneLine));
    ASSERT_TRUE(done.has_value());
    EXPECT_TRUE(done->done);
    EXPECT_EQ(done->records, records);

    EXPECT_EQ(JournalLine({JournalStep::Kept, L"a%\nb"}), "kept a%0025%000Ab\n");
    EXPECT_EQ(JournalLine({JournalStep::Made, L"\x65E5"}), "made %65E5\n");
    EXPECT_EQ(text.substr(0, text.find("made")),
              "updater.exe installation journal, format 1\nfrom -3\nto 7\n");
}

TEST(JournalTextTest, ReadsOnlyWhatWasWrittenWhole)
{
    const std::string head = "updater.exe installation journal, format 1\nfrom 1\nto 2\n";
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
        {"no versions", "updater.exe installation journal, format 1\n", false},
        {"cut inside the target version", "updater.exe installation journal, format 1\nfrom 1\nto 2",
         false},
        {"another format", "updater.exe installation journal, format 2\nfrom 1\nto 2\n", false},
        {"a version with a sign", "updater.exe installation journal, format 1\nfrom +1\nto 2\n",
         false},
        {"a version past 32 bits", "updater.exe installation journal, format 1\nfrom 1\nto 2147483648\n",
         false},
        {"a version followed by a letter", "updater.exe installation journal, format 1\nfrom 1x\nto 2\n",
         false},
        {"a version followed by a blank", "updater.exe installation journal, format 1\nfrom 1\nto 2 \n",
         false},
        {"a version followed by a second one",
         "updater.exe installation journal, format 1\nfrom 1\nto 2 3\n", false},
        {"versions and no step", head, true},
        {"every step whole", head + "made a\nadded a\\b\nkept c\n", true, 3},
        {"the last step cut", head + "made a\nadded a\\b\nkept c", true, 2},
        {"done", head + "made a\ndone\n", true, 1, true},
        {"done cut", head + "made a\ndon", true, 1},
        {"done before a step", head + "done\nmade a\n", true, 1, false, 1},
        {"a step of no path", head + "kept \nmade a\n", true, 1, false, 1},
        {"an unknown step", head + "moved a\nmade a\n", true, 1, false, 1},
        {"a broken escape", head + "kept a%00G1\nmade a\n", true, 1, false, 1},
        {"a cut escape", head + "kept a%00\nmade a\n", true, 1, false, 1},
        {"a carriage return", head + "made a\r\nmade b\n", true, 1, false, 1},
        {"a byte outside ASCII", head + "made \xC3\xA9\nmade b\n", true, 1, false, 1},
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
}

// A done installation whose release failed to start is marked after "done": it is read as to
// be put back, not as done; "failed" anywhere else is no record.
TEST(JournalTextTest, AFailedStartIsMarkedAfterDone)
{
    const std::string head = "updater.exe installation journal, format 1\nfrom 1\nto 2\nmade a\n";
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

// Every name that the updater itself writes at the top of the program folder is in the list,
// so that no release can bring one of them.
TEST(ReservedNamesTest, CoverEveryNameTheUpdaterWrites)
{
    const std::string package = std::string(kPackageBaseName) + ".7z";
    const std::vector<std::string> written = {
        kBackupFolderName,         kJournalName,         std::string(kBackupFolderName) + ".copy",
        std::string(kBackupFolderName) + ".1", std::string(kJournalName) + ".9",
        kPackageBaseName,          package,              std::string(kPackageBaseName) + ".list",
        std::string(kPackageBaseName) + ".partial-" + std::string(64, 'a'),
        "updater.exe.old",         "updater.exe.new",    "server.ini",     kFailedReleasesName,
        "updater.log",             "Temp",
    };
    for (const std::string& name : written)
        EXPECT_TRUE(IsReservedName(std::wstring(name.begin(), name.end()))) << name;
}

}  // namespace
