// A release's manifest as text, as exact values: what is read whole, what is no manifest at
// all, which paths are plain relative paths, and the UTF-8 of its paths both ways.
#include "install/manifest_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// The newline belongs to the expected first line: the table in NoManifestButOneWhole has the same
// words ending in a carriage return and a newline refused.
const std::string kHead = "updater.exe release manifest, format 1\n";
// 64 lower-case hex digits, two for each byte of a SHA-256. The offset 70 in the first test counts
// on this length, and the same digits in capitals are refused.
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// Joins its arguments unchecked, so a test can put a malformed size, digest or path into an
// otherwise correct line. It takes raw bytes and does not go through ManifestLine, which keeps the
// parser's cases independent of the writer.
std::string Line(const std::string& path, const std::string& size = "4",
                 const std::string& digest = kDigest)
{
    return size + " " + digest + " " + path + "\n";
}

// A round trip: ManifestLine writes the entries and ParseManifest must return them equal and in
// the same order. The two literal lines at the end pin the format itself, which a writer and a
// reader sharing one mistake would not show.
TEST(ManifestTextTest, EntriesOfAnyNameReadBackExactly)
{
    ManifestEntry sample;
    ASSERT_TRUE(ParseHexDigits(kDigest, sample.sha256));
    std::vector<ManifestEntry> entries;
    for (const wchar_t* path :
         {L"Tallowmere.exe", L"bin\\engine.dll", L"levels\\caves map.dat", L"\x65E5\x672C\\\xE9t\xE9",
          L"emoji\\\xD83D\xDE00.txt", L"updater.exe", L"a b\\c'd"}) {
        ManifestEntry entry = sample;
        entry.path = path;
        // The index times 1000 gives each entry its own size, starting with an empty file of size
        // 0; entries[1] therefore reads "1000" below.
        entry.size = entries.size() * 1000;
        entries.push_back(entry);
    }
    std::string text = kHead;
    for (const ManifestEntry& entry : entries)
        text += ManifestLine(entry);
    std::string problem;
    const std::optional<std::vector<ManifestEntry>> read = ParseManifest(text, problem);
    ASSERT_TRUE(read.has_value()) << problem;
    EXPECT_EQ(*read, entries);
    EXPECT_EQ(ManifestLine(entries[1]), "1000 " + kDigest + " bin\\engine.dll\n");
    // Skips what stands before the path: "3000" is 4 characters, then a blank, 64 digits and a
    // blank, 70 in all. What remains is the path in UTF-8.
    EXPECT_EQ(ManifestLine(entries[3]).substr(70), "\xE6\x97\xA5\xE6\x9C\xAC\\\xC3\xA9t\xC3\xA9\n");
}

TEST(ManifestTextTest, NoManifestButOneWhole)
{
    struct Case {
        const char* name;
        std::string bytes;
        bool read;
        // Compared only when the text is read, so refused rows leave it out.
        std::size_t entries = 0;
    };
    // 130 * 1024 is 133120 letters, already past 128 KiB (131072 bytes) before the size and digest
    // are counted.
    const std::string longPath = "x\\" + std::string(130 * 1024, 'a');
    // Several rows sit right at a limit. 18446744073709551616 is 2^64, one more than 64 bits hold;
    // 251 letters and ".dat" make a name of 255, while 252 make 256. With two blanks after the
    // digest, the first separates and the second belongs to the name. "com1.txt" is a device,
    // "com10" is not. The literal "a\xC0\xAF" "b" is split because a hex escape would otherwise
    // take the b as another digit.
    const Case cases[] = {
        {"a release of no file", kHead, true, 0},
        {"two files", kHead + Line("a.txt") + Line("bin\\b.dll", "0"), true, 2},
        {"nothing", "", false},
        {"another first line", "updater.exe release manifest, format 2\n" + Line("a"), false},
        {"no first line", Line("a"), false},
        {"the last line without its end", kHead + Line("a").substr(0, Line("a").size() - 1), false},
        {"carriage returns", "updater.exe release manifest, format 1\r\n" + Line("a"), false},
        {"an entry with a carriage return", kHead + Line("a\r"), false},
        {"a size with a leading zero", kHead + Line("a", "04"), false},
        {"a negative size", kHead + Line("a", "-4"), false},
        {"a size past 64 bits", kHead + Line("a", "18446744073709551616"), false},
        {"a digest in capitals", kHead + Line("a", "4", "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"), false},
        {"a short digest", kHead + Line("a", "4", kDigest.substr(2)), false},
        {"no path", kHead + "4 " + kDigest + " \n", false},
        {"a name that begins with a blank, as Windows allows", kHead + "4 " + kDigest + "  a\n",
         true, 1},
        {"..", kHead + Line("..\\outside.txt"), false},
        {". inside", kHead + Line("bin\\.\\a.dll"), false},
        {"a drive", kHead + Line("C:\\Windows\\win.ini"), false},
        {"a leading backslash", kHead + Line("\\Windows\\win.ini"), false},
        {"a share", kHead + Line("\\\\server\\share\\x"), false},
        {"a forward slash", kHead + Line("bin/a.dll"), false},
        {"an empty name", kHead + Line("bin\\\\a.dll"), false},
        {"a trailing backslash", kHead + Line("bin\\"), false},
        {"a trailing dot", kHead + Line("a.txt."), false},
        {"a trailing blank", kHead + Line("a.txt "), false},
        {"a device", kHead + Line("CON"), false},
        {"a device with an extension", kHead + Line("bin\\nul.dll"), false},
        {"a numbered device", kHead + Line("com1.txt"), false},
        {"a device of the console", kHead + Line("conin$"), false},
        {"not a device", kHead + Line("console.txt") + Line("com10"), true, 2},
        {"names of 255 characters, the longest Windows takes",
         kHead + Line(std::string(255, 'a') + "\\" + std::string(251, 'b') + ".dat"), true, 1},
        {"a name of 256 characters", kHead + Line("bin\\" + std::string(252, 'b') + ".dat"), false},
        {"a stream", kHead + Line("a.txt:hidden"), false},
        {"a wildcard", kHead + Line("*.dll"), false},
        {"a control character", kHead + Line("a\tb"), false},
        {"the same file twice", kHead + Line("bin\\a.dll") + Line("bin\\a.dll"), false},
        {"the same file in another case", kHead + Line("Bin\\A.dll") + Line("bin\\a.DLL"), false},
        {"a line of more than 128 KiB", kHead + Line(longPath), false},
        {"bytes that are no UTF-8", kHead + Line("\xFF\xFE.txt"), false},
        {"an overlong UTF-8 slash", kHead + Line("a\xC0\xAF" "b"), false},
        {"a surrogate in UTF-8", kHead + Line("\xED\xA0\x80.txt"), false},
        {"a cut UTF-8 character", kHead + Line("\xE6\x97"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each row, so a reason left by an earlier refusal cannot satisfy the check that
        // this one gave its own.
        std::string problem;
        const std::optional<std::vector<ManifestEntry>> read = ParseManifest(c.bytes, problem);
        // Stops the whole test at the first row with the wrong outcome; the trace names that row.
        ASSERT_EQ(read.has_value(), c.read) << problem;
        if (read)
            EXPECT_EQ(read->size(), c.entries);
        else
            EXPECT_FALSE(problem.empty());
    }
    std::string problem;
    EXPECT_FALSE(ParseManifest(std::string(kMaxManifestBytes + 1, 'a'), problem).has_value());
}

TEST(ManifestTextTest, Utf8OfPathsBothWays)
{
    // Characters of one, two, three and four bytes: 10 bytes become 5 wide units, since the last,
    // U+1F600, takes the surrogate pair D83D DE00.
    EXPECT_EQ(WideFromUtf8("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"),
              std::wstring(L"a\xE9\x65E5\xD83D\xDE00"));
    EXPECT_EQ(Utf8FromWide(L"a\xE9\x65E5\xD83D\xDE00"),
              std::string("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"));
    // Half a surrogate pair stands for no character, so the conversion gives no value, whether a
    // high half ends the text or a low half begins it.
    EXPECT_FALSE(Utf8FromWide(std::wstring(L"lone\xD800")).has_value());
    EXPECT_FALSE(Utf8FromWide(std::wstring(L"\xDC00low")).has_value());
    // These bytes would decode to 0x110000, the first value beyond the range.
    EXPECT_FALSE(WideFromUtf8("\xF4\x90\x80\x80").has_value());  // past U+10FFFF
    // Three bytes spelling 0x2F, the forward slash, which one byte holds. Accepting it would give
    // the same character a second spelling.
    EXPECT_FALSE(WideFromUtf8("\xE0\x80\xAF").has_value());      // overlong
}

}  // namespace
