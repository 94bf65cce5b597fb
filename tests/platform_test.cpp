// The platform layer against the real system: the folder enumerator on real folders, the
// handle owners, the framework's application object and message box through the seam, profile
// reads, file signatures and the loading of system DLLs.
#include "platform/file_find.h"
#include "platform/framework.h"
#include "platform/handles.h"
#include "platform/profile.h"
#include "platform/wide_path.h"
#include "tests/support/legacy_signature.h"
#include "tests/support/fault_seam.h"
#include "tests/support/files.h"
#include "tests/support/shipped_folder.h"
#include "tests/support/signing.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Checks the platform layer with GoogleTest against real folders, handles, registry keys and child
// processes, with a fault seam supplying the failures and recording the message boxes. Most tests
// create a temporary folder, fill it, run the code on it and compare the outcome with a table of
// cases whose label goes into the trace. The folder tests share a walk that turns an enumeration
// into a list of entries. Seam settings and the current folder outlive a single test, so the
// fixtures reset the seam on both sides and tests that change the current folder put it back.
extern CWinApp theApp;

namespace {

// The name the framework gives this program: its executable's file name without extension.
constexpr const char* kProgramName = "platform_test";

// A copy of what the enumerator said about one entry, because its own answers change with the next
// step.
struct Entry {
    std::string name;  // UTF-8
    bool dots;
    bool directory;
};

// Walks an open enumeration as the folder walks do: step, then look at the current entry, until
// the step reports that the current entry is the last one. `stepsWithMore` counts the steps
// that reported a further entry.
std::vector<Entry> Walk(CFileFind& finder, int& stepsWithMore)
{
    // Returns one element per step, so three entries give the step results TRUE, TRUE, FALSE, a
    // `stepsWithMore` of 2 and a list of three.
    std::vector<Entry> entries;
    stepsWithMore = 0;
    BOOL more;
    // The body must run before the condition is tested: the step that returns FALSE still makes an
    // entry current, and a plain while loop would lose it. The limit of 10000 ends the walk if an
    // enumerator never reports its end.
    do {
        more = finder.FindNextFile();
        if (more) {
            ++stepsWithMore;
            EXPECT_EQ(finder.GetFindError(), 0u) << "an error while entries remain";
        }
        entries.push_back({Utf8(finder.GetFileName()), finder.IsDots() != FALSE,
                           finder.IsDirectory() != FALSE});
    } while (more && entries.size() < 10000);
    return entries;
}

std::vector<std::string> ManyNames(int count)
{
    // These four count towards `count`, so ManyNames(40) adds file0.dat to file35.dat; a count
    // below four still returns all four. The names starting with dots are ordinary files that must
    // not be taken for the dot entries.
    std::vector<std::string> names = {"README", "name with spaces.txt", ".dot-first", "..dots-first"};
    for (int i = 0; static_cast<int>(names.size()) < count; ++i)
        names.push_back("file" + std::to_string(i) + ".dat");
    return names;
}

// A folder path below `root` of at least `length` characters, in folders of 50.
std::string DeepFolder(const std::string& root, std::size_t length)
{
    // Only builds the text; the caller creates the folders if it needs them. Each round adds 51
    // characters, so the result can overshoot: a root of 40 characters and a length of 300 give 40
    // + 6 * 51 = 346. A root that is long enough already comes back unchanged.
    std::string path = root;
    for (char letter = 'a'; path.size() < length; ++letter)
        path += "\\" + std::string(50, letter);
    return path;
}

// TearDown runs even when a fatal assertion ends a test early, so a read failure set by one test
// cannot reach the next.
class CFileFindTest : public testing::Test {
protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }
};

TEST_F(CFileFindTest, StepSeesEveryEntryOnceAndTheLastOneStaysCurrent)
{
    struct Case {
        const char* label;
        std::vector<std::string> files;
        std::vector<std::string> folders;
    };
    // The emoji and the clef lie beyond U+FFFF, so they take two UTF-16 units each and show that
    // surrogate pairs survive the conversion to UTF-8 and back.
    const Case cases[] = {
        {"only the dot entries", {}, {}},
        {"one file", {"only.txt"}, {}},
        {"one folder", {}, {"sub"}},
        {"many entries", ManyNames(40), {"alpha", "zulu", "no_dot_folder"}},
        {"names in and outside the ANSI code page",
         {"日本.txt", "Ελληνικά.txt", "😀 smile.txt", "Ünïcödé"},
         {"データ", "𝄞"}},
    };
    CTestFolder folder;
    // Gives each case a folder of its own, case0 onwards; in a shared one the entries of earlier
    // cases would turn up as unexpected.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string root = folder / ("case" + std::to_string(index++));
        MakeFolders(root);
        // Maps each expected name to whether it is a folder. The dot entries are listed for an
        // empty folder too, so the first case still expects two entries.
        std::map<std::string, bool> expected = {{".", true}, {"..", true}};
        for (const std::string& name : c.files) {
            WriteTextFile(root + "\\" + name, name);
            expected[name] = false;
        }
        for (const std::string& name : c.folders) {
            MakeFolders(root + "\\" + name);
            expected[name] = true;
        }

        CFileFind finder;
        // A failure here must end the test, since the walk below has nothing to step through
        // without an open enumeration.
        ASSERT_TRUE(finder.FindFile(WidePath(root + "\\*.*").c_str(), 0));
        int stepsWithMore = 0;
        const std::vector<Entry> entries = Walk(finder, stepsWithMore);

        // Every step but the one onto the last entry reports a further entry.
        EXPECT_EQ(stepsWithMore, static_cast<int>(entries.size()) - 1);
        std::map<std::string, int> seen;
        for (const Entry& entry : entries) {
            SCOPED_TRACE(entry.name);
            ++seen[entry.name];
            // Has to be fatal and come before the lookup below: operator[] would insert an unknown
            // name and so enlarge the map whose size is compared after the loop.
            ASSERT_EQ(expected.count(entry.name), 1u);
            EXPECT_EQ(entry.directory, expected[entry.name]);
            EXPECT_EQ(entry.dots, entry.name == "." || entry.name == "..");
        }
        // Every name seen is known to be expected by now, so equal sizes mean that none is
        // missing.
        EXPECT_EQ(seen.size(), expected.size());
        for (const auto& [name, count] : seen)
            EXPECT_EQ(count, 1) << name;

        // After the step that reported the end, the last entry is still the current one, the
        // end is a clean one, and a further step neither reports more nor moves.
        ASSERT_FALSE(entries.empty());
        EXPECT_EQ(Utf8(finder.GetFileName()), entries.back().name);
        EXPECT_EQ(finder.GetFindError(), DWORD{ERROR_NO_MORE_FILES});
        EXPECT_FALSE(finder.FindNextFile());
        EXPECT_EQ(Utf8(finder.GetFileName()), entries.back().name);
        EXPECT_EQ(finder.GetFindError(), DWORD{ERROR_NO_MORE_FILES});
    }
}

TEST_F(CFileFindTest, SingleMatchIsReportedAsLastAndStaysCurrent)
{
    // The pattern leaves out other.dat and the dot entries, so the enumeration has exactly one
    // entry, and it is both the first and the last.
    CTestFolder folder;
    WriteTextFile(folder / "only.txt", "x");
    WriteTextFile(folder / "other.dat", "y");

    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(WidePath(folder / "*.txt").c_str()));
    // Nothing is current before the first step.
    EXPECT_EQ(finder.GetFileName(), L"");
    EXPECT_FALSE(finder.IsDots());

    // FALSE on the very first step means "this is the last one", not "nothing was found"; a caller
    // that stops here without looking would miss the file.
    EXPECT_FALSE(finder.FindNextFile());
    EXPECT_EQ(finder.GetFileName(), L"only.txt");
    EXPECT_FALSE(finder.IsDots());
    EXPECT_FALSE(finder.IsDirectory());
    EXPECT_EQ(finder.GetAttributes() & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(CFileFindTest, RefusesWhatCannotBeEnumeratedAndSaysWhy)
{
    // The marker makes sure the folder has an ordinary file, so "nothing matches" comes from the
    // pattern and the refused flag is not hidden by an empty folder.
    CTestFolder folder;
    WriteTextFile(folder / "marker.txt", "x");
    struct Case {
        const char* label;
        std::string pattern;
        DWORD flags;
        DWORD error;
    };
    // A missing folder and a pattern without a match give different errors. The deep path is
    // longer than MAX_PATH and must still be reported as not found, not as too long.
    const Case cases[] = {
        {"missing folder", folder / "missing\\*.*", 0, ERROR_PATH_NOT_FOUND},
        {"missing folder deep down", DeepFolder(folder.Path(), 300) + "\\*.*", 0,
         ERROR_PATH_NOT_FOUND},
        {"nothing matches", folder / "*.none", 0, ERROR_FILE_NOT_FOUND},
        {"flags other than 0", folder / "*.*", 1, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CFileFind finder;
        EXPECT_FALSE(finder.FindFile(WidePath(c.pattern).c_str(), c.flags));
        EXPECT_EQ(finder.GetFindError(), c.error);
        // After a refused FindFile, stepping and asking stay allowed and give the answers of an
        // enumerator with no current entry.
        EXPECT_FALSE(finder.FindNextFile());
        EXPECT_EQ(finder.GetFileName(), L"");
        EXPECT_FALSE(finder.IsDots());
        EXPECT_FALSE(finder.IsDirectory());
    }
}

TEST_F(CFileFindTest, FolderFarBeyond260CharactersIsEnumerated)
{
    CTestFolder folder;
    // The length is well above MAX_PATH (260), and the single folder names of 50 characters stay
    // below the limit for one name.
    const std::string deep = DeepFolder(folder.Path(), 400);
    MakeFolders(deep);
    WriteTextFile(deep + "\\marker.txt", "x");
    // Confirms the setup, so that a failure further down points at the enumerator and not at a
    // folder that was never made.
    ASSERT_TRUE(FileExists(deep + "\\marker.txt"));
    const std::wstring pattern = WidePath(deep + "\\*.*");
    ASSERT_GT(pattern.size(), 400u);

    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(pattern.c_str()));
    int stepsWithMore = 0;
    const std::vector<Entry> entries = Walk(finder, stepsWithMore);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const Entry& e) { return e.name == "marker.txt"; }),
              1);
    // The marker and the two dot entries.
    EXPECT_EQ(entries.size(), 3u);
    EXPECT_EQ(finder.GetFindError(), DWORD{ERROR_NO_MORE_FILES});
}

TEST_F(CFileFindTest, ReadThatBreaksOffIsToldApartFromTheLastEntry)
{
    CTestFolder folder;
    for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"})
        WriteTextFile(folder / name, name);
    struct Case {
        const char* label;
        int readsAllowed;
        std::size_t entries;  // the two dot entries and five files, or those seen before the break
        DWORD error;
    };
    // The first entry arrives without a counted read, and each read that succeeds adds one more.
    // With two reads allowed, the step onto the third entry runs into the failure, returns FALSE
    // and leaves that entry current: three entries. With none allowed it is one entry, and -1
    // means that no read fails.
    const Case cases[] = {
        {"every read succeeds", -1, 7, ERROR_NO_MORE_FILES},
        {"the third read fails", 2, 3, fault::kFolderReadError},
        {"the first read fails", 0, 1, fault::kFolderReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Set anew for each case, because the fixture resets the seam only between tests.
        fault::FailFolderReadsAfter(c.readsAllowed);
        CFileFind finder;
        ASSERT_TRUE(finder.FindFile(WidePath(folder / "*.*").c_str()));
        int stepsWithMore = 0;
        const std::vector<Entry> entries = Walk(finder, stepsWithMore);
        EXPECT_EQ(entries.size(), c.entries);
        // The entry made current by the step that reported the end is still there to handle.
        EXPECT_EQ(Utf8(finder.GetFileName()), entries.back().name);
        EXPECT_FALSE(entries.back().name.empty());
        // The step returns FALSE for a finished listing and for a broken one alike, so this error
        // code is what tells a complete list from a partial one.
        EXPECT_EQ(finder.GetFindError(), c.error);
    }
}

TEST_F(CFileFindTest, NullPatternListsTheCurrentFolder)
{
    CTestFolder folder;
    WriteTextFile(folder / "marker.txt", "x");
    // The current folder belongs to the whole process, so it has to be put back for the tests that
    // follow.
    char previous[MAX_PATH] = "";
    ASSERT_NE(::GetCurrentDirectoryA(MAX_PATH, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryA(folder.Path().c_str()));

    std::vector<std::string> names;
    {
        // The inner block closes the enumeration before the folder is left. A failing FindFile is
        // not a fatal assertion here, as that would return with the current folder still changed;
        // the empty list fails the check at the end instead.
        CFileFind finder;
        if (finder.FindFile()) {
            int stepsWithMore = 0;
            for (const Entry& entry : Walk(finder, stepsWithMore))
                names.push_back(entry.name);
        }
    }
    ::SetCurrentDirectoryA(previous);
    EXPECT_NE(std::find(names.begin(), names.end(), "marker.txt"), names.end());
}

TEST_F(CFileFindTest, CloseEndsTheEnumerationAndReleasesTheFolder)
{
    CTestFolder folder;
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        WriteTextFile(folder / name, name);
    // Lies inside the first folder, which lets the checks below tell an open child folder from an
    // open parent.
    const std::string other = folder / "other";
    MakeFolders(other);

    CFileFind finder;
    ASSERT_TRUE(finder.FindFile(WidePath(folder / "*.*").c_str()));
    ASSERT_FALSE(NothingHoldsOpen(folder.Path()));  // shows that the check sees an enumeration
    // TRUE shows that entries remain, so the Close below interrupts a listing that is still
    // running.
    ASSERT_TRUE(finder.FindNextFile());

    finder.Close();
    EXPECT_TRUE(NothingHoldsOpen(folder.Path()));
    EXPECT_FALSE(finder.FindNextFile());
    EXPECT_EQ(finder.GetFileName(), L"");
    EXPECT_FALSE(finder.IsDots());
    EXPECT_FALSE(finder.IsDirectory());

    // The enumerator can be used again, and a new enumeration releases the one before it.
    ASSERT_TRUE(finder.FindFile(WidePath(folder / "*.*").c_str()));
    ASSERT_TRUE(finder.FindNextFile());
    // No Close comes before this call: FindFile itself has to drop the old enumeration along with
    // its current entry.
    ASSERT_TRUE(finder.FindFile(WidePath(other + "\\*.*").c_str()));
    EXPECT_EQ(finder.GetFileName(), L"");
    EXPECT_TRUE(NothingHoldsOpen(folder.Path()));
    EXPECT_FALSE(NothingHoldsOpen(other));
    finder.Close();
    EXPECT_TRUE(NothingHoldsOpen(other));
}

TEST_F(CFileFindTest, DestructionReleasesTheFolder)
{
    CTestFolder folder;
    WriteTextFile(folder / "a.txt", "a");
    {
        // The listing is left unfinished with entries still to come, so the release must come from
        // the destructor and not from reaching the end.
        CFileFind finder;
        ASSERT_TRUE(finder.FindFile(WidePath(folder / "*.*").c_str()));
        ASSERT_TRUE(finder.FindNextFile());
        ASSERT_FALSE(NothingHoldsOpen(folder.Path()));
    }
    EXPECT_TRUE(NothingHoldsOpen(folder.Path()));
}

TEST(WidePathTest, FullPathsAreNormalisedAndPrefixed)
{
    CTestFolder folder;
    const std::wstring here = Wide(folder.Path());
    wchar_t previous[MAX_PATH] = L"";
    ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    ASSERT_TRUE(::SetCurrentDirectoryW(here.c_str()));
    // The drive with its colon, such as "C:". A lone backslash resolves against the current drive,
    // so the expected value has to follow wherever the temporary folder lies.
    const std::wstring drive = here.substr(0, 2);
    // Two of these with "C:\" and one separator make 3 + 300 + 1 + 300 = 604 characters.
    const std::wstring longName(300, L'n');
    struct Case {
        const char* label;
        std::wstring path;
        std::wstring expected;
    };
    // Windows does not normalise a path that has the extended prefix, so slashes, doubled
    // backslashes and dot segments must be resolved before it is added. For the same reason ".."
    // in a path prefixed already has its literal meaning and must stay.
    const Case cases[] = {
        {"a full path", L"C:\\App\\x.txt", L"\\\\?\\C:\\App\\x.txt"},
        {"a double backslash, as the copy's target paths once had", L"C:\\App\\\\x.txt",
         L"\\\\?\\C:\\App\\x.txt"},
        {"dot segments", L"C:\\App\\Temp\\..\\.\\x.txt", L"\\\\?\\C:\\App\\x.txt"},
        {"forward slashes", L"C:/App/x.txt", L"\\\\?\\C:\\App\\x.txt"},
        {"a trailing backslash goes", L"C:\\App\\", L"\\\\?\\C:\\App"},
        {"but a drive's root keeps it", L"C:\\", L"\\\\?\\C:\\"},
        {"a name outside the ANSI code page", L"C:\\App\\\u65E5\u672C\U0001F600.txt",
         L"\\\\?\\C:\\App\\\u65E5\u672C\U0001F600.txt"},
        {"far beyond 260 characters", L"C:\\" + longName + L"\\" + longName,
         L"\\\\?\\C:\\" + longName + L"\\" + longName},
        {"a share", L"\\\\server\\share\\App\\x.txt", L"\\\\?\\UNC\\server\\share\\App\\x.txt"},
        {"relative to the current folder", L"sub\\x.txt", L"\\\\?\\" + here + L"\\sub\\x.txt"},
        {"the root of the current drive", L"\\", L"\\\\?\\" + drive + L"\\"},
        {"prefixed already: kept as it is", L"\\\\?\\C:\\App\\..\\x", L"\\\\?\\C:\\App\\..\\x"},
        {"empty", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Not fatal, so that the loop always gets to the line that restores the current folder.
        EXPECT_EQ(platform::ExtendedPath(c.path), c.expected);
    }
    ::SetCurrentDirectoryW(previous);
}

TEST(WidePathTest, JoinAddsOneBackslashBetweenFolderAndName)
{
    // The drive's root in the second check ends in a backslash already, so none may be added
    // there. A search pattern is joined like a name.
    EXPECT_EQ(platform::JoinPath(L"\\\\?\\C:\\App", L"x.txt"), L"\\\\?\\C:\\App\\x.txt");
    EXPECT_EQ(platform::JoinPath(L"\\\\?\\C:\\", L"x.txt"), L"\\\\?\\C:\\x.txt");
    EXPECT_EQ(platform::JoinPath(L"\\\\?\\C:\\App", L"*"), L"\\\\?\\C:\\App\\*");
}

HANDLE NewEvent()
{
    // An unnamed event, so each call creates a new object with its own handle and nothing else
    // refers to it.
    return ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

bool IsOpen(HANDLE handle)
{
    // The query fails for a closed handle. Windows may give a closed value to a new handle, so ask
    // before anything else is opened.
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) != FALSE;
}

TEST(HandleOwnerTest, DestructionAndResetClose)
{
    const HANDLE first = NewEvent();
    ASSERT_NE(first, nullptr);
    {
        platform::CUniqueHandle owner(first);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), first);
    }
    EXPECT_FALSE(IsOpen(first));

    platform::CUniqueHandle owner(NewEvent());
    const HANDLE held = owner.get();
    // Made while `held` is still open, so the two values must differ. Made after the close, it
    // could get the same value, and `held` would then look open.
    const HANDLE next = NewEvent();
    ASSERT_TRUE(IsOpen(held));
    owner.reset(next);
    EXPECT_FALSE(IsOpen(held));
    EXPECT_TRUE(IsOpen(next));
    EXPECT_EQ(owner.get(), next);
    // Without an argument, reset closes the handle and leaves the owner empty.
    owner.reset();
    EXPECT_FALSE(IsOpen(next));
    EXPECT_FALSE(owner);
    EXPECT_EQ(owner.get(), nullptr);
}

TEST(HandleOwnerTest, MoveTransfersOwnershipAndAssignmentClosesTheOldHandle)
{
    platform::CUniqueHandle source(NewEvent());
    const HANDLE moved = source.get();
    platform::CUniqueHandle built(std::move(source));
    // The moved-from owner is examined on purpose: if it kept the handle, both destructors would
    // close it.
    EXPECT_FALSE(source);
    EXPECT_EQ(source.get(), nullptr);
    EXPECT_EQ(built.get(), moved);
    EXPECT_TRUE(IsOpen(moved));

    platform::CUniqueHandle assigned(NewEvent());
    const HANDLE replaced = assigned.get();
    assigned = std::move(built);
    EXPECT_FALSE(IsOpen(replaced));
    EXPECT_EQ(assigned.get(), moved);
    EXPECT_FALSE(built);
    EXPECT_TRUE(IsOpen(moved));

    // Assigning an owner to itself keeps the handle open and owned.
    platform::CUniqueHandle& alias = assigned;
    // An assignment that closed its own handle first and then took over the source's value would
    // end up owning a closed handle here.
    assigned = std::move(alias);
    EXPECT_EQ(assigned.get(), moved);
    EXPECT_TRUE(IsOpen(moved));
}

TEST(HandleOwnerTest, ReleaseGivesUpTheHandleWithoutClosingIt)
{
    // Declared outside the block so that the handle can still be checked after its former owner is
    // gone.
    HANDLE released = nullptr;
    {
        platform::CUniqueHandle owner(NewEvent());
        released = owner.release();
        EXPECT_FALSE(owner);
    }
    EXPECT_TRUE(IsOpen(released));
    // Takes the handle over again so that the event is closed when the test ends.
    platform::CUniqueHandle closer(released);
}

TEST(HandleOwnerTest, FileAndFindOwnersUseInvalidHandleValueAsEmpty)
{
    CTestFolder folder;
    const std::string path = folder / "held.txt";
    WriteTextFile(path, "x");

    // CreateFile and FindFirstFile report failure with INVALID_HANDLE_VALUE, while CreateEvent
    // returns null. Each owner must treat the failure value of its own calls as empty, or a failed
    // open would look like a held handle.
    EXPECT_EQ(platform::CUniqueHandle().get(), nullptr);
    EXPECT_EQ(platform::CUniqueFileHandle().get(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::CUniqueFindHandle().get(), INVALID_HANDLE_VALUE);
    EXPECT_FALSE(platform::CUniqueFileHandle(INVALID_HANDLE_VALUE));
    EXPECT_FALSE(platform::CUniqueFindHandle(INVALID_HANDLE_VALUE));

    platform::CUniqueFileHandle file(::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr,
                                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file);
    const HANDLE raw = file.get();
    file.reset();
    EXPECT_FALSE(IsOpen(raw));
    EXPECT_FALSE(file);

    WIN32_FIND_DATAA data;
    platform::CUniqueFindHandle find(::FindFirstFileA((folder / "*").c_str(), &data));
    ASSERT_TRUE(find);
    // A search handle is closed with FindClose and is no ordinary kernel handle, so IsOpen does
    // not suit it; whether the folder is still held is checked instead.
    ASSERT_FALSE(NothingHoldsOpen(folder.Path()));
    find.reset();
    EXPECT_TRUE(NothingHoldsOpen(folder.Path()));
}

// The reset also clears the recorded message boxes, which the tests count.
class FrameworkTest : public testing::Test {
protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }
};

TEST_F(FrameworkTest, MessageBoxIsTitledWithTheProgramAndShowsTheTextUnchanged)
{
    struct Case {
        const char* text;
        UINT type;
        UINT shownType;
    };
    // The exclamation icon is added only when the caller names no icon. Percent signs must not be
    // treated as a format, and bytes above 0x7F must arrive unchanged; the "p" after \xC4 ends the
    // escape, as it is not a hex digit.
    const Case cases[] = {
        {"exit for other reason ", MB_OK, MB_OK | MB_ICONEXCLAMATION},
        {"100% done: %s %d\n", MB_OK, MB_OK | MB_ICONEXCLAMATION},
        {"", MB_OK, MB_OK | MB_ICONEXCLAMATION},
        {"an icon of the caller's own", MB_OK | MB_ICONINFORMATION, MB_OK | MB_ICONINFORMATION},
        {"\xC4pfel \x95\x5C", MB_OKCANCEL | MB_ICONSTOP, MB_OKCANCEL | MB_ICONSTOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts the record afresh, so the count of one below refers to this case alone.
        fault::Reset();
        EXPECT_EQ(AfxMessageBox(c.text, c.type, 0), IDOK);
        const std::vector<fault::MessageBoxCall> boxes = fault::MessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].owner, nullptr);
        EXPECT_EQ(boxes[0].text, c.text);
        // This test makes no AfxWinInit call of its own, so the title must not depend on one.
        EXPECT_EQ(boxes[0].title, kProgramName);
        // Application-modal: no system or task mode bits.
        EXPECT_EQ(boxes[0].type, c.shownType);
    }
}

TEST_F(FrameworkTest, MessageBoxDefaultsToOkWithTheExclamationIcon)
{
    // Relies on the default arguments and must show the same box as an explicit MB_OK.
    AfxMessageBox("exit for other reason ");
    const std::vector<fault::MessageBoxCall> boxes = fault::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].type, UINT{MB_OK | MB_ICONEXCLAMATION});
}

TEST_F(FrameworkTest, InitialisationFillsInTheApplicationObject)
{
    const HINSTANCE instance = ::GetModuleHandleA(nullptr);
    const LPSTR commandLine = ::GetCommandLineA();
    // The show mode is neither 0 nor SW_SHOWNORMAL, so a field left at a usual default would not
    // pass the check below.
    ASSERT_NE(AfxWinInit(instance, nullptr, commandLine, SW_SHOWMINNOACTIVE), FALSE);

    EXPECT_EQ(AfxGetApp(), &theApp);
    EXPECT_EQ(theApp.m_hInstance, instance);
    EXPECT_EQ(theApp.m_lpCmdLine, commandLine);
    EXPECT_EQ(theApp.m_nCmdShow, SW_SHOWMINNOACTIVE);
    ASSERT_NE(theApp.m_pszAppName, nullptr);
    // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
    EXPECT_STREQ(theApp.m_pszAppName, kProgramName);

    // The message box takes its title from the initialised application object.
    AfxMessageBox("after initialisation", MB_OK, 0);
    const std::vector<fault::MessageBoxCall> boxes = fault::MessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, kProgramName);
}

TEST_F(FrameworkTest, InitialisationFailureIsReported)
{
    // Stays in force until the fixture's TearDown, which keeps it away from later tests.
    fault::FailFrameworkInit(true);
    EXPECT_EQ(AfxWinInit(::GetModuleHandleA(nullptr), nullptr, ::GetCommandLineA(), 0), FALSE);
}

std::vector<uint8_t> Bytes(const std::string& hex)
{
    // Two digits make one byte, so "d349" gives 0xd3 and 0x49. An odd last digit is dropped and an
    // empty string gives no bytes; std::stoi throws on a pair that does not start with a hex
    // digit.
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// A signature made by `openssl dgst -sha256 -sign` with the test key, turned from DER into r
// then s: what a server operator's tools produce must check out here.
TEST(SignatureTest, ChecksAnOpensslSignatureOfTheFileAndNothingElse)
{
    // The signature covers exactly these bytes, the newline included, so neither string can be
    // edited without the other.
    const std::string message = "release package bytes\n";
    // One line each for r and s: 64 hex digits, 32 bytes.
    const std::string goodSignature =
        "d34947f1774e467503ba878949ea33c026bebf2b3c62fe5058c451ef38d83ca6"
        "5ecd044b1c5a39a13551aa0d9ea6c85b04f4ddbea4134c0518879b2817605c41";
    std::string badSignature = goodSignature;
    // Always changes the digit, whatever it was. Index 70 is the seventh digit of s, a 4 here,
    // which becomes 0; the length stays right, so only the check itself can reject it.
    badSignature[70] = badSignature[70] == '0' ? '1' : '0';
    CTestFolder folder;
    WriteTextFile(folder / "signed.bin", message);
    // As long as the signed message and different only in the last byte.
    WriteTextFile(folder / "changed.bin", "release package bytes!");

    struct Case {
        const char* name;
        std::string file;
        std::string key;
        std::string signature;
        bool valid;
    };
    // Keys and signatures that are one byte short, and a file that is missing, must give a plain
    // false like a mismatch does. Replacing the first two digits keeps the key's length and
    // changes its first byte.
    const Case cases[] = {
        {"the signed file", folder / "signed.bin", kTestPublicKeyHex, goodSignature, true},
        {"another file", folder / "changed.bin", kTestPublicKeyHex, goodSignature, false},
        {"a changed signature", folder / "signed.bin", kTestPublicKeyHex, badSignature, false},
        {"another key", folder / "signed.bin", std::string(kTestPublicKeyHex).replace(0, 2, "bd"),
         goodSignature, false},
        {"a short key", folder / "signed.bin", std::string(kTestPublicKeyHex).substr(2),
         goodSignature, false},
        {"a short signature", folder / "signed.bin", kTestPublicKeyHex, goodSignature.substr(2),
         false},
        {"a missing file", folder / "missing.bin", kTestPublicKeyHex, goodSignature, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform::VerifyFileSignature(c.file, Bytes(c.key), Bytes(c.signature)), c.valid);
    }
    // The tests' own signing agrees with openssl's verification of the same key.
    EXPECT_TRUE(platform::VerifyFileSignature(folder / "changed.bin", Bytes(kTestPublicKeyHex),
                                              Bytes(SignHex("release package bytes!"))));
}

// A key given with an empty value must not read as a missing key: one means "no key", the
// other a key that cannot be used.
TEST(ProfileTest, ReadIfPresentTellsAMissingKeyFromAnEmptyOne)
{
    CTestFolder folder;
    const std::string path = folder / "client.ini";
    // "blank" holds only spaces and "comment" a semicolon after its value. The two values starting
    // with a control character check that ordinary text is never taken for a sign that the key is
    // missing.
    WriteTextFile(path,
                  "[upgrade]\r\n"
                  "empty=\r\n"
                  "blank=   \r\n"
                  "value=abc\r\n"
                  "comment=abcd   ; note\r\n"
                  "first=\x01missing\r\n"
                  "second=\x02missing\r\n"
                  "[other]\r\n"
                  "elsewhere=1\r\n");
    struct Case {
        const char* section;
        const char* key;
        std::string file;
        std::optional<std::string> value;
    };
    // An empty string means the key is there without a value, and nullopt that it was not found.
    // Section and key ignore case, a semicolon inside a value belongs to it, a key of another
    // section does not count, and a missing file reads like a missing key.
    const Case cases[] = {
        {"upgrade", "empty", path, ""},
        {"upgrade", "blank", path, ""},
        {"upgrade", "value", path, "abc"},
        {"UPGRADE", "VALUE", path, "abc"},
        {"upgrade", "comment", path, "abcd   ; note"},
        {"upgrade", "first", path, "\x01missing"},
        {"upgrade", "second", path, "\x02missing"},
        {"upgrade", "missing", path, std::nullopt},
        {"upgrade", "elsewhere", path, std::nullopt},
        {"absent", "value", path, std::nullopt},
        {"upgrade", "value", folder / "missing.ini", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " in " + c.file);
        EXPECT_EQ(platform::ReadProfileTextIfPresent(c.section, c.key, c.file.c_str()), c.value);
    }
}

// Tells CUniqueResource which value means empty and how to close, since a registry key needs
// RegCloseKey and not CloseHandle.
struct RegistryKeyTraits {
    using pointer = HKEY;
    static pointer invalid() noexcept { return nullptr; }
    static void close(pointer h) noexcept { ::RegCloseKey(h); }
};

// Wine prefers its own built-in DLL to a file of the same name that its search finds, where
// Windows takes the file. This Wine setting (which Windows ignores) makes `program` take the
// file `dll` as Windows would, while the owner lives.
class CWindowsLoadOrder {
public:
    CWindowsLoadOrder(const std::string& program, const char* dll)
        : m_szKey("Software\\Wine\\AppDefaults\\" + program)
    {
        // Stays null if the key cannot be created, which leaves the owner below empty. The checks
        // are not fatal because GoogleTest's fatal assertions cannot be used in a constructor.
        HKEY raw = nullptr;
        EXPECT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, (m_szKey + "\\DllOverrides").c_str(), 0,
                                    nullptr, 0, KEY_SET_VALUE, nullptr, &raw, nullptr),
                  ERROR_SUCCESS);
        platform::CUniqueResource<RegistryKeyTraits> key(raw);
        static const char kOrder[] = "native,builtin";
        // A REG_SZ value is stored with its terminating null, and sizeof counts it: 14 characters
        // and the null make 15 bytes.
        EXPECT_EQ(::RegSetValueExA(key.get(), dll, 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(kOrder), sizeof(kOrder)),
                  ERROR_SUCCESS);
    }
    // Removes the program's whole key with its DllOverrides subkey, and with it anything else
    // stored there under this program name.
    ~CWindowsLoadOrder() { ::RegDeleteTreeA(HKEY_CURRENT_USER, m_szKey.c_str()); }
    // A copy's destructor would delete the key while the first owner still relies on it.
    CWindowsLoadOrder(const CWindowsLoadOrder&) = delete;
    CWindowsLoadOrder& operator=(const CWindowsLoadOrder&) = delete;

private:
    std::string m_szKey;
};

// A stand-in bcrypt.dll beside a program, where Windows looks first for a DLL that is not a
// KnownDLL: the product's loads must get the system's own.
TEST(SystemLibraryTest, StandInBesideTheProgramIsNotLoaded)
{
    CTestFolder folder;
    CopyOrFail(ProgramFolderOfTests() + "library_probe.exe", folder / "library_probe.exe");
    CopyOrFail(ProgramFolderOfTests() + "planted_library.dll", folder / "bcrypt.dll");
    // Must exist before the first probe starts and last until the final one has ended.
    CWindowsLoadOrder loadOrder("library_probe.exe", "bcrypt");

    struct Case {
        const char* mode;
        DWORD exitCode;  // 0: the system's bcrypt.dll, 1: the stand-in
    };
    const Case cases[] = {
        {"plain", 1},  // the default search does find the stand-in
        {"restricted", 0},
        {"system", 0},
        {"digest", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        // The quotes keep a folder path with spaces together as one argument.
        platform::CUniqueHandle probe =
            StartProcess("\"" + (folder / "library_probe.exe") + "\" " + c.mode, folder.Path());
        ASSERT_TRUE(probe);
        // The exit code is final only after the process has ended; the limit of 60 seconds keeps a
        // hanging probe from blocking the whole run.
        ASSERT_EQ(::WaitForSingleObject(probe.get(), 60000), WAIT_OBJECT_0);
        // Neither of the two expected codes, so a value that was never filled in cannot pass.
        DWORD exitCode = 99;
        ASSERT_TRUE(::GetExitCodeProcess(probe.get(), &exitCode));
        EXPECT_EQ(exitCode, c.exitCode);
    }
}

}  // namespace
