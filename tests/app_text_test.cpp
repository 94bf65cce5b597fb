// The texts of an update pass (URL checks, package names, the tools' command lines) and the
// matching of image file names, all as exact values.
#include "app/update_text.h"
#include "process/name_match.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UrlCheckTest, RefusesWhatCouldBreakOrExtendTheQuotedArgument)
{
    struct Case {
        std::string url;
        bool refused;
    };
    const Case cases[] = {
        {"", false},
        {"http://example.com/server.ini", false},
        {"file:///Z:/srv/server.ini", false},
        {"http://example.com/get.php?file=pkg.zip&v=2#top", false},
        {"http://example.com/a-b/-pkg.zip", false},  // only a leading '-' reads as an option
        {"http://example.com/\x80\xC4\xE4\xFF.zip", false},
        {"http://example.com/!~.zip", false},  // 0x21 and 0x7E border the refused bytes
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
        {"-o", true},
        {"-", true},
        {"--config=C:\\evil.txt", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("url: [" + c.url + "]");
        EXPECT_EQ(IsUrlRefused(c.url), c.refused);
    }
}

TEST(PackageNameTest, TakesTheLastPartOfTheUrlOrFallsBack)
{
    struct Case {
        std::string url;
        std::string name;
    };
    const Case cases[] = {
        {"http://example.com/files/update-7.zip", "update-7.zip"},
        {"http://example.com/a/b/c/deep.7z", "deep.7z"},
        {"/pkg.zip", "pkg.zip"},
        {"http://example.com/get.php?id=7&v=2", "get.php?id=7&v=2"},
        {"http://example.com/dl?file=sub/b.zip", "b.zip"},
        {"http://example.com/pkg.zip#part", "pkg.zip#part"},
        {"http://example.com/\xC4pfel.zip", "\xC4pfel.zip"},
        {"http://example.com/...", "..."},
        {"http://example.com/.zip", ".zip"},
        {"http://example.com/test.zip", "test.zip"},
        // No usable name.
        {"", "test.zip"},
        {"update.zip", "test.zip"},
        {"http:example.com", "test.zip"},
        {"http://example.com/files/", "test.zip"},
        {"http://example.com/", "test.zip"},
        {"http://example.com/.", "test.zip"},
        {"http://example.com/..", "test.zip"},
        {"http://example.com/a\\b.zip", "test.zip"},
        {"http://example.com/..\\..\\evil.zip", "test.zip"},
        {"http://example.com/C:pkg.zip", "test.zip"},
        {"http://example.com/pkg.zip:stream", "test.zip"},
        {"http://example.com/a\"b.zip", "test.zip"},
        // The updater's own files and folders, in any ASCII case.
        {"http://example.com/client.ini", "test.zip"},
        {"http://example.com/CLIENT.INI", "test.zip"},
        {"http://example.com/server.ini", "test.zip"},
        {"http://example.com/Server.Ini", "test.zip"},
        {"http://example.com/curl.exe", "test.zip"},
        {"http://example.com/CURL.exe", "test.zip"},
        {"http://example.com/7za.exe", "test.zip"},
        {"http://example.com/7ZA.EXE", "test.zip"},
        {"http://example.com/Tallowmere.exe", "test.zip"},
        {"http://example.com/tallowmere.EXE", "test.zip"},
        {"http://example.com/Temp", "test.zip"},
        {"http://example.com/tEMP", "test.zip"},
        {"http://example.com/dl?f=x/temp", "test.zip"},
        // Names that only begin or end like a reserved one are kept.
        {"http://example.com/client.ini.zip", "client.ini.zip"},
        {"http://example.com/my-client.ini", "my-client.ini"},
        {"http://example.com/Temp.zip", "Temp.zip"},
        {"http://example.com/Tem", "Tem"},
        {"http://example.com/curl.ex", "curl.ex"},
        {"http://example.com/Tallowmere.exe.7z", "Tallowmere.exe.7z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("url: [" + c.url + "]");
        EXPECT_EQ(PackageNameFromUrl(c.url), c.name);
    }
}

TEST(CommandLineTest, DownloadQuotesToolOutputAndUrl)
{
    struct Case {
        std::string outputPath;
        std::string url;
        std::string commandLine;
    };
    const Case cases[] = {
        {"C:\\Games\\Quenbrook\\server.ini", "http://example.com/server.ini",
         "\"curl.exe\" -o \"C:\\Games\\Quenbrook\\server.ini\" \"http://example.com/server.ini\""},
        {"C:\\Program Files (x86)\\My Game\\update 7.zip",
         "http://example.com/get.php?id=7&v=2",
         "\"curl.exe\" -o \"C:\\Program Files (x86)\\My Game\\update 7.zip\" "
         "\"http://example.com/get.php?id=7&v=2\""},
        // A missing [air] url still runs the tool, with an empty quoted address.
        {"C:\\Games\\Quenbrook\\server.ini", "",
         "\"curl.exe\" -o \"C:\\Games\\Quenbrook\\server.ini\" \"\""},
        {"server.ini", "file:///Z:/srv/server.ini",
         "\"curl.exe\" -o \"server.ini\" \"file:///Z:/srv/server.ini\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("output: [" + c.outputPath + "] url: [" + c.url + "]");
        EXPECT_EQ(DownloadCommandLine(c.outputPath, c.url), c.commandLine);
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

TEST(HexTest, ParsesDigitPairsOnly)
{
    struct Case {
        std::string text;
        bool ok;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"00ff7F", true, {0x00, 0xFF, 0x7F}},
        {"aB", true, {0xAB}},
        {"", false, {}},
        {"abc", false, {}},
        {"0g", false, {}},
        {"12 34", false, {}},
        {" 1234", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<uint8_t> bytes = {1, 2, 3};
        EXPECT_EQ(ParseHexBytes(c.text, bytes), c.ok);
        EXPECT_EQ(bytes, c.bytes);
    }
}
