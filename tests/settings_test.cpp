// The settings file object and the path text operations: real profile files in a fresh folder,
// and the last-backslash search under single- and double-byte code pages.
#include "platform/module.h"
#include "platform/profile.h"
#include "settings/keep_player_keys.h"
#include "settings/module_folder.h"
#include "settings/path_text.h"
#include "settings/player_keys.h"
#include "settings/profile_ini.h"
#include "tests/support/files.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <mbctype.h>
#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The path as GetFilePath hands it out, into a buffer that holds no NUL beforehand.
std::string FilePathOf(const CProfileIni& ini)
{
    char buffer[CProfileIni::kPathSize];
    std::memset(buffer, 'x', sizeof(buffer));
    ini.GetFilePath(buffer);
    const std::size_t length = strnlen(buffer, sizeof(buffer));
    EXPECT_LT(length, sizeof(buffer)) << "no NUL within the buffer";
    return std::string(buffer, length);
}

// A NUL-separated list as the profile calls return it, split up.
std::vector<std::string> SplitList(const char* list, DWORD size)
{
    std::vector<std::string> items;
    for (const char* p = list; p < list + size && *p != '\0'; p += std::strlen(p) + 1)
        items.emplace_back(p);
    return items;
}

std::vector<std::string> SectionNames(const std::string& path)
{
    char buffer[4096] = "";
    DWORD size = ::GetPrivateProfileSectionNamesA(buffer, sizeof(buffer), path.c_str());
    return SplitList(buffer, size);
}

// The "key=value" lines of one section.
std::vector<std::string> SectionLines(const char* section, const std::string& path)
{
    char buffer[4096] = "";
    DWORD size = ::GetPrivateProfileSectionA(section, buffer, sizeof(buffer), path.c_str());
    return SplitList(buffer, size);
}

// The names of everything directly in `folder`.
std::vector<std::string> FolderContent(const std::string& folder)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = ::FindFirstFileA((folder + "\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        if (std::strcmp(data.cFileName, ".") != 0 && std::strcmp(data.cFileName, "..") != 0)
            names.emplace_back(data.cFileName);
    } while (::FindNextFileA(find, &data));
    ::FindClose(find);
    return names;
}

TEST(ProfileIniTest, HandsBackThePathItWasBuiltFrom)
{
    CProfileIni ini("D:\\App\\client.ini");
    EXPECT_TRUE(ini.IsPathAccepted());
    EXPECT_EQ(FilePathOf(ini), "D:\\App\\client.ini");
    // Asked again, the same: nothing is consumed by handing it out.
    EXPECT_EQ(FilePathOf(ini), "D:\\App\\client.ini");
}

TEST(ProfileIniTest, PathsThatDoNotFitAreRefusedAndNeverWritten)
{
    CTestFolder folder;
    constexpr int kVersion = 424242;
    for (std::size_t length : {259u, 260u, 261u, 400u}) {
        SCOPED_TRACE("path length " + std::to_string(length));
        const std::string place = folder / ("len" + std::to_string(length));
        MakeFolders(place);
        std::string path = place + "\\";
        path += std::string(length - path.size() - 4, 'p') + ".ini";
        ASSERT_EQ(path.size(), length);

        CProfileIni ini(path.c_str());
        ini.WriteVersion(kVersion);
        if (length < CProfileIni::kPathSize) {
            EXPECT_TRUE(ini.IsPathAccepted());
            EXPECT_EQ(FilePathOf(ini), path);
            EXPECT_EQ(static_cast<int>(::GetPrivateProfileIntA("upgrade", "ver", -1, path.c_str())),
                      kVersion);
        } else {
            EXPECT_FALSE(ini.IsPathAccepted());
            EXPECT_EQ(FilePathOf(ini), "");
            // Not under a cut name either.
            EXPECT_TRUE(FolderContent(place).empty());
        }
    }
}

TEST(ProfileIniTest, NullPathIsRefused)
{
    CProfileIni ini(nullptr);
    EXPECT_FALSE(ini.IsPathAccepted());
    EXPECT_EQ(FilePathOf(ini), "");
}

TEST(ProfileIniTest, WriteVersionCreatesAMissingFileWithOnlyTheVersion)
{
    CTestFolder folder;
    struct Case {
        int version;
        const char* text;
    };
    const Case cases[] = {
        {7, "7"},
        {INT_MIN, "-2147483648"},
        {INT_MAX, "2147483647"},
        {0, "0"},
        {-1, "-1"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = folder / ("client" + std::to_string(index++) + ".ini");
        CProfileIni(path.c_str()).WriteVersion(c.version);

        const std::string raw = ReadTextFile(path);
        EXPECT_NE(raw.find(std::string("ver=") + c.text + "\r\n"), std::string::npos) << raw;
        EXPECT_EQ(SectionNames(path), std::vector<std::string>{"upgrade"});
        EXPECT_EQ(SectionLines("upgrade", path),
                  std::vector<std::string>{std::string("ver=") + c.text});
        EXPECT_EQ(static_cast<int>(::GetPrivateProfileIntA("upgrade", "ver", 12345, path.c_str())),
                  c.version);
        EXPECT_EQ(platform::ReadProfileInt("upgrade", "ver", 12345, path.c_str()), c.version);
    }
}

TEST(ProfileIniTest, WriteVersionChangesOnlyTheVersion)
{
    CTestFolder folder;
    struct Case {
        const char* label;
        std::string before;
        std::string kept;  // what must stay at the start of the file, byte for byte
        std::vector<std::string> upgradeLines;
    };
    const std::string air = "[air]\r\nurl=http://127.0.0.1:8080/server.ini\r\n";
    const Case cases[] = {
        {"air section, no upgrade section", air, air, {"ver=12"}},
        {"version already recorded", air + "[upgrade]\r\nver=3\r\nurl=http://h/pkg.zip\r\n", air,
         {"ver=12", "url=http://h/pkg.zip"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = folder / ("client" + std::to_string(index++) + ".ini");
        WriteTextFile(path, c.before);
        CProfileIni(path.c_str()).WriteVersion(12);

        const std::string raw = ReadTextFile(path);
        EXPECT_EQ(raw.substr(0, c.kept.size()), c.kept) << raw;
        EXPECT_EQ(SectionNames(path), (std::vector<std::string>{"air", "upgrade"}));
        EXPECT_EQ(SectionLines("upgrade", path), c.upgradeLines);
        EXPECT_EQ(platform::ReadProfileText("air", "url", path.c_str()),
                  "http://127.0.0.1:8080/server.ini");
    }
}

TEST(ProfileIniTest, WriteVersionRewritesAReadOnlyFile)
{
    // A package can bring a read-only client.ini: 7-Zip and the copy keep the attribute.
    CTestFolder folder;
    const std::string path = folder / "client.ini";
    const std::string air = "[air]\r\nurl=http://127.0.0.1:8080/server.ini\r\n";
    WriteTextFile(path, air + "[upgrade]\r\nver=1\r\n");
    SetAttributes(path, FILE_ATTRIBUTE_READONLY);

    CProfileIni(path.c_str()).WriteVersion(2);

    EXPECT_EQ(platform::ReadProfileInt("upgrade", "ver", -1, path.c_str()), 2);
    EXPECT_EQ(ReadTextFile(path).substr(0, air.size()), air);
    // Wine rewrites a read-only file where Windows refuses: the attribute shows whether the
    // write dealt with it.
    ASSERT_NE(Attributes(path), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(Attributes(path) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST(ProfileReadTest, TextValuesKeepAtMost254Bytes)
{
    CTestFolder folder;
    for (std::size_t length : {0u, 1u, 253u, 254u, 255u, 256u, 300u}) {
        SCOPED_TRACE("value length " + std::to_string(length));
        std::string value;
        for (std::size_t i = 0; i < length; ++i)
            value += static_cast<char>('a' + i % 26);
        const std::string path = folder / ("client" + std::to_string(length) + ".ini");
        WriteTextFile(path, "[air]\r\nurl=" + value + "\r\n[upgrade]\r\nver=5\r\n");

        EXPECT_EQ(platform::ReadProfileText("air", "url", path.c_str()), value.substr(0, 254));
        // The key after a cut value is still read.
        EXPECT_EQ(platform::ReadProfileInt("upgrade", "ver", 0, path.c_str()), 5);
    }
}

TEST(ProfileReadTest, MissingFileSectionOrKeyReadsAsEmptyAndZero)
{
    CTestFolder folder;
    struct Case {
        const char* label;
        const char* content;  // null: no file
    };
    const Case cases[] = {
        {"missing file", nullptr},
        {"empty file", ""},
        {"other sections only", "[other]\r\nurl=x\r\nver=9\r\n"},
        {"sections without the keys", "[air]\r\nurl2=x\r\n[upgrade]\r\nversion=9\r\n"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string path = folder / ("client" + std::to_string(index++) + ".ini");
        if (c.content != nullptr)
            WriteTextFile(path, c.content);
        EXPECT_EQ(platform::ReadProfileText("air", "url", path.c_str()), "");
        EXPECT_EQ(platform::ReadProfileInt("upgrade", "ver", 0, path.c_str()), 0);
        EXPECT_EQ(FileExists(path), c.content != nullptr);
    }
}

bool NoLeadBytes(unsigned char)
{
    return false;
}

bool LeadByteIn932(unsigned char byte)
{
    return ::IsDBCSLeadByteEx(932, byte) != FALSE;
}

TEST(PathTextTest, FolderEndsAtTheLastBackslashCharacter)
{
    struct Case {
        std::string path;
        LeadByteTest isLeadByte;
        int position;
        std::string folder;
    };
    const Case cases[] = {
        {"C:\\Program Files\\App\\updater.exe", NoLeadBytes, 20, "C:\\Program Files\\App\\"},
        {"C:\\updater.exe", NoLeadBytes, 2, "C:\\"},
        {"updater.exe", NoLeadBytes, -1, ""},
        {"", NoLeadBytes, -1, ""},
        {"\\", NoLeadBytes, 0, "\\"},
        {"Z:\\a\\\\b.exe", NoLeadBytes, 5, "Z:\\a\\\\"},
        // The search ends at the first NUL, as in a buffer the system filled.
        {std::string("C:\\a\0\\b.exe", 11), NoLeadBytes, 2, "C:\\"},
        // 0x95 0x5C is one character in code page 932; its second byte is no separator.
        {"C:\\dir\\\x95\x5C.exe", LeadByteIn932, 6, "C:\\dir\\"},
        {"C:\\dir\\\x95\x5C", LeadByteIn932, 6, "C:\\dir\\"},
        {"C:\\\x95\x5C\\app.exe", LeadByteIn932, 5, "C:\\\x95\x5C\\"},
        {"\x95\x5C\x95\x5C.exe", LeadByteIn932, -1, ""},
        // A lead byte without its second byte ends the search.
        {"C:\\dir\\\x95", LeadByteIn932, 6, "C:\\dir\\"},
        // In a single-byte code page the same bytes hold a separator.
        {"C:\\dir\\\x95\x5C.exe", NoLeadBytes, 8, "C:\\dir\\\x95\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("path: [" + c.path + "]");
        EXPECT_EQ(FindLastBackslash(c.path, c.isLeadByte), c.position);
        EXPECT_EQ(FolderOfPath(c.path, c.isLeadByte), c.folder);
    }
}

// Puts the run time's multibyte code page back to the process's ANSI code page.
struct CMultibyteCodePageGuard {
    ~CMultibyteCodePageGuard() { _setmbcp(_MB_CP_ANSI); }
};

TEST(PathTextTest, RunTimeLeadByteTestFollowsTheMultibyteCodePage)
{
    // The program folder is searched in the run time's multibyte code page, which must start
    // out as the process's ANSI code page for that search to follow the system's paths.
    EXPECT_EQ(_getmbcp(), static_cast<int>(::GetACP()));

    CMultibyteCodePageGuard guard;
    ASSERT_EQ(_setmbcp(932), 0);
    EXPECT_TRUE(platform::IsLeadByte(0x95));
    EXPECT_TRUE(platform::IsLeadByte(0x81));
    EXPECT_FALSE(platform::IsLeadByte('\\'));
    EXPECT_FALSE(platform::IsLeadByte('A'));
    EXPECT_EQ(FolderOfPath("C:\\dir\\\x95\x5C.exe", &platform::IsLeadByte), "C:\\dir\\");

    ASSERT_EQ(_setmbcp(_MB_CP_ANSI), 0);
    const bool ansiLead = ::IsDBCSLeadByteEx(::GetACP(), 0x95) != FALSE;
    EXPECT_EQ(platform::IsLeadByte(0x95), ansiLead);
    EXPECT_EQ(FolderOfPath("C:\\dir\\\x95\x5C.exe", &platform::IsLeadByte),
              ansiLead ? "C:\\dir\\" : "C:\\dir\\\x95\\");
}

TEST(PathTextTest, AppendTextWithAString)
{
    struct Case {
        std::string text;
        const char* string;
        std::string result;
    };
    const Case cases[] = {
        {"C:\\App\\", "client.ini", "C:\\App\\client.ini"},
        {"C:\\App\\", nullptr, "C:\\App\\"},
        {"C:\\App\\", "", "C:\\App\\"},
        {"", "client.ini", "client.ini"},
        {"", nullptr, ""},
        {"", "", ""},
        // The string ends at its NUL; the text keeps all of its bytes.
        {std::string("a\0b", 3), "cd\0ef", std::string("a\0bcd", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text: [" + c.text + "] string: [" + (c.string ? c.string : "(null)") + "]");
        const std::string before = c.text;
        EXPECT_EQ(AppendText(c.text, c.string), c.result);
        EXPECT_EQ(c.text, before);
    }
}

TEST(PathTextTest, AppendTextWithATextJoinsByLength)
{
    struct Case {
        std::string first;
        std::string second;
        std::string result;
    };
    const Case cases[] = {
        {"C:\\App\\", "Tallowmere.exe", "C:\\App\\Tallowmere.exe"},
        {"C:\\App\\", "", "C:\\App\\"},
        {"", "Temp", "Temp"},
        {"", "", ""},
        {std::string("a\0", 2), std::string("\0b", 2), std::string("a\0\0b", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("first: [" + c.first + "] second: [" + c.second + "]");
        EXPECT_EQ(AppendText(c.first, c.second), c.result);
    }
}

TEST(PathTextTest, CombinedLengthIsASigned32BitCount)
{
    constexpr std::size_t kMax = 2147483647u;
    struct Fits {
        std::size_t first;
        std::size_t second;
        int length;
    };
    const Fits fits[] = {
        {0, 0, 0},
        {3, 4, 7},
        {kMax, 0, INT_MAX},
        {0, kMax, INT_MAX},
        {kMax - 1, 1, INT_MAX},
        {1, kMax - 1, INT_MAX},
    };
    for (const Fits& c : fits) {
        SCOPED_TRACE(std::to_string(c.first) + " + " + std::to_string(c.second));
        EXPECT_EQ(CombinedTextLength(c.first, c.second), c.length);
    }

    const std::pair<std::size_t, std::size_t> beyond[] = {
        {kMax, 1},
        {1, kMax},
        {kMax, kMax},
        {kMax + 1, 0},
        {0, kMax + 1},
        {SIZE_MAX, 2},  // would wrap around to 1 in an unchecked sum
        {2, SIZE_MAX},
    };
    for (const auto& [first, second] : beyond) {
        SCOPED_TRACE(std::to_string(first) + " + " + std::to_string(second));
        EXPECT_THROW(CombinedTextLength(first, second), std::invalid_argument);
    }
}

TEST(ModuleFolderTest, IsTheFolderOfTheRunningProgram)
{
    const std::string folder = GetModuleFolder();
    EXPECT_EQ(folder, ProgramFolderOfTests());
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '\\');
    EXPECT_TRUE(FileExists(folder + "settings_test.exe"));
}

std::wstring Wide(const std::string& ansi)
{
    std::wstring wide(ansi.size(), L'\0');
    const int length = ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                             wide.data(), static_cast<int>(wide.size()));
    wide.resize(static_cast<size_t>(length));
    return wide;
}

TEST(ModuleFolderTest, WideFolderIsTheFolderOfTheRunningProgram)
{
    EXPECT_EQ(GetModuleFolderWide(), Wide(ProgramFolderOfTests()));
    EXPECT_EQ(GetAnsiProgramFolder(), std::optional<std::string>(ProgramFolderOfTests()));
}

// A folder whose name the ANSI code page cannot spell is reached through its short form; one
// with no short form (here: none at all, it does not exist) is not reached.
TEST(ModuleFolderTest, FolderOutsideTheCodePageIsReachedThroughItsShortForm)
{
    CTestFolder temp;
    const std::wstring folder = Wide(temp.Path()) + L"\\App \u65E5\u672C\\";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(::CreateDirectoryW((folder + L"bin").c_str(), nullptr));
    ASSERT_FALSE(platform::ExactAnsiSpelling(folder).has_value())
        << "the ANSI code page " << ::GetACP() << " spells the name; nothing to test";

    const std::optional<std::string> shortForm = ShortAnsiFolder(folder);
    ASSERT_TRUE(shortForm.has_value());
    EXPECT_EQ(shortForm->back(), '\\');
    EXPECT_EQ(shortForm->find('?'), std::string::npos) << *shortForm;
    // The ANSI calls reach the folder through it.
    EXPECT_TRUE(FolderExists(*shortForm + "bin")) << *shortForm;
    EXPECT_TRUE(::WritePrivateProfileStringA("upgrade", "ver", "7", (*shortForm + "client.ini").c_str()));
    EXPECT_EQ(::GetFileAttributesW((folder + L"client.ini").c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // An ASCII folder is spelled as it is, or by its own short form.
    const std::optional<std::string> plain = ShortAnsiFolder(Wide(temp.Path()) + L"\\");
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(FolderExists(*plain));

    EXPECT_FALSE(ShortAnsiFolder(Wide(temp.Path()) + L"\\Nowhere \u65E5\u672C\\").has_value());
}

// The machine's own keys go into a release's client.ini as the installed one holds them:
// present with the same value (as the profile calls read it), or absent, whatever the release's
// file says and however it says it; every other key stays the release's.
TEST(PlayerKeysTest, EveryKeyReadsInTheReleasesFileAsInTheInstalledOne)
{
    const std::string every = "[air]\r\nchannel=beta\r\ntimeout=30\r\nproxy=http://proxy.lan:3128\r\n"
                              "[upgrade]\r\nlog=1\r\nprogress=1\r\nreport=0\r\nrepair=1\r\n";
    // A release's client.ini: its own keys, which no machine keeps, and the lines `air` and
    // `upgrade` in the sections that the profile calls read (the first of each name).
    const auto release = [](const std::string& air = "", const std::string& upgrade = "") {
        return "[air]\r\nurl=https://a.example/server.ini\r\nurl.beta=https://a.example/beta.ini"
               "\r\n" + air + "[upgrade]\r\nver=9\r\ntitle=Release title\r\n" + upgrade +
               "[run]\r\napp=Game.exe\r\n";
    };
    const std::string otherwise =
        release("channel=gamma\r\ntimeout=5\r\nproxy=direct\r\n",
                "log=0\r\nprogress=0\r\nreport=1\r\nrepair=0\r\n");
    const std::vector<std::string> all = {"[air] channel", "[air] timeout", "[air] proxy",
                                          "[upgrade] log", "[upgrade] progress", "[upgrade] report",
                                          "[upgrade] repair"};
    const auto utf16 = [](const std::string& ascii) {
        std::string bytes = "\xFF\xFE";
        for (const char c : ascii)
            bytes.append({c, '\0'});
        return bytes;
    };
    struct Case {
        const char* name;
        std::string installed;
        std::string packaged;
        std::vector<std::string> changed;
    };
    const Case cases[] = {
        {"every key set otherwise by the release", every, otherwise, all},
        {"every key the player's, none the release's", every, release(), all},
        {"none the player's, every key the release's", "[air]\r\nurl=x\r\n", otherwise, all},
        {"the same values", every,
         release("channel=beta\r\ntimeout=30\r\nproxy=http://proxy.lan:3128\r\n",
                 "log=1\r\nprogress=1\r\nreport=0\r\nrepair=1\r\n"),
         {}},
        {"the same values spelled otherwise",
         "[air]\r\nchannel=beta\r\n[upgrade]\r\nlog=1\r\n",
         release("  Channel = \"beta\" \r\n", "LOG='1'\r\n"), {}},
        {"empty values", "[air]\r\nchannel=\r\n[upgrade]\r\nlog=  \r\n",
         release("channel=beta\r\n", "log=1\r\n"), {"[air] channel", "[upgrade] log"}},
        {"blanks and quotes that the value holds",
         "[air]\r\nchannel=\" be ta \"\r\nproxy=\"'x'\"\r\n[upgrade]\r\nlog=\"\"1\"\"\r\nreport=\"0\r\n",
         release(), {"[air] channel", "[air] proxy", "[upgrade] log", "[upgrade] report"}},
        {"a blank at the end of the value only", "[air]\r\nchannel=\"beta \"\r\n", release(),
         {"[air] channel"}},
        {"a key the release holds three times", "[upgrade]\r\nver=1\r\n",
         release("", "log=1\r\nlog=1\r\nLOG=0\r\n"), {"[upgrade] log"}},
        {"a line without '=' before the release's key", "[upgrade]\r\nlog=1\r\n",
         release("", "log\r\nlog=0\r\n"), {"[upgrade] log"}},
        {"the player's line without '='", "[upgrade]\r\nlog\r\nlog=1\r\n",
         release("", "log=1\r\n"), {"[upgrade] log"}},
        {"a second [upgrade] in the release", "[upgrade]\r\nlog=1\r\n",
         release() + "[upgrade]\r\nlog=0\r\n", {"[upgrade] log"}},
        {"a release's file in UTF-16", every, utf16(otherwise), all},
        {"a value of 254 characters", "[air]\r\nproxy=http://" + std::string(247, 'p') + "\r\n",
         release(), {"[air] proxy"}},
    };
    CTestFolder folder;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string installed = folder / ("installed" + std::to_string(index) + ".ini");
        const std::string packaged = folder / ("packaged" + std::to_string(index++) + ".ini");
        WriteTextFile(installed, c.installed);
        WriteTextFile(packaged, c.packaged);
        const auto read = [](const char* section, const char* key, const std::string& path) {
            return platform::ReadProfileTextIfPresent(section, key, path.c_str());
        };
        const std::pair<const char*, const char*> releaseKeys[] = {
            {"air", "url"}, {"air", "url.beta"}, {"upgrade", "ver"}, {"upgrade", "title"},
            {"run", "app"}};
        std::vector<std::optional<std::string>> before;
        for (const auto& [section, key] : releaseKeys)
            before.push_back(read(section, key, packaged));

        std::vector<std::string> changed;
        EXPECT_TRUE(KeepPlayerKeys(installed, packaged, changed));
        EXPECT_EQ(changed, c.changed);
        for (const PlayerKey& key : kPlayerKeys) {
            SCOPED_TRACE(std::string(key.section) + " " + key.name);
            EXPECT_EQ(read(key.section, key.name, packaged), read(key.section, key.name, installed));
        }
        for (std::size_t i = 0; i < std::size(releaseKeys); ++i)
            EXPECT_EQ(read(releaseKeys[i].first, releaseKeys[i].second, packaged), before[i])
                << releaseKeys[i].first << " " << releaseKeys[i].second;
    }
}

// A release's file that does not take the keys is said to be so (here a folder in its place,
// which no write reaches), and one that needs none of them is not written.
TEST(PlayerKeysTest, AFileThatDoesNotTakeTheKeysIsNamed)
{
    CTestFolder folder;
    const std::string installed = folder / "installed.ini";
    WriteTextFile(installed, "[upgrade]\r\nlog=1\r\n");
    const std::string packaged = folder / "packaged.ini";
    MakeFolders(packaged);
    std::vector<std::string> changed;
    EXPECT_FALSE(KeepPlayerKeys(installed, packaged, changed));

    const std::string same = folder / "same.ini";
    WriteTextFile(same, "[upgrade]\r\n log = 1 ; as the player wrote it\r\n");
    WriteTextFile(installed, "[upgrade]\r\nlog=1 ; as the player wrote it\r\n");
    changed.clear();
    EXPECT_TRUE(KeepPlayerKeys(installed, same, changed));
    EXPECT_TRUE(changed.empty());
    EXPECT_EQ(ReadTextFile(same), "[upgrade]\r\n log = 1 ; as the player wrote it\r\n");
}

}  // namespace
