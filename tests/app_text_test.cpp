// The texts of an update pass (URL checks, package names, the tools' command lines) and the
// matching of image file names, all as exact values.
#include "app/update_text.h"
#include "log/run_log.h"
#include "process/name_match.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(UrlCheckTest, RefusesOtherSchemesAndWhatCouldBreakOrExtendTheQuotedArgument)
{
    struct Case {
        std::string url;
        bool refused;
    };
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
        SCOPED_TRACE("url: [" + c.url + "]");
        EXPECT_EQ(IsUrlRefused(c.url), c.refused);
    }
}

TEST(PackageNameTest, TakesTheLastPartOfTheUrlOnlyWhenItIsAnArchiveName)
{
    struct Case {
        std::string url;
        std::string name;
    };
    const Case cases[] = {
        {"http://example.com/files/update-7.zip", "update-7.zip"},
        {"http://example.com/a/b/c/deep.7z", "deep.7z"},
        {"/pkg.zip", "pkg.zip"},
        {"http://example.com/dl?file=sub/b.zip", "b.zip"},
        {"http://example.com/\xC4pfel.zip", "\xC4pfel.zip"},
        {"http://example.com/Release.ZIP", "Release.ZIP"},
        {"http://example.com/r.tar", "r.tar"},
        {"http://example.com/r.tar.gz", "r.tar.gz"},
        {"http://example.com/r.tgz", "r.tgz"},
        {"http://example.com/r.tar.bz2", "r.tar.bz2"},
        {"http://example.com/r.tbz2", "r.tbz2"},
        {"http://example.com/r.tbz", "r.tbz"},
        {"http://example.com/r.tar.xz", "r.tar.xz"},
        {"http://example.com/r.txz", "r.txz"},
        {"http://example.com/r.lzma", "r.lzma"},
        {"http://example.com/r.cab", "r.cab"},
        {"http://example.com/test.zip", "test.zip"},
        {"http://example.com/client.ini.zip", "client.ini.zip"},
        {"http://example.com/Temp.zip", "Temp.zip"},
        {"http://example.com/Tallowmere.exe.7z", "Tallowmere.exe.7z"},
        {"http://example.com/CONSOLE.zip", "CONSOLE.zip"},
        {"http://example.com/COM10.zip", "COM10.zip"},
        {"http://example.com/LPT0.zip", "LPT0.zip"},
        {"http://example.com/nul-release.zip", "nul-release.zip"},
        // No name at all.
        {"", "test.zip"},
        {"update.zip", "test.zip"},
        {"http:example.com", "test.zip"},
        {"http://example.com/files/", "test.zip"},
        {"http://example.com/", "test.zip"},
        {"http://example.com/.", "test.zip"},
        {"http://example.com/..", "test.zip"},
        {"http://example.com/...", "test.zip"},
        // Not an archive name: program files, libraries the tools would load, the updater's
        // own files, query parts.
        {"http://example.com/engine.dat", "test.zip"},
        {"http://example.com/Tallowmere.exe", "test.zip"},
        {"http://example.com/updater.exe", "test.zip"},
        {"http://example.com/bcrypt.dll", "test.zip"},
        {"http://example.com/libcurl.DLL", "test.zip"},
        {"http://example.com/client.ini", "test.zip"},
        {"http://example.com/Server.Ini", "test.zip"},
        {"http://example.com/curl.exe", "test.zip"},
        {"http://example.com/7ZA.EXE", "test.zip"},
        {"http://example.com/tEMP", "test.zip"},
        {"http://example.com/updater.log", "test.zip"},
        {"http://example.com/get.php?id=7&v=2", "test.zip"},
        {"http://example.com/pkg.zip?token=7", "test.zip"},
        {"http://example.com/pkg.zip#part", "test.zip"},
        {"http://example.com/pkg.zip.", "test.zip"},
        {"http://example.com/pkg.zip. .", "test.zip"},
        {"http://example.com/.zip", "test.zip"},
        {"http://example.com/zip", "test.zip"},
        {"http://example.com/pkgzip", "test.zip"},
        {"http://example.com/pkg.7z.exe", "test.zip"},
        // Characters Windows refuses in a name, or that name a stream or another folder.
        {"http://example.com/a\\b.zip", "test.zip"},
        {"http://example.com/..\\..\\evil.zip", "test.zip"},
        {"http://example.com/C:pkg.zip", "test.zip"},
        {"http://example.com/pkg.zip:stream.zip", "test.zip"},
        {"http://example.com/a\"b.zip", "test.zip"},
        {"http://example.com/a|b.zip", "test.zip"},
        {"http://example.com/a<b.zip", "test.zip"},
        {"http://example.com/a>b.zip", "test.zip"},
        {"http://example.com/a*b.zip", "test.zip"},
        {"http://example.com/a?b.zip", "test.zip"},
        {"http://example.com/a\x01.zip", "test.zip"},
        // Devices, whatever extension follows.
        {"http://example.com/NUL.zip", "test.zip"},
        {"http://example.com/con.zip", "test.zip"},
        {"http://example.com/Aux.tar.gz", "test.zip"},
        {"http://example.com/prn.7z", "test.zip"},
        {"http://example.com/COM1.zip", "test.zip"},
        {"http://example.com/lpt9.zip", "test.zip"},
        {"http://example.com/NUL .zip", "test.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("url: [" + c.url + "]");
        EXPECT_EQ(PackageNameFromUrl(c.url), c.name);
    }
}

TEST(CommandLineTest, DownloadQuotesToolOutputAndUrlAndBoundsTheTransfer)
{
    const std::string options =
        " -q --proto =http,https --proto-redir =http,https --location --max-redirs 5"
        " --connect-timeout 20 --speed-limit 1 --speed-time 30 --fail";
    struct Case {
        std::string outputPath;
        std::string url;
        std::uint64_t maxBytes;
        std::string commandLine;
    };
    const Case cases[] = {
        {"C:\\Games\\Quenbrook\\server.ini", "http://example.com/server.ini", 1048576,
         "\"curl.exe\"" + options +
             " --max-filesize 1048576 -o \"C:\\Games\\Quenbrook\\server.ini\" "
             "\"http://example.com/server.ini\""},
        {"C:\\Program Files (x86)\\My Game\\update 7.zip",
         "https://example.com/get.php?id=7&v=2", 0,
         "\"curl.exe\"" + options +
             " -o \"C:\\Program Files (x86)\\My Game\\update 7.zip\" "
             "\"https://example.com/get.php?id=7&v=2\""},
        {"C:\\Games\\pkg.zip", "https://example.com/pkg.zip", 309237645312,
         "\"curl.exe\"" + options +
             " --max-filesize 309237645312 -o \"C:\\Games\\pkg.zip\" "
             "\"https://example.com/pkg.zip\""},
        // A missing [air] url still runs the tool, with an empty quoted address.
        {"C:\\Games\\Quenbrook\\server.ini", "", 1048576,
         "\"curl.exe\"" + options +
             " --max-filesize 1048576 -o \"C:\\Games\\Quenbrook\\server.ini\" \"\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("output: [" + c.outputPath + "] url: [" + c.url + "]");
        EXPECT_EQ(DownloadCommandLine(c.outputPath, c.url, c.maxBytes), c.commandLine);
    }
}

TEST(CommandLineTest, ExtractIntoTempBelowTheProgramFolder)
{
    struct Case {
        std::string programFolder;
        std::string packagePath;
        std::string commandLine;
    };
    const Case cases[] = {
        {"C:\\Games\\Quenbrook\\", "C:\\Games\\Quenbrook\\update-7.zip",
         "7za.exe x -o\"C:\\Games\\Quenbrook\\Temp\" -y \"C:\\Games\\Quenbrook\\update-7.zip\""},
        {"C:\\Program Files (x86)\\My Game\\", "C:\\Program Files (x86)\\My Game\\test.zip",
         "7za.exe x -o\"C:\\Program Files (x86)\\My Game\\Temp\" -y "
         "\"C:\\Program Files (x86)\\My Game\\test.zip\""},
        // An executable path without a backslash gives an empty program folder.
        {"", "test.zip", "7za.exe x -o\"Temp\" -y \"test.zip\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("folder: [" + c.programFolder + "] package: [" + c.packagePath + "]");
        EXPECT_EQ(ExtractCommandLine(c.programFolder, c.packagePath), c.commandLine);
    }
}

TEST(NameMatchTest, LastComponentFollowsTheLastBackslash)
{
    struct Case {
        std::string name;
        std::string last;
    };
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
        EXPECT_EQ(ImageNamesMatch(c.second, c.first), c.match);
    }
}

}  // namespace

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

TEST(RunLogTextTest, NewerHalfStartsAtALine)
{
    EXPECT_EQ(NewerHalf("aaaa\nbbbb\ncccc\ndddd\n"), "dddd\n");
    EXPECT_EQ(NewerHalf("a\nb\nc\nd\ne\nf\n"), "e\nf\n");
    EXPECT_EQ(NewerHalf("one line with no end"), "");
    EXPECT_EQ(NewerHalf(""), "");
    EXPECT_EQ(ExitCodeForLog(std::optional<uint32_t>(22)), "exit code 22");
    EXPECT_EQ(ExitCodeForLog(std::nullopt), "end not seen");
}
