// The texts of an update pass (URL checks, package names, the tools' command lines) and the
// matching of image file names, all as exact values.
#include "app/update_progress.h"
#include "app/update_text.h"
#include "fetch/transfer_watch.h"
#include "log/run_log.h"
#include "platform/file_name.h"
#include "probation/failed_releases.h"
#include "probation/probation_verdict.h"
#include "process/exit_status.h"
#include "process/name_match.h"
#include "rollout/rollout.h"
#include "settings/check_settings.h"
#include "settings/run_settings.h"
#include "support/files.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Each row goes to IsUrlRefused on its own, so a row proves a rule only if no earlier check
// already decides it: the lone double quote, for instance, is refused for its lack of a scheme,
// while a"b.zip behind a good scheme reaches the check of the single bytes.
TEST(UrlCheckTest, RefusesOtherSchemesAndWhatCouldBreakOrExtendTheQuotedArgument)
{
    struct Case {
        std::string url;
        bool refused;
    };
    // The row with the NUL gives its length, 26, because a string built from the bare literal
    // would stop after the 20 characters up to "a", and that shorter URL would be accepted. High
    // bytes are refused at the end of a URL but pass in the middle, which the rows with \x80 to
    // \xFF and with \x81 and \xFE show together.
    const Case cases[] = {
        {"", false},
        {"http://example.com/server.ini", false},
        {"https://example.com/server.ini", false},
        {"HTTP://example.com/server.ini", false},
        {"HttpS://example.com/server.ini", false},
        {"http://example.com/get.php?file=pkg.zip&v=2#top", false},
        {"http://example.com/a-b/-pkg.zip", false},
        {"http://example.com/\x80\xC4\xE4\xFF.zip", false},
        {"http://example.com/!~.zip", false},  // 0x21 and 0x7E border the refused bytes
        // Any other scheme, or none: local files, shares (with the user's credentials), other
        // protocols.
        {"file:///Z:/srv/server.ini", true},
        {"FILE://server/share/server.ini", true},
        {"file:server.ini", true},
        {"ftp://example.com/server.ini", true},
        {"ftps://example.com/server.ini", true},
        {"httpx://example.com/server.ini", true},
        {"http:/example.com/server.ini", true},
        {"http:example.com", true},
        {"https:\\\\server\\share\\pkg.zip", true},
        {"//example.com/server.ini", true},
        {"example.com/server.ini", true},
        {"\\\\server\\share\\server.ini", true},
        {"C:\\srv\\server.ini", true},
        {"http", true},
        {"-o", true},
        {"-", true},
        {"--config=C:\\evil.txt", true},
        // What could break or extend the quoted argument.
        {"http://example.com/a b.zip", true},
        {" http://example.com/pkg.zip", true},
        {"http://example.com/pkg.zip ", true},
        {"http://example.com/a\"b.zip", true},
        {"\"", true},
        {"http://example.com/a\tb.zip", true},
        {"http://example.com/pkg.zip\r\n", true},
        {"http://example.com/\x01.zip", true},
        {"http://example.com/\x1F.zip", true},
        {"http://example.com/\x7F.zip", true},
        {std::string("http://example.com/a\0b.zip", 26), true},
        {"http://example.com/pkg\\", true},
        {"http://example.com/pkg\x81", true},
        {"http://example.com/pkg\xFE", true},
    };
    for (const Case& c : cases) {
        // The brackets make a leading or trailing blank visible in a failure message, where such a
        // blank is the whole point of the row.
        SCOPED_TRACE("url: [" + c.url + "]");
        EXPECT_EQ(IsUrlRefused(c.url), c.refused);
    }
}

// The package is always kept under the updater's own name: the URL gives only one of the
// archive extensions, so no URL can name, overwrite or delete a file of the program folder.
TEST(PackageNameTest, IsTheUpdatersOwnNameWithTheUrlsArchiveExtension)
{
    // Despite its name, the second field holds just the extension that ArchiveExtensionOfUrl
    // returns, with its dot, and not a whole file name.
    struct Case {
        std::string url;
        std::string name;
    };
    // ".zip" is also the answer when nothing in the table fits, so a .zip row alone cannot tell a
    // match from the fallback. The .7z rows can: "pkg.7z" gives ".7z", but "pkg.7z?token=7" gives
    // ".zip", since the query is part of the end that is looked at. Of a double extension the last
    // part counts, so "r.tar.gz" gives ".gz".
    const Case cases[] = {
        // The extension of an archive name, in the table's spelling.
        {"http://example.com/files/release-6.zip", ".zip"},
        {"http://example.com/a/b/c/deep.7z", ".7z"},
        {"http://example.com/Release.ZIP", ".zip"},
        {"http://example.com/r.tar", ".tar"},
        {"http://example.com/r.tar.gz", ".gz"},
        {"http://example.com/r.tgz", ".tgz"},
        {"http://example.com/r.tar.bz2", ".bz2"},
        {"http://example.com/r.tbz2", ".tbz2"},
        {"http://example.com/r.tbz", ".tbz"},
        {"http://example.com/r.TXZ", ".txz"},
        {"http://example.com/r.xz", ".xz"},
        {"http://example.com/r.lzma", ".lzma"},
        {"http://example.com/r.cab", ".cab"},
        {"/pkg.7z", ".7z"},
        {"update.7z", ".7z"},
        // Names of the program folder's files: never taken.
        {"http://example.com/music.zip", ".zip"},
        {"http://example.com/updater.download.zip", ".zip"},
        {"http://example.com/client.ini.7z", ".7z"},
        {"http://example.com/Tallowmere.exe", ".zip"},
        {"http://example.com/updater.exe", ".zip"},
        {"http://example.com/bcrypt.dll", ".zip"},
        {"http://example.com/server.ini", ".zip"},
        {"http://example.com/Temp", ".zip"},
        {"http://example.com/NUL.zip", ".zip"},
        {"http://example.com/..\\..\\evil.cab", ".cab"},
        // No extension of the table at the end.
        {"", ".zip"},
        {"http://example.com/", ".zip"},
        {"http://example.com/..", ".zip"},
        {"http://example.com/.zip", ".zip"},
        {"http://example.com/zip", ".zip"},
        {"http://example.com/pkg.zip?token=7", ".zip"},
        {"http://example.com/pkg.7z?token=7", ".zip"},
        {"http://example.com/pkg.7z.exe", ".zip"},
        {"http://example.com/pkg.zip.", ".zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("url: [" + c.url + "]");
        EXPECT_EQ(ArchiveExtensionOfUrl(c.url), c.name);
    }
}

// The whole command line is compared as one text, so a change in the order, the blanks or the
// quoting of the options fails here even if curl would read it the same way.
TEST(CommandLineTest, DownloadQuotesToolOutputAndUrlAndBoundsTheTransfer)
{
    // The text starts with a blank because it is put straight behind the quoted program name. curl
    // honours -q only as its first argument, where it keeps a user's curlrc out of the run.
    // --proto-redir holds redirects to the same two schemes as --proto, and --fail turns an HTTP
    // error into an exit code instead of a saved error page.
    const std::string options =
        " -q --globoff --proto =http,https --proto-redir =http,https --location --max-redirs 5"
        " --connect-timeout 20 --speed-limit 1 --speed-time 30 --fail";
    // A maxBytes of 0 means no limit and leaves --max-filesize out altogether. continueFile has a
    // default, so the rows that start a file afresh can omit it, and the last row alone sets it to
    // get "-C -".
    struct Case {
        std::string outputPath;
        std::string url;
        std::uint64_t maxBytes;
        int installedVersion;
        std::string commandLine;
        bool continueFile = false;
    };
    // The limit 309237645312 does not fit in 32 bits, so it shows that the figure is carried and
    // printed in full. The lowest int is written as -2147483647 - 1 because 2147483648 by itself
    // is no int literal. The paths with blanks and parentheses must stay one argument each, which
    // the quotes see to.
    const Case cases[] = {
        {"C:\\Games\\Quenbrook\\server.ini", "http://example.com/server.ini", 1048576, 5,
         "\"curl.exe\"" + options +
             " --max-filesize 1048576 --user-agent \"updater/1 (version 5)\""
             " -o \"C:\\Games\\Quenbrook\\server.ini\" \"http://example.com/server.ini\""},
        {"C:\\Program Files (x86)\\My Game\\update 7.zip",
         "https://example.com/get.php?id=7&v=2", 0, 0,
         "\"curl.exe\"" + options +
             " --user-agent \"updater/1 (version 0)\""
             " -o \"C:\\Program Files (x86)\\My Game\\update 7.zip\" "
             "\"https://example.com/get.php?id=7&v=2\""},
        {"C:\\Games\\pkg.zip", "https://example.com/pkg.zip", 309237645312, -2147483647 - 1,
         "\"curl.exe\"" + options +
             " --max-filesize 309237645312 --user-agent \"updater/1 (version -2147483648)\""
             " -o \"C:\\Games\\pkg.zip\" \"https://example.com/pkg.zip\""},
        // A missing [air] url still runs the tool, with an empty quoted address.
        {"C:\\Games\\Quenbrook\\server.ini", "", 1048576, 2147483647,
         "\"curl.exe\"" + options +
             " --max-filesize 1048576 --user-agent \"updater/1 (version 2147483647)\""
             " -o \"C:\\Games\\Quenbrook\\server.ini\" \"\""},
        // A kept part continued: the tool asks for the bytes after those the file holds.
        {"C:\\Games\\updater.download.partial-ab", "https://example.com/pkg.zip", 4096, 3,
         "\"curl.exe\"" + options +
             " --max-filesize 4096 -C - --user-agent \"updater/1 (version 3)\""
             " -o \"C:\\Games\\updater.download.partial-ab\" \"https://example.com/pkg.zip\"",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("output: [" + c.outputPath + "] url: [" + c.url + "]");
        EXPECT_EQ(DownloadCommandLine(c.outputPath, c.url, c.maxBytes, c.installedVersion,
                                      c.continueFile),
                  c.commandLine);
    }
    // The same text stands inside the command lines above; here it is checked by itself, so a
    // failure tells whether the agent's text or its place in the line has changed.
    EXPECT_EQ(UserAgent(5), "updater/1 (version 5)");
}

// 7-Zip takes the folder joined to its -o switch, so no blank may come between -o and the opening
// quote. -y answers its questions with yes, without which an existing file could leave the tool
// waiting for a reply.
TEST(CommandLineTest, ExtractIntoTempBelowTheProgramFolder)
{
    struct Case {
        std::string extractFolder;
        std::string packagePath;
        std::string commandLine;
    };
    // The last row uses bare relative names: they are quoted just like full paths, and nothing is
    // put in front of them.
    const Case cases[] = {
        {"C:\\Games\\Quenbrook\\Temp", "C:\\Games\\Quenbrook\\update-7.zip",
         "7za.exe x -o\"C:\\Games\\Quenbrook\\Temp\" -y \"C:\\Games\\Quenbrook\\update-7.zip\""},
        {"C:\\Program Files (x86)\\My Game\\Temp", "C:\\Program Files (x86)\\My Game\\test.zip",
         "7za.exe x -o\"C:\\Program Files (x86)\\My Game\\Temp\" -y "
         "\"C:\\Program Files (x86)\\My Game\\test.zip\""},
        {"Temp", "test.zip", "7za.exe x -o\"Temp\" -y \"test.zip\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("folder: [" + c.extractFolder + "] package: [" + c.packagePath + "]");
        EXPECT_EQ(ExtractCommandLine(c.extractFolder, c.packagePath), c.commandLine);
    }
}

// The expected part is what follows the last backslash, so a name that ends in one gives an empty
// text, and a name without one comes back whole.
TEST(NameMatchTest, LastComponentFollowsTheLastBackslash)
{
    struct Case {
        std::string name;
        std::string last;
    };
    // In the last row the literal is split in two after \x5C because a hex escape takes as many
    // hex digits as follow: joined to "a.exe", the "a" would become part of the escape.
    const Case cases[] = {
        {"Quenbrook.exe", "Quenbrook.exe"},
        {"C:\\Games\\Quenbrook.exe", "Quenbrook.exe"},
        {"\\\\server\\share\\bin\\Quenbrook.exe", "Quenbrook.exe"},
        {"C:\\Games\\\\Quenbrook.exe", "Quenbrook.exe"},
        {"\\Quenbrook.exe", "Quenbrook.exe"},
        {"C:\\Games\\", ""},
        {"\\", ""},
        {"", ""},
        {"C:/Games/Quenbrook.exe", "C:/Games/Quenbrook.exe"},  // only the backslash separates
        {"C:Quenbrook.exe", "C:Quenbrook.exe"},
        // Byte-wise from the end: the trail byte 0x5C of a double-byte character separates too.
        {"C:\\\x83\x5C" "a.exe", "a.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name: [" + c.name + "]");
        EXPECT_EQ(LastNameComponent(c.name), c.last);
    }
}

TEST(NameMatchTest, FoldsOnlyAsciiCapitals)
{
    struct Case {
        std::string first;
        std::string second;
        bool match;
    };
    // The rows with '@' and '[' guard the edges of the range A to Z. Each differs from its partner
    // by 0x20, just as a capital does from its small letter (0x40 and 0x60, 0x5B and 0x7B), so a
    // fold that sets that bit without checking the range would match them. 0xC4 and 0xE4 are the
    // same distance apart and must stay different too.
    const Case cases[] = {
        {"Quenbrook.exe", "Quenbrook.exe", true},
        {"Quenbrook.exe", "quenbrook.exe", true},
        {"QUENBROOK.EXE", "quenbrook.exe", true},
        {"quenbrook.exe", "QuEnBrOoK.eXe", true},
        {"AZ", "az", true},
        {"", "", true},
        {"Quenbrook.exe", "Quenbrook.ex", false},
        {"Quenbrook.ex", "Quenbrook.exe", false},
        {"Quenbrook.exe", "Quenbrook.exe ", false},
        {"", "a", false},
        {"a", "", false},
        {"Quenbrook.exe", "Quenbrook_exe", false},
        // Neighbours of the capitals are not letters: '@' / '`' and '[' / '{'.
        {"@", "`", false},
        {"[", "{", false},
        // Letters beyond ASCII are compared as they are.
        {"\xC4pfel.exe", "\xE4pfel.exe", false},
        {"\xC0", "\xE0", false},
        {"\xC4PFEL.EXE", "\xC4pfel.exe", true},
        {"\xFF", "\xFF", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("[" + c.first + "] vs [" + c.second + "]");
        EXPECT_EQ(ImageNamesMatch(c.first, c.second), c.match);
        // The swapped call makes sure that both sides are folded and that a shorter name fails on
        // either side; folding one argument alone would pass some rows in one order.
        EXPECT_EQ(ImageNamesMatch(c.second, c.first), c.match);
    }
}

}  // namespace

// What must not reach the log is cut, and the rest stays readable: scheme, host, port and path are
// shown as they were given.
TEST(RunLogTextTest, UrlsLoseQueriesFragmentsAndPasswords)
{
    struct Case {
        std::string url;
        std::string shown;
    };
    const Case cases[] = {
        {"http://example.com/server.ini", "http://example.com/server.ini"},
        {"https://example.com/r/pkg.zip?token=abc&x=1", "https://example.com/r/pkg.zip"},
        {"https://example.com/r/pkg.zip#frag", "https://example.com/r/pkg.zip"},
        {"https://example.com?x=/y", "https://example.com"},
        {"https://user:pw@example.com/pkg.zip", "https://example.com/pkg.zip"},
        {"https://user@example.com:8443/pkg.zip", "https://example.com:8443/pkg.zip"},
        {"https://a@b:pw@example.com/pkg.zip", "https://example.com/pkg.zip"},
        {"https://example.com/a@b/pkg.zip", "https://example.com/a@b/pkg.zip"},
        {"https://user:pw@example.com", "https://example.com"},
        {"https://example.com/?u=user:pw@x", "https://example.com/"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(UrlForLog(c.url), c.shown);
    }
}

TEST(RunLogTextTest, ALineOfPartsIsTheirJoinedText)
{
    // No parts at all give an empty text, and an empty part adds nothing, not even a separator:
    // the parts are joined exactly as they stand.
    EXPECT_EQ(JoinedText({}), "");
    EXPECT_EQ(JoinedText({"package", ": ", std::string("pkg.zip"), "", " as name"}),
              "package: pkg.zip as name");

    // The folder is declared before the logs, so it is destroyed after them, when the log object
    // that opened a file in it is already gone.
    CTestFolder folder;
    // This log is written to without having been opened, which must do no harm. Its text must not
    // turn up in the file read below, where exactly three lines are expected.
    CRunLog off;
    off.Write({"never ", "written"});
    CRunLog log;
    log.Open(folder / "updater.log");
    log.Write({"extract: ", std::string("into Temp"), "", ": exit code 0"});
    log.Write("one text");
    // An empty list still makes a line, with the time and no text; it is the empty third entry of
    // the expected lines.
    log.Write({});
    // The file is read while the log is still in scope, so each line has to be in the file once
    // Write returns, not first when the log is destroyed.
    const std::string lines = ReadTextFile(folder / "updater.log");
    // Each line: the local time ("YYYY-MM-DD hh:mm:ss.mmm"), a space, its text, CR LF.
    const std::string time = "2000-01-01 00:00:00.000 ";
    // Just the length of the sample time above is used, 24 characters; its digits are not
    // compared, as the real time differs with each run.
    const std::string expected[] = {"extract: into Temp: exit code 0", "one text", ""};
    // Start is the offset of the current line in the file. The first text has 31 characters, so
    // its line ends at 24 + 31 = 55, and the next one starts at 57, behind the CR LF.
    std::size_t start = 0;
    for (const std::string& text : expected) {
        SCOPED_TRACE(text);
        const std::size_t end = lines.find("\r\n", start);
        // This has to stop the test: with no line end found, the length computed in the next check
        // would mean nothing and start would move to a senseless place.
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(lines.substr(start + time.size(), end - start - time.size()), text);
        start = end + 2;
    }
    // The end of the third line must be the end of the file, so a fourth line or a stray byte
    // after it is noticed.
    EXPECT_EQ(start, lines.size());
}

// The cut must leave whole lines, so everything up to the first line feed at or after the middle
// is dropped, even when a line happens to begin right there.
TEST(RunLogTextTest, NewerHalfStartsAtALine)
{
    // The text has 20 bytes and its middle, offset 10, is the first "c". The next line feed is at
    // 14, so the result starts at 15 with "dddd" and the whole line "cccc" goes as well.
    EXPECT_EQ(NewerHalf("aaaa\nbbbb\ncccc\ndddd\n"), "dddd\n");
    EXPECT_EQ(NewerHalf("a\nb\nc\nd\ne\nf\n"), "e\nf\n");
    // With no line feed after the middle there is no place where a line starts, so nothing is kept
    // rather than a broken piece.
    EXPECT_EQ(NewerHalf("one line with no end"), "");
    EXPECT_EQ(NewerHalf(""), "");
    EXPECT_EQ(ExitCodeForLog(std::optional<uint32_t>(22)), "exit code 22");
    // The meanings the tools document, next to the figure; none for 0 or an undocumented code.
    struct Case {
        std::optional<uint32_t> exitCode;
        ExitMeaning meaning;
        const char* shown;
    };
    // The code is looked up as a whole number: 256 + 22 shows as plain 278, and not as the "HTTP
    // error" that its low byte, 22, would give. A code without a known meaning, such as 20 or 100,
    // is shown as the bare figure, and a missing one as "end not seen", whichever tool it belongs
    // to.
    const Case cases[] = {
        {0, &CurlExitMeaning, "exit code 0"},
        {1, &CurlExitMeaning, "exit code 1 (unsupported protocol)"},
        {99, &CurlExitMeaning, "exit code 99 (unrecoverable poll error)"},
        {256 + 22, &CurlExitMeaning, "exit code 278"},
        {22, &CurlExitMeaning, "exit code 22 (HTTP error)"},
        {28, &CurlExitMeaning, "exit code 28 (time limit)"},
        {7, &CurlExitMeaning, "exit code 7 (no connection)"},
        {33, &CurlExitMeaning, "exit code 33 (range refused)"},
        {6, &CurlExitMeaning, "exit code 6 (host name not resolved)"},
        {18, &CurlExitMeaning, "exit code 18 (partial file: the transfer ended early)"},
        {23, &CurlExitMeaning, "exit code 23 (write error)"},
        {35, &CurlExitMeaning, "exit code 35 (TLS handshake failed)"},
        {47, &CurlExitMeaning, "exit code 47 (too many redirects)"},
        {56, &CurlExitMeaning, "exit code 56 (receive failed)"},
        {60, &CurlExitMeaning, "exit code 60 (the server's certificate is not trusted)"},
        {63, &CurlExitMeaning, "exit code 63 (past the size limit)"},
        {20, &CurlExitMeaning, "exit code 20"},
        {100, &CurlExitMeaning, "exit code 100"},
        {3597, &CurlExitMeaning, "exit code 3597"},
        {2, &SevenZipExitMeaning, "exit code 2 (fatal error)"},
        {1, &SevenZipExitMeaning, "exit code 1 (warning)"},
        {0, &SevenZipExitMeaning, "exit code 0"},
        {std::nullopt, &CurlExitMeaning, "end not seen"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExitCodeForLog(c.exitCode, c.meaning), c.shown);
    EXPECT_EQ(ExitCodeForLog(std::nullopt), "end not seen");
}

// The updater's own bounds of a download, fed as the watch sees a transfer: a sample of the
// file's size every 100 ms, from a function of the time.
TEST(TransferWatchTest, EndsATransferThatPassesItsSizeItsTimeOrTheRateFloor)
{
    // As a constexpr constant it can be used in the lambdas below without a capture. That matters
    // because a lambda with a capture would not convert to the plain function pointer bytesAt.
    constexpr uint64_t kFloor = kRateFloorBytesPerSecond;
    struct Case {
        const char* name;
        // Given by position: the size limit in bytes, the time limit in milliseconds, whether the
        // rate floor applies, and the slow time left to the run in milliseconds. A 0 in the first
        // two sets no limit, and a row that leaves the fourth out has no slow-time budget, as the
        // trickle that runs for 300 s without the floor shows.
        TransferLimits limits;
        uint64_t (*bytesAt)(uint64_t ms);
        uint64_t untilMs;  // the last sample
        TransferVerdict verdict;  // the first verdict that is not KeepGoing, or KeepGoing
        uint64_t atMs;            // when it came (untilMs for KeepGoing)
        uint64_t startBytes = 0;  // what the file held at the start (a continued download)
    };
    // The size limit is inclusive: 1000 bytes pass and 1001 do not. The time limit is not: at
    // 59900 ms the transfer goes on, and the sample at 60000 ends it. The row without a size limit
    // reaches 5000 << 20 bytes, about 5.2 billion, which needs more than 32 bits. Where the floor
    // and the budget both run out at 60000, as in the last row, the floor's verdict is the one
    // given.
    const Case cases[] = {
        {"exactly the size limit", {1000, 0, false}, [](uint64_t) -> uint64_t { return 1000; },
         5000, TransferVerdict::KeepGoing, 5000},
        {"a byte past the size limit", {1000, 0, false},
         [](uint64_t ms) -> uint64_t { return ms >= 2000 ? 1001 : 10; }, 5000,
         TransferVerdict::TooLarge, 2000},
        {"no size limit", {0, 0, false}, [](uint64_t ms) -> uint64_t { return ms << 20; }, 5000,
         TransferVerdict::KeepGoing, 5000},
        {"whole within the time", {0, 60000, false}, [](uint64_t) -> uint64_t { return 0; },
         59900, TransferVerdict::KeepGoing, 59900},
        {"not whole within the time", {0, 60000, false}, [](uint64_t) -> uint64_t { return 0; },
         70000, TransferVerdict::TooLong, 60000},
        {"a trickle of 2 bytes a second, without the floor", {0, 0, false},
         [](uint64_t ms) -> uint64_t { return 2 * ms / 1000; }, 300000,
         TransferVerdict::KeepGoing, 300000},
        {"a trickle of 2 bytes a second", {0, 0, true},
         [](uint64_t ms) -> uint64_t { return 2 * ms / 1000; }, 300000, TransferVerdict::TooSlow,
         60000},
        {"just above the floor for minutes", {0, 0, true},
         [](uint64_t ms) -> uint64_t { return (kFloor + 8) * ms / 1000; }, 600000,
         TransferVerdict::KeepGoing, 600000},
        {"just below the floor", {0, 0, true},
         [](uint64_t ms) -> uint64_t { return (kFloor - 8) * ms / 1000; }, 600000,
         TransferVerdict::TooSlow, 60000},
        {"nothing for the first 59 s, then fast", {0, 0, true},
         [](uint64_t ms) -> uint64_t { return ms < 59000 ? 0 : (ms - 59000) << 10; }, 300000,
         TransferVerdict::KeepGoing, 300000},
        {"fast for a minute, then a trickle: judged over the last minute", {0, 0, true},
         [](uint64_t ms) -> uint64_t { return ms < 60000 ? ms << 10 : (60000 << 10) + ms / 1000; },
         300000, TransferVerdict::TooSlow, 119800},
        // A continued download: the bytes kept from before are not received in this one.
        {"continued from 10 MB, then a trickle", {0, 0, true},
         [](uint64_t ms) -> uint64_t { return (10u << 20) + 2 * ms / 1000; }, 300000,
         TransferVerdict::TooSlow, 60000, 10u << 20},
        {"continued from 10 MB, just above the floor", {0, 0, true},
         [](uint64_t ms) -> uint64_t { return (10u << 20) + (kFloor + 8) * ms / 1000; }, 300000,
         TransferVerdict::KeepGoing, 300000, 10u << 20},
        // What is left of the run's time for slow downloads: a transfer that is slow for that
        // long ends, however it is slow, and whether or not it received a few bytes first.
        {"a trickle, with 30 s of the budget left", {0, 0, false, 30000},
         [](uint64_t ms) -> uint64_t { return 2 * ms / 1000; }, 300000,
         TransferVerdict::OutOfTime, 30000},
        {"a byte, then nothing, with 30 s left", {0, 0, false, 30000},
         [](uint64_t ms) -> uint64_t { return ms >= 100 ? 1 : 0; }, 300000,
         TransferVerdict::OutOfTime, 30000},
        {"fast for 100 s, then stalled, with 30 s left", {0, 0, false, 30000},
         [](uint64_t ms) -> uint64_t { return std::min<uint64_t>(ms, 100000) << 10; }, 300000,
         TransferVerdict::OutOfTime, 130000},
        {"just above the floor, with 30 s left", {0, 0, false, 30000},
         [](uint64_t ms) -> uint64_t { return (kFloor + 8) * ms / 1000; }, 300000,
         TransferVerdict::KeepGoing, 300000},
        {"a trickle, the floor and a minute left: the floor says it", {0, 0, true, 60000},
         [](uint64_t ms) -> uint64_t { return 2 * ms / 1000; }, 300000, TransferVerdict::TooSlow,
         60000},
    };
    // The rate floor first speaks at 60000 ms, when a full minute can be judged. In the row that
    // turns to a trickle after a fast minute, the last minute seen at 119800 still holds 200 ms of
    // fast transfer, 204800 bytes, plus 119 of the trickle. A sample earlier it held 307319, which
    // was still enough, so the verdict comes at 119800 and not at 60000 or 120000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A watch remembers the earlier samples, so each row needs one of its own. The start bytes
        // let it count what this transfer received: 10 MB kept from before would otherwise make
        // the first minute of a trickle look fast.
        CTransferWatch watch(c.limits, c.startBytes);
        TransferVerdict verdict = TransferVerdict::KeepGoing;
        uint64_t at = 0;
        // The first sample is at 100 ms, and untilMs itself is still sampled. The loop stops at
        // the first verdict other than KeepGoing, so both what is decided and when are checked.
        for (at = 100; at <= c.untilMs; at += 100) {
            verdict = watch.Check(at, c.bytesAt(at));
            if (verdict != TransferVerdict::KeepGoing)
                break;
        }
        EXPECT_EQ(verdict, c.verdict);
        // When no verdict ends the loop, at has already moved one step past the last sample, for
        // example to 5100 with untilMs at 5000; the smaller of the two brings it back to the time
        // the row gives.
        EXPECT_EQ(std::min(at, c.untilMs), c.atMs);
    }
}

// The slow time that a failed download costs the run, and the volume's room: a download that
// would leave less free than it must is ended.
TEST(TransferWatchTest, CountsTheSlowTimeAndEndsAtTheRoomKept)
{
    // One byte a second arrives for 20 s, too little to count as a transfer that moves, so the
    // whole 20000 ms are slow time even though the file keeps growing.
    CTransferWatch trickle(PackageTransferLimits(0));
    // The largest possible free space is passed so that the check of the volume's room cannot end
    // the transfer and the slow time alone is measured.
    for (uint64_t at = 100; at <= 20000; at += 100)
        trickle.Check(at, at / 1000, UINT64_MAX);
    EXPECT_EQ(trickle.SlowMilliseconds(20000), 20000u);

    CTransferWatch stalled(PackageTransferLimits(0));
    // For 5 s the file grows by 1024 bytes each millisecond, then it stands still. The fast part
    // is not charged, so 20000 - 5000 = 15000 ms remain as slow time.
    for (uint64_t at = 100; at <= 20000; at += 100)
        stalled.Check(at, std::min<uint64_t>(at, 5000) << 10, UINT64_MAX);
    EXPECT_EQ(stalled.SlowMilliseconds(20000), 15000u);

    const TransferLimits limits = PackageTransferLimits(0);
    // The rows below use these two constants, so this line ties them to the field that the watch
    // compares with the free space.
    EXPECT_EQ(limits.minFreeBytes, kRoomMarginBytes + kRoomSlackBytes);
    CTransferWatch room(limits);
    // Free space equal to the minimum is still enough; one byte less ends the transfer with
    // NoRoom. Both calls go to the same watch, so their times must rise.
    EXPECT_EQ(room.Check(100, 1000, kRoomMarginBytes + kRoomSlackBytes), TransferVerdict::KeepGoing);
    EXPECT_EQ(room.Check(200, 2000, kRoomMarginBytes + kRoomSlackBytes - 1),
              TransferVerdict::NoRoom);
    // server.ini is bounded by its own size: no room is asked of its volume.
    CTransferWatch settings(SettingsTransferLimits());
    // A volume with no free byte would end a package's download at once, but the limits for the
    // settings file leave that check off.
    EXPECT_EQ(settings.Check(100, 1000, 0), TransferVerdict::KeepGoing);
}

// What 7za.exe l -slt prints (as 7-Zip 21.07 does, CR LF lines), summed to the bytes the
// entries unpack to; a listing that cannot be read whole gives nothing, and nothing is then
// extracted.
TEST(ListingTest, UnpackedBytesAreTheSumOfTheEntriesSizes)
{
    // The head has lines that look like an entry's: a Path, and a Physical Size of 375 that
    // belongs to the archive itself. Entries start after the row of ten dashes, so what stands
    // before it must not enter the sum.
    const std::string head = "\r\n7-Zip (a) 21.07 (x64)\r\n\r\nListing archive: Z:\\p.zip\r\n\r\n"
                             "--\r\nPath = Z:\\p.zip\r\nType = zip\r\nPhysical Size = 375\r\n\r\n"
                             "----------\r\n";
    // Each entry also has a Packed Size of 6. Taking it for a Size would add 6 for each entry to
    // the sum, so the key must be matched as a whole and not by its ending.
    auto entry = [](const std::string& path, const std::string& size) {
        return "Path = " + path + "\r\nFolder = -\r\nSize = " + size +
               "\r\nPacked Size = 6\r\nAttributes =  -rw-r--r--\r\n\r\n";
    };
    struct Case {
        const char* name;
        std::string listing;
        std::optional<uint64_t> bytes;
    };
    // No entries and no entries' block differ: the first is a readable listing that sums to 0, the
    // second gives no value. In the row of two large sizes, 9999999999999999999 fits in 64 bits by
    // itself, but twice that is past the largest value, 18446744073709551615, so the addition has
    // to be checked as well as the reading of each number.
    const Case cases[] = {
        {"files and a folder", head + entry("a", "0") + entry("a\\x.txt", "6") + entry("y.txt", "3000000000"), 3000000006u},
        {"LF lines", "--\nPath = p.zip\nPhysical Size = 9\n\n----------\nPath = x\nSize = 12\n", 12u},
        {"an archive with no entry (a delta of a release that changed nothing)", head, 0u},
        {"no entries' block", "Path = Z:\\p.zip\r\nSize = 5\r\n", std::nullopt},
        {"a size that is not a number", head + entry("x", "12a"), std::nullopt},
        {"an unknown size", head + entry("x", ""), std::nullopt},
        {"a size past 64 bits", head + entry("x", "99999999999999999999"), std::nullopt},
        {"sizes whose sum passes 64 bits", head + entry("x", "9999999999999999999") + entry("y", "9999999999999999999"), std::nullopt},
        {"the archive's own size is not an entry's", head + entry("x", "7"), 7u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing optionals tells a sum of 0 from no value, which a plain number could not do.
        EXPECT_EQ(UnpackedBytesFromListing(c.listing), c.bytes);
    }
    EXPECT_EQ(ListCommandLine("C:\\Games\\updater.download.zip"),
              "7za.exe l -slt \"C:\\Games\\updater.download.zip\"");
}

// The progress window's line: megabytes with one decimal, rounded down, of the signed length
// when it is known; files of the files in Temp; the steps without a figure.
TEST(ProgressTextTest, TheStepInWordsWithItsFigures)
{
    // The unit of done and total depends on the step: bytes for Downloading, files for Installing.
    // The steps that show no figure get 0 for both.
    struct Case {
        ProgressStep step;
        uint64_t done;
        uint64_t total;
        const char* caption;
        const char* text;
    };
    // A megabyte is 1048576 bytes here: 12900000 bytes are 12.30 MB and show as 12.3, and
    // 310000000 are 295.64 and show as 295.6. The pair 104857 and 104858 lies on either side of a
    // tenth of a megabyte, so rounding down gives 0.0 and 0.1, where rounding to the nearest would
    // give 0.1 twice. A total of 0 stands for an unknown one and drops the "of".
    const Case cases[] = {
        {ProgressStep::Downloading, 0, 0, "downloading", "Downloading 0.0 MB"},
        {ProgressStep::Downloading, 12'900'000, 310'000'000, "downloading",
         "Downloading 12.3 of 295.6 MB"},
        {ProgressStep::Downloading, 104'857, 104'858, "downloading", "Downloading 0.0 of 0.1 MB"},
        {ProgressStep::Checking, 0, 0, "checking", "Checking the download"},
        {ProgressStep::Unpacking, 0, 0, "unpacking", "Unpacking"},
        {ProgressStep::Waiting, 0, 0, "waiting", "Waiting for MyLauncher.exe to end"},
        {ProgressStep::Installing, 120, 4000, "installing", "Installing 120 of 4000 files"},
        {ProgressStep::Installing, 0, 0, "installing", "Installing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The word is compared as a C string: EXPECT_EQ on two char pointers would compare
        // addresses and not their text.
        EXPECT_STREQ(ProgressStepWord(c.step), c.caption);
        EXPECT_EQ(ProgressText(c.step, c.done, c.total, "MyLauncher.exe"), c.text);
    }
}

namespace {

// The ANSI spelling of the tests: ASCII only, so that a name outside it is seen refused.
std::optional<std::string> AsciiSpelling(const std::wstring& text)
{
    std::string spelled;
    for (wchar_t c : text) {
        // One character above 0x7F gives no spelling for the whole text, and not a shortened one.
        // After this check the cast to char below loses nothing.
        if (c > 0x7F)
            return std::nullopt;
        spelled += static_cast<char>(c);
    }
    return spelled;
}

// app= and wait= may never name the updater: its own names, in any ASCII case, are refused
// values with the default standing; a default that is one of them names nothing at all.
TEST(RunSettingsTest, TheUpdatersOwnNamesAreRefused)
{
    // The updater can be reached by its long name and by the short 8.3 name that Windows may keep
    // for the same file, so both are handed over as its own.
    const std::wstring own[] = {L"Game Updater.exe", L"GAMEUP~1.EXE"};
    struct Case {
        RunValues values;
        std::wstring application;
        std::string waitFor;
        size_t refused;
    };
    RunValues app;
    app.app = L"game updater.EXE";
    RunValues shortApp;
    shortApp.app = L"gameup~1.exe";
    RunValues wait;
    wait.wait = L"Game Updater.exe";
    RunValues other;
    other.app = L"Game.exe";
    // The name only begins like the updater's own. It is taken, since whole names are compared and
    // not their beginnings.
    other.wait = L"Game Updater.exe.old";
    const Case cases[] = {
        {app, kDefaultApplication, kDefaultWaitFor, 1},
        {shortApp, kDefaultApplication, kDefaultWaitFor, 1},
        {wait, kDefaultApplication, kDefaultWaitFor, 1},
        {other, L"Game.exe", "Game Updater.exe.old", 0},
    };
    for (const Case& c : cases) {
        // A row has no name, so its index in the array, taken from the distance between the
        // pointers, identifies it in a failure.
        SCOPED_TRACE(static_cast<int>(&c - cases));
        // The spelling function and the updater's own names are passed in, so the rules can be
        // checked without asking the system for its code page or for the name of the running
        // program.
        const RunSettings run = ParseRunSettings(c.values, &AsciiSpelling, own);
        EXPECT_EQ(run.application, c.application);
        EXPECT_EQ(run.waitFor, c.waitFor);
        EXPECT_EQ(run.refused.size(), c.refused);
    }
    // The defaults themselves: an updater shipped as Tallowmere.exe, or as Quenbrook.exe.
    const std::wstring asDefaults[] = {L"TALLOWMERE.EXE", L"quenbrook.exe"};
    // No value is given here, yet two refusals are counted: the defaults pass through the same
    // check as given values, and as there is nothing to fall back on, both names end up empty.
    const RunSettings none = ParseRunSettings(RunValues{}, &AsciiSpelling, asDefaults);
    EXPECT_TRUE(none.application.empty());
    EXPECT_TRUE(none.waitFor.empty());
    EXPECT_EQ(none.refused.size(), 2u);
}

// client.ini's [air]: every usable address in order, the refused ones named; timeout= read
// strictly; and what a release's client.ini must hold so that the next run can check at all.
TEST(CheckSettingsTest, AddressesTimeoutAndWhatAReleaseMustLeave)
{
    // Taken holds the usable addresses in the order of their numbers, and refused counts the lines
    // for the log. releaseRefused is a separate question, put to ReleaseCheckProblem, and does not
    // follow from the other two.
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> urls;  // number (1 for url=) and value
        std::optional<std::string> timeout;
        std::vector<std::string> taken;
        int seconds;
        size_t refused;
        bool releaseRefused;
    };
    const std::string a = "https://a.example/server.ini";
    const std::string b = "http://b.example/server.ini";
    // An empty url= counts as refused although IsUrlRefused lets an empty text pass, whereas an
    // empty url2= is simply no address. A bad timeout= costs a refusal but does not stop a
    // release, because the default of 10 still works; a bad address does stop it, even where
    // another one is usable. The timeout is taken from 2 to 60, without a leading zero, sign or
    // unit.
    const Case cases[] = {
        {"url= alone", {{1, a}}, std::nullopt, {a}, 10, 0, false},
        {"url= and url3=", {{1, a}, {3, b}}, std::nullopt, {a, b}, 10, 0, false},
        {"a refused url=, a good url2=", {{1, "htps://a.example/x"}, {2, b}}, std::nullopt, {b},
         10, 1, true},
        {"a comment after url=", {{1, a + " ; live"}}, std::nullopt, {}, 10, 1, true},
        {"an empty url=", {{1, ""}}, std::nullopt, {}, 10, 1, true},
        {"no url= at all", {{2, b}}, std::nullopt, {b}, 10, 0, true},
        {"a refused url2=", {{1, a}, {2, "ftp://b.example/server.ini"}}, std::nullopt, {a}, 10, 1,
         true},
        {"a refused url9=", {{1, a}, {9, "file:///C:/x"}}, std::nullopt, {a}, 10, 1, true},
        {"an empty url2= is no address", {{1, a}, {2, ""}}, std::nullopt, {a}, 10, 0, false},
        {"timeout=2", {{1, a}}, "2", {a}, 2, 0, false},
        {"timeout=60", {{1, a}}, "60", {a}, 60, 0, false},
        {"timeout=1", {{1, a}}, "1", {a}, 10, 1, false},
        {"timeout=61", {{1, a}}, "61", {a}, 10, 1, false},
        {"timeout=05", {{1, a}}, "05", {a}, 10, 1, false},
        {"timeout=3s", {{1, a}}, "3s", {a}, 10, 1, false},
        {"timeout=+5", {{1, a}}, "+5", {a}, 10, 1, false},
        {"timeout= empty", {{1, a}}, "", {a}, 10, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CheckValues values;
        // The keys count from 1 and the array from 0, so url9= goes to index 8. Numbers that a row
        // leaves out stay without a value, which is not the same as an empty one.
        for (const auto& [number, url] : c.urls)
            values.urls[number - 1] = url;
        values.timeout = c.timeout;
        const CheckSettings check = ParseCheckSettings(values);
        EXPECT_EQ(check.urls, c.taken);
        EXPECT_EQ(check.seconds, c.seconds);
        EXPECT_EQ(check.refused.size(), c.refused);
        EXPECT_EQ(ReleaseCheckProblem(values).has_value(), c.releaseRefused);
    }
    // The first address has the bare key "url" and not "url1"; the number appears from 2 on.
    EXPECT_EQ(CheckUrlKey(1), "url");
    EXPECT_EQ(CheckUrlKey(9), "url9");
}

// [air] channel=: a name read strictly takes the addresses of its own keys, url.NAME= to
// url9.NAME=, where any of them can be used; anything else leaves the default channel's, and the
// log says why. A release's client.ini must keep the machine's channel a way that can be taken.
TEST(CheckSettingsTest, AChannelTakesItsOwnAddressesOrLeavesTheDefault)
{
    // ChannelTaken is the channel in force after parsing, and empty means the default one. With it
    // a row can tell a channel that was refused from one that was taken.
    struct Case {
        const char* name;
        std::optional<std::string> channel;
        std::vector<std::pair<int, std::string>> urls;         // the default channel's
        std::vector<std::pair<int, std::string>> channelUrls;  // the channel's
        std::vector<std::string> taken;
        const char* channelTaken;
        size_t refused;
        bool releaseRefused;
    };
    const std::string a = "https://a.example/server.ini";
    const std::string b = "https://b.example/beta/server.ini";
    // The name c is used for an address here, so the loop over the rows below calls its row t.
    const std::string c = "http://c.example/beta/server.ini";
    const std::vector<std::pair<int, std::string>> byDefault = {{1, a}};
    // A refused address of the channel and the lack of any usable one are two separate refusals,
    // so "a refused url.beta= alone" counts 2. A channel replaces the default addresses and does
    // not add to them: with beta taken, a is gone from the list. A release that lacks the default
    // url= is refused even where the channel's own address is usable, while a bad channel name by
    // itself does not refuse it.
    const Case cases[] = {
        {"no channel=", std::nullopt, byDefault, {{1, b}}, {a}, "", 0, false},
        {"an empty channel= is the default channel", "", byDefault, {{1, b}}, {a}, "", 0, false},
        {"channel=beta", "beta", byDefault, {{1, b}}, {b}, "beta", 0, false},
        {"channel=beta, url.beta= and url3.beta=", "beta", byDefault, {{1, b}, {3, c}}, {b, c},
         "beta", 0, false},
        {"channel=beta without the default's url=", "beta", {}, {{1, b}}, {b}, "beta", 0, true},
        {"channel=beta, only url2.beta=", "beta", byDefault, {{2, c}}, {c}, "beta", 0, false},
        {"channel=beta, an empty url.beta= is no address", "beta", byDefault, {{1, ""}, {2, c}},
         {c}, "beta", 0, false},
        {"a channel the file does not name", "beta", byDefault, {}, {a}, "", 1, false},
        {"a channel of empty addresses only", "beta", byDefault, {{1, ""}, {2, ""}}, {a}, "", 1,
         false},
        {"a refused url.beta=, a good url2.beta=", "beta", byDefault, {{1, "htps://b"}, {2, c}},
         {c}, "beta", 1, true},
        {"a refused url.beta= alone", "beta", byDefault, {{1, b + " ; beta"}}, {a}, "", 2, true},
        {"a refused url9.beta=", "beta", byDefault, {{1, b}, {9, "file:///C:/x"}}, {b}, "beta", 1,
         true},
        {"digits, capitals and '-'", "Beta-2", byDefault, {{1, b}}, {b}, "Beta-2", 0, false},
        {"32 characters", std::string(32, 'q'), byDefault, {{1, b}}, {b},
         "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq", 0, false},
        {"33 characters", std::string(33, 'q'), byDefault, {{1, b}}, {a}, "", 1, false},
        {"a blank inside", "be ta", byDefault, {{1, b}}, {a}, "", 1, false},
        {"an underscore", "beta_1", byDefault, {{1, b}}, {a}, "", 1, false},
        {"a dot", "beta.2", byDefault, {{1, b}}, {a}, "", 1, false},
        {"a comment after it", "beta ; testers", byDefault, {{1, b}}, {a}, "", 1, false},
        {"a letter outside ASCII", "b\xE9ta", byDefault, {{1, b}}, {a}, "", 1, false},
        {"a path", "..\\beta", byDefault, {{1, b}}, {a}, "", 1, false},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        CheckValues values;
        // The channel's name and its addresses are set independently, so rows with a bad name
        // still have a good address at hand; what keeps it from being taken is then the name
        // alone.
        values.channel = t.channel;
        for (const auto& [number, url] : t.urls)
            values.urls[number - 1] = url;
        for (const auto& [number, url] : t.channelUrls)
            values.channelUrls[number - 1] = url;
        const CheckSettings check = ParseCheckSettings(values);
        EXPECT_EQ(check.urls, t.taken);
        EXPECT_EQ(check.channel, t.channelTaken);
        EXPECT_EQ(check.refused.size(), t.refused);
        EXPECT_EQ(ReleaseCheckProblem(values).has_value(), t.releaseRefused);
    }

    // The refusals say what stands.
    CheckValues bad;
    bad.urls[0] = a;
    bad.channel = "beta_1";
    // Comparing the whole list also proves that this is the one refusal. The message gives the
    // rule but does not repeat the bad value, whereas the next one does name the channel, whose
    // spelling has passed the check by then.
    EXPECT_EQ(ParseCheckSettings(bad).refused,
              std::vector<std::string>{"settings: [air] channel= is not a name of letters, digits "
                                       "and '-' of at most 32 characters; the default channel "
                                       "stands"});
    CheckValues unnamed;
    unnamed.urls[0] = a;
    unnamed.channel = "beta";
    EXPECT_EQ(ParseCheckSettings(unnamed).refused,
              std::vector<std::string>{"settings: [air] channel=beta is a channel that client.ini "
                                       "names no usable address of (url.beta=); the default "
                                       "channel stands"});

    // The channel's keys are asked for only for a name, and each of them then.
    for (const char* channel : {"beta", "beta_1", ""}) {
        SCOPED_TRACE(channel);
        std::vector<std::string> asked;
        const CheckValues read = ReadCheckValuesWith([&](const char* key) {
            asked.emplace_back(key);
            return std::string(key) == "channel" ? std::optional<std::string>(channel)
                                                 : std::optional<std::string>(key);
        });
        const bool named = std::string(channel) == "beta";
        // Without a usable name, the lookups are channel, timeout and the nine url keys, 11 in
        // all. A usable name adds its nine keys, which makes 20. Neither the ill-formed "beta_1"
        // nor the empty name may cause a lookup built from it.
        EXPECT_EQ(asked.size(), named ? 20u : 11u);
        EXPECT_EQ(read.channelUrls[0], named ? std::optional<std::string>("url.beta")
                                             : std::nullopt);
        // The last slot is checked besides the first to catch a loop that stops one short or
        // shifts the numbers by one.
        EXPECT_EQ(read.channelUrls[8], named ? std::optional<std::string>("url9.beta")
                                             : std::nullopt);
    }
    // The number belongs to "url" and comes before the dot; the channel's name follows unchanged,
    // with its capitals kept.
    EXPECT_EQ(CheckUrlKey(1, "beta"), "url.beta");
    EXPECT_EQ(CheckUrlKey(2, "Beta-2"), "url2.Beta-2");
}

// A probation's verdict from the ends of its processes: any crash of any of them, a crash
// reporter, the application's own failure; not a child's code of its own.
TEST(ProbationVerdictTest, CrashesOfAnyProcessAndTheApplicationsOwnFailure)
{
    // These are process ids. The verdict compares an ended process's id with the application's own
    // to choose between the strict rule for the application and the milder one for its children.
    constexpr uint32_t kApp = 100;
    constexpr uint32_t kGame = 200;
    // The fields go to Ended in this order. With known false there is no exit code to judge and
    // the 0 in code means nothing; crashed then carries what the system reported by itself.
    struct End {
        uint32_t id;
        const wchar_t* image;
        bool known;
        uint32_t code;
        bool crashed;
    };
    struct Case {
        const char* name;
        std::vector<const wchar_t*> started;
        std::vector<End> ends;
        const char* why;  // empty: no failure
    };
    // Exit code 3 fails the application but not a child, which needs a system error status or a
    // reported abnormal end to count. The application's end may come without an image name, in
    // which case the name given to the constructor appears in the reason. Where a nameless helper
    // fails before the game, the reason names the game, as that tells the reader more.
    const Case cases[] = {
        {"a launcher that ends with 0, a game that crashes", {L"Game.exe"},
         {{kApp, L"Launcher.exe", true, 0, false}, {kGame, L"Game.exe", true, 0xC0000005, false}},
         "Game.exe ended with exit code 0xC0000005 (an access violation)"},
        {"the loader refuses the game", {},
         {{kGame, L"Game.exe", true, 0xC0000135, false}},
         "Game.exe ended with exit code 0xC0000135 (a DLL the loader cannot find)"},
        {"the application's own code", {}, {{kApp, L"", true, 3, false}},
         "Launcher.exe ended with exit code 0x00000003"},
        {"a child's code of its own", {}, {{kGame, L"Game.exe", true, 3, false}}, ""},
        {"every process ends well", {L"Game.exe"},
         {{kGame, L"Game.exe", true, 0, false}, {kApp, L"Launcher.exe", true, 0, false}}, ""},
        {"a crash reporter starts", {L"werfault.EXE"}, {}, "crashed: werfault.EXE started to report it"},
        {"an abnormal end the system reports", {}, {{kGame, L"Game.exe", false, 0, true}},
         "Game.exe ended abnormally"},
        {"a nameless helper fails first, the game after", {},
         {{300, L"", true, 0xC0000135, false}, {kGame, L"Game.exe", true, 0xC0000005, false}},
         "Game.exe ended with exit code 0xC0000005 (an access violation)"},
        {"an end whose code is not known", {}, {{kApp, L"", false, 0, false}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CProbationVerdict verdict(kApp, L"Launcher.exe");
        // All starts are fed before the ends. Some rows report an end for a process whose start
        // was not reported, and that end must be judged all the same.
        for (const wchar_t* image : c.started)
            verdict.Started(image);
        for (const End& end : c.ends)
            verdict.Ended(end.id, end.image, end.known, end.code, end.crashed);
        // Wrapping why in a string compares its text, since comparing the pointer with "" would
        // not. Failed and Why must agree: a reason is there exactly when the probation has failed.
        EXPECT_EQ(verdict.Failed(), std::string(c.why) != "");
        EXPECT_EQ(verdict.Why(), c.why);
    }
    EXPECT_TRUE(IsCrashReporter(L"WinEDbg.exe"));
    // The name has to match as a whole, apart from the case of its letters; a longer name that
    // starts with a crash reporter's does not count.
    EXPECT_FALSE(IsCrashReporter(L"WerFault.exe.old"));
    EXPECT_TRUE(IsSystemErrorStatus(0xC0000409));
    // Both codes have the top bit set, but an NTSTATUS is an error only when its top two bits are
    // both set, as in 0xC0000409. 0x80000003 has the severity of a warning and is left out.
    EXPECT_FALSE(IsSystemErrorStatus(0x80000003));
    EXPECT_FALSE(IsSystemErrorStatus(3));
    // The code is padded to eight hex digits, so short codes line up with the usual form of a
    // system status.
    EXPECT_EQ(ExitStatusForLog(0xE0D), "0x00000E0D");
}

}  // namespace

// Without [run], or with every key as it may be, the settings are those of an updater that has
// none; each key that is there and usable is taken.
TEST(RunSettingsTest, MissingKeysKeepTheDefaultsAndUsableOnesAreTaken)
{
    // The third argument, the updater's own names, is left out, so no name is refused for being
    // one of them here. The literals pin the defaults themselves, where other tests refer to the
    // constants.
    const RunSettings none = ParseRunSettings(RunValues{}, &AsciiSpelling);
    EXPECT_EQ(none.application, L"Tallowmere.exe");
    EXPECT_EQ(none.waitFor, "Quenbrook.exe");
    EXPECT_EQ(none.mutex, L"MyApplicationMutex2");
    EXPECT_FALSE(none.passArguments);
    EXPECT_FALSE(none.startInProgramFolder);
    EXPECT_FALSE(none.showNormal);
    EXPECT_TRUE(none.refused.empty());

    RunValues all;
    all.app = L"My Game 2.exe";
    all.wait = L"MyLauncher.exe";
    all.mutex = L"MyGame-{6F1B}";
    // Each of these three switches knows one word, which turns it on; any other text that is not
    // empty is a refusal, as the test of the refused values shows.
    all.args = L"pass";
    all.folder = L"program";
    all.show = L"normal";
    const RunSettings taken = ParseRunSettings(all, &AsciiSpelling);
    EXPECT_EQ(taken.application, L"My Game 2.exe");
    EXPECT_EQ(taken.waitFor, "MyLauncher.exe");
    EXPECT_EQ(taken.mutex, L"MyGame-{6F1B}");
    EXPECT_TRUE(taken.passArguments);
    EXPECT_TRUE(taken.startInProgramFolder);
    EXPECT_TRUE(taken.showNormal);
    EXPECT_TRUE(taken.refused.empty());

    // wait= empty: the installation waits for none; args=, folder=, show= empty: as missing.
    RunValues empty;
    // An empty wait= differs from a missing one: missing keeps the default name, empty means there
    // is no process to wait for. An empty app= has no such meaning and is refused.
    empty.wait = L"";
    empty.args = L"";
    empty.folder = L"";
    empty.show = L"";
    const RunSettings emptied = ParseRunSettings(empty, &AsciiSpelling);
    EXPECT_EQ(emptied.waitFor, "");
    EXPECT_FALSE(emptied.passArguments || emptied.startInProgramFolder || emptied.showNormal);
    EXPECT_TRUE(emptied.refused.empty());

    // A value of the most characters read is taken as any other.
    const std::wstring longest = std::wstring(kMostRunValueCharacters - 4, L'a') + L".exe";
    RunValues atTheLimit;
    atTheLimit.app = longest;
    atTheLimit.wait = longest;
    atTheLimit.mutex = longest;
    const RunSettings limited = ParseRunSettings(atTheLimit, &AsciiSpelling);
    EXPECT_EQ(limited.application, longest);
    // Copying character by character narrows correctly because the name is all ASCII.
    EXPECT_EQ(limited.waitFor, std::string(longest.begin(), longest.end()));
    EXPECT_EQ(limited.mutex, longest);
    EXPECT_TRUE(limited.refused.empty());

    // probation= from 1 to 120 seconds.
    for (const auto& [text, seconds] :
         std::vector<std::pair<std::wstring, int>>{{L"1", 1}, {L"10", 10}, {L"120", 120}, {L"", 0}}) {
        RunValues probation;
        probation.probation = text;
        const RunSettings watched = ParseRunSettings(probation, &AsciiSpelling);
        // An empty probation= gives 0 seconds without a refusal, whereas a written "0" is refused:
        // the way to have no probation is to give no figure.
        EXPECT_EQ(watched.probationSeconds, seconds);
        EXPECT_TRUE(watched.refused.empty());
    }
}

// rollout= read strictly: a whole percent, anything else is no pace (the caller takes it as 0).
TEST(RolloutTextTest, APaceIsAWholePercent)
{
    // Percent is empty for a text that is no pace. That keeps a valid "0" apart from a text that
    // could not be read, even though the caller treats both alike.
    struct Case {
        const char* text;
        std::optional<int> percent;
    };
    // Besides the range from 0 to 100, the spelling has to be exact: "030" and "00" fail for their
    // leading zero, and a blank on either side is not trimmed. In the rows, {} is an optional
    // without a value.
    const Case cases[] = {{"0", 0},       {"1", 1},          {"30", 30},     {"99", 99},
                          {"100", 100},   {"101", {}},       {"030", {}},    {"00", {}},
                          {"+5", {}},     {"-1", {}},        {"30%", {}},    {" 30", {}},
                          {"30 ", {}},    {"", {}},          {"1e2", {}},    {"1000", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseRolloutPercent(c.text), c.percent);
    }
}

// The releases that failed to start here: a file of the updater's own, read whole or not at all.
TEST(FailedReleasesTest, ReadBackAsWrittenAndNothingElse)
{
    // A negative version and the largest int are included, so the sign and the full width have to
    // survive the way out and back, and the order of the list with them.
    const std::vector<int> versions = {5, -3, 2147483647};
    EXPECT_EQ(ParseFailedReleases(FailedReleasesText(versions)), versions);
    // The exact bytes are pinned because files already written by an updater must stay readable: a
    // header line with the format's number, then one version to a line, each ended by a line feed.
    EXPECT_EQ(FailedReleasesText({7}), "updater.exe releases that failed to start, format 1\n7\n");
    // Each text breaks one rule: an empty file, no header, another format number, a leading zero,
    // a last line without its line feed, and CR LF line ends. The one without its last line feed
    // could be a file cut short, in which "7" might be the start of a longer number, so it is not
    // read at all.
    for (const char* bytes : {"", "7\n", "updater.exe releases that failed to start, format 2\n7\n",
                              "updater.exe releases that failed to start, format 1\n07\n",
                              "updater.exe releases that failed to start, format 1\n7",
                              "updater.exe releases that failed to start, format 1\r\n7\r\n"}) {
        SCOPED_TRACE(bytes);
        EXPECT_FALSE(ParseFailedReleases(bytes).has_value());
    }
}

// Each value that cannot be used leaves that key's default in force, and one line names the key.
TEST(RunSettingsTest, RefusedValuesLeaveTheDefaultAndAreNamed)
{
    struct Case {
        const char* key;
        std::wstring value;
    };
    // The limit less three letters plus the four characters of ".exe" is one character too many.
    const std::wstring tooLong = std::wstring(kMostRunValueCharacters - 3, L'a') + L".exe";
    // Windows takes device names such as CON or COM1 for the device even with an extension behind
    // them, in any case, and with a superscript digit too. It also drops a dot or blank at the end
    // of a name, so such a name would mean another file than the one written. In a mutex name a
    // backslash separates a namespace such as Global from the name.
    const Case cases[] = {
        {"app", L""},
        {"app", L"bin\\MyGame.exe"},
        {"app", L"bin/MyGame.exe"},
        {"app", L"..\\MyGame.exe"},
        {"app", L".."},
        {"app", L"."},
        {"app", L"C:MyGame.exe"},
        {"app", L"C:\\Windows\\notepad.exe"},
        {"app", L"\\\\server\\share\\MyGame.exe"},
        {"app", L"CON"},
        {"app", L"nul.exe"},
        {"app", L"Com1.exe"},
        {"app", L"LPT9"},
        {"app", L"COM\u00B9.exe"},
        {"app", L"CONOUT$"},
        {"app", L"AUX .exe"},
        {"app", L"My*Game.exe"},
        {"app", L"My?Game.exe"},
        {"app", L"My\"Game.exe"},
        {"app", L"My<Game>.exe"},
        {"app", L"My|Game.exe"},
        {"app", L"MyGame.exe\t"},
        {"app", L"My\x01Game.exe"},
        {"app", L"MyGame.exe."},
        {"app", L"MyGame.exe "},
        {"app", tooLong},
        {"wait", L"bin\\MyLauncher.exe"},
        {"wait", L"PRN"},
        {"wait", L"MyLauncher.exe."},
        // No ANSI spelling: the process list could not match it.
        {"wait", L"Launcher\u65E5\u672C.exe"},
        {"mutex", L""},
        {"mutex", L"Global\\MyGame"},
        {"mutex", L"My\\Game"},
        {"mutex", L"My\nGame"},
        {"args", L"Pass"},
        {"args", L"yes"},
        {"args", L"pass ; the arguments"},
        {"folder", L"Program"},
        {"folder", L"C:\\Games"},
        {"show", L"1"},
        {"show", L"SW_SHOWNORMAL"},
        {"show", L"maximized"},
        {"probation", L"0"},
        {"probation", L"121"},
        {"probation", L"010"},
        {"probation", L"+10"},
        {"probation", L"10s"},
        {"probation", L"ten"},
        {"probation", L"1000"},
    };
    // A default-made RunSettings already holds the defaults, so the comparisons below stay right
    // if a default is changed.
    const RunSettings defaults;
    for (const Case& c : cases) {
        // The value is wide text and is not put into the narrow message; its length and its index,
        // counted from 0, are enough to find the row.
        SCOPED_TRACE(std::string(c.key) + "= value of " + std::to_string(c.value.size()) +
                     " characters, the " + std::to_string(&c - cases) + "th case");
        RunValues values;
        // Slots and keys are matched by position, so a new setting must be added to both at the
        // same place. A row whose key is in neither list would set nothing and then fail on the
        // count of refusals.
        std::optional<std::wstring>* slots[] = {&values.app,    &values.wait, &values.mutex,
                                                &values.args,   &values.folder, &values.show,
                                                &values.probation};
        const char* keys[] = {"app", "wait", "mutex", "args", "folder", "show", "probation"};
        for (size_t i = 0; i < std::size(keys); ++i)
            if (std::string(keys[i]) == c.key)
                *slots[i] = c.value;
        const RunSettings run = ParseRunSettings(values, &AsciiSpelling);
        // All seven settings are compared and not just the one that was given, so a refused value
        // that spills over into another setting is noticed.
        EXPECT_EQ(run.application, defaults.application);
        EXPECT_EQ(run.waitFor, defaults.waitFor);
        EXPECT_EQ(run.mutex, defaults.mutex);
        EXPECT_EQ(run.passArguments, defaults.passArguments);
        EXPECT_EQ(run.startInProgramFolder, defaults.startInProgramFolder);
        EXPECT_EQ(run.showNormal, defaults.showNormal);
        EXPECT_EQ(run.probationSeconds, defaults.probationSeconds);
        // This must stop the test, because the next line reads the first refusal, which does not
        // exist in an empty list. The rows after the failing one are then not run.
        ASSERT_EQ(run.refused.size(), 1u);
        // Searching backwards from position 0 can find the text just at the very start, so the
        // result is 0 exactly when the line begins with it. The blank after "= " keeps the key and
        // the sign together as a whole.
        EXPECT_EQ(run.refused[0].rfind("settings: [run] " + std::string(c.key) + "= ", 0), 0u)
            << run.refused[0];
    }
}

// These names come close to a rule without breaking it: CONSOLE, COM10, LPT without a digit and
// nul_game resemble device names, and a dot at the front is allowed where one at the end is not.
// Letters outside ASCII are plain here, although a wait= value also needs an ANSI spelling.
TEST(RunSettingsTest, PlainFileNamesThatAreTaken)
{
    for (const wchar_t* name : {L"MyGame.exe", L"My Game.exe", L"Tallowmere.exe", L"game",
                                L"CONSOLE.exe", L"COM10.exe", L"LPT.exe", L"nul_game.exe",
                                L".hidden.exe", L"Spiel f\u00FCr alle.exe", L"\u65E5\u672C.exe",
                                L"a;b=c,d.exe"}) {
        EXPECT_TRUE(platform::IsPlainFileName(name))
            << static_cast<int>(std::wstring(name).size());
    }
    // A name of 255 characters is the longest that Windows takes.
    EXPECT_TRUE(platform::IsPlainFileName(std::wstring(251, L'a') + L".exe"));
    EXPECT_FALSE(platform::IsPlainFileName(std::wstring(252, L'a') + L".exe"));
    // Braces and blanks may stand in a mutex name, though the same name with a backslash is
    // refused.
    EXPECT_TRUE(IsMutexName(L"MyApplicationMutex2"));
    EXPECT_TRUE(IsMutexName(L"My Game {6F1B}"));
}

// The updater's own arguments, after the program's token, exactly as they came: blanks, quotes
// and backslashes as typed, none taken apart or joined.
TEST(RunSettingsTest, ArgumentsPassOnAsTheyCame)
{
    struct Case {
        std::wstring commandLine;
        std::wstring arguments;
    };
    // The blank or tab after the program's token belongs to the result, so it can be put behind
    // another program's path without adding a separator. A quote may open in the middle of the
    // token, as in Ga"mes x", and a blank between the quotes does not end it. An empty command
    // line gives empty arguments.
    const Case cases[] = {
        {L"\"C:\\Games\\My Game\\updater.exe\"", L""},
        {L"\"C:\\Games\\My Game\\updater.exe\" -windowed", L" -windowed"},
        {L"C:\\Games\\updater.exe -a \"b c\"", L" -a \"b c\""},
        {L"updater.exe\t--x", L"\t--x"},
        {L"\"C:\\Games\\My Game\\updater.exe\"  two  blanks \"\" \\\"q\\\" \"a\\\\\" \u00E9\u65E5",
         L"  two  blanks \"\" \\\"q\\\" \"a\\\\\" \u00E9\u65E5"},
        {L"C:\\Ga\"mes x\"\\updater.exe y", L" y"},
        {L"", L""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArgumentsOfCommandLine(c.commandLine), c.arguments)
            << static_cast<int>(&c - cases);
    }
    // The path is quoted because it may hold blanks, and the arguments follow as they are, double
    // blanks and an unpaired quote included. Without arguments the line ends at the closing quote.
    EXPECT_EQ(ApplicationCommandLine(L"C:\\Games\\My Game\\MyGame.exe", L" -a  \"b c\"\t\\\""),
              L"\"C:\\Games\\My Game\\MyGame.exe\" -a  \"b c\"\t\\\"");
    EXPECT_EQ(ApplicationCommandLine(L"C:\\Games\\MyGame.exe", L""), L"\"C:\\Games\\MyGame.exe\"");
}
