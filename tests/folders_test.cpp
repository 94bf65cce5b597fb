// Copying a folder tree over another and removing a tree, on real trees in a fresh folder.
// The expectations that depend on the order of entries take it from the system's own
// enumeration, so they hold whatever order the file system delivers.
#include "folders/copy_folder.h"
#include "folders/delete_folder.h"
#include "platform/handles.h"
#include "tests/support/fault_seam.h"
#include "tests/support/files.h"
#include "tests/support/folder_link.h"
#include "tests/support/host_shell.h"
#include "tests/support/temp_folder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // relative path, content

// `root` is made even when `files` is empty. A relative path may name folders that do not exist
// yet: each file's parent chain is made just before the file is written, so the order of the list
// does not matter.
void WriteTree(const std::string& root, const Files& files)
{
    MakeFolders(root);
    for (const auto& [relative, content] : files) {
        const std::string path = root + "\\" + relative;
        // The separator is always found, since one was just put between `root` and the relative
        // path. With root `T` and `sub\a.txt` the cut leaves `T\sub`; with `a.txt` it leaves `T`,
        // which exists already.
        const std::string::size_type slash = path.rfind('\\');
        MakeFolders(path.substr(0, slash));
        WriteTextFile(path, content);
    }
}

// The names directly in `folder`, dot entries left out, in the order the system delivers them.
std::vector<std::string> EnumerationOrder(const std::string& folder)
{
    return NamesIn(folder);
}

// Every file and folder below `root`, folders with a trailing backslash, links marked and not
// entered, sorted.
std::vector<std::string> AllEntries(const std::string& root, const std::string& relative = "")
{
    std::vector<std::string> entries;
    const std::string folder = relative.empty() ? root : root + "\\" + relative;
    for (const std::string& name : EnumerationOrder(folder)) {
        // Names stay relative to `root` through the whole recursion, so the lists of two different
        // trees can be compared directly.
        const std::string child = relative.empty() ? name : relative + "\\" + name;
        // The link test has to come before the folder test. A link to a folder can pass as a
        // folder too, and entering it would list files that lie outside the tree.
        if (Attributes(root + "\\" + child) & FILE_ATTRIBUTE_REPARSE_POINT) {
            entries.push_back(child + " (link)");
        } else if (FolderExists(root + "\\" + child)) {
            entries.push_back(child + "\\");
            const std::vector<std::string> below = AllEntries(root, child);
            entries.insert(entries.end(), below.begin(), below.end());
        } else {
            entries.push_back(child);
        }
    }
    // The sort makes the result independent of the enumeration order. Lists written by hand in the
    // tests must follow the same byte order, in which `sub\` comes directly before `sub\b.txt`.
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Opens `path` so that no one else can read, write or delete it until the owner goes.
platform::CUniqueFileHandle HoldWithoutSharing(const std::string& path)
{
    // The share mode of 0 does the blocking. OPEN_EXISTING makes nothing, so callers write the
    // file first, and they check the handle before they rely on the hold.
    return platform::CUniqueFileHandle(::CreateFileW(WidePath(path).c_str(), GENERIC_READ, 0,
                                                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                     nullptr));
}

// A relative folder path of at least `length` characters, in folders of 50.
std::string DeepRelativeFolder(std::size_t length)
{
    std::string path;
    // After n folders the path has 51n - 1 characters: five give 254 and six give 305, so a length
    // of 300 ends with the folders `a...` to `f...`. That exceeds MAX_PATH (260) while each single
    // name stays short. The letters last for 26 folders, or 1325 characters.
    for (char letter = 'a'; path.size() < length; ++letter)
        path += (path.empty() ? "" : "\\") + std::string(50, letter);
    return path;
}

// Files with names outside the ANSI code page (Japanese, Greek, and characters beyond the
// Basic Multilingual Plane, which UTF-16 writes as two units) at every level.
Files UnicodeFiles()
{
    return {{"日本.txt", "Japanese"},
            {"Ελληνικά\\αρχείο.txt", "Greek"},
            {"😀\\𝄞 music.txt", "astral"},
            {"😀\\データ\\ファイル.dat", "below"}};
}

// `folder` is a plain prefix: either empty or ending in a backslash. The result has count + 1
// files because of README, so a count of 30 gives 31. Each numbered file holds the square of its
// number (`file 7.dat` holds 49), so contents that end up under the wrong name show in a listing.
Files ManyFiles(const std::string& folder, int count)
{
    Files files = {{folder + "README", "no dot in the name"}};
    for (int i = 0; i < count; ++i)
        files.push_back({folder + "file " + std::to_string(i) + ".dat", std::to_string(i * i)});
    return files;
}

// Takes `a` by value, so the caller's list stays as it is. Duplicates are not removed: the two
// lists must not share a path, because tests compare the length of the joined list with the number
// of files on disk.
Files Joined(Files a, const Files& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fault settings live outside the fixture and would carry over from one test to the next. They
// are cleared on both sides, so a test that an ASSERT ends between setting a fault and resetting
// it does not disturb its successor.
class CopyFolderTest : public testing::Test {
protected:
    void SetUp() override { fault::Reset(); }
    // Runs before `m_folder` is destroyed, so no injected fault is active by then.
    void TearDown() override { fault::Reset(); }

    // GoogleTest builds a new fixture object for each test, so each test gets its own folder. The
    // cases within one test share it and keep apart by numbered names.
    CTestFolder m_folder;
};

// The target does not exist before the call, so the copy has to make it along with every folder
// below. Each case is compared twice: by the contents of the files and by the complete list of
// entries.
TEST_F(CopyFolderTest, EveryFileLandsAtTheSameRelativePlace)
{
    struct Case {
        const char* label;
        Files files;
        // Relative to the source. They are listed separately because `files` can only bring about
        // folders that have a file somewhere below them.
        std::vector<std::string> emptyFolders;
    };
    const Case cases[] = {
        {"one file", {{"only.txt", "only"}}, {}},
        {"one file in a subfolder", {{"sub\\only.txt", "only"}}, {}},
        {"three levels with a file at each",
         {{"top.txt", "0"},
          {"one\\1.txt", "1"},
          {"one\\two\\2.txt", "2"},
          {"one\\two\\three\\3.txt", "3"}},
         {"one\\two\\three\\empty", "zz-empty"}},
        {"many entries in each folder", Joined(ManyFiles("", 30), ManyFiles("sub\\", 30)), {}},
        {"names outside the ANSI code page", UnicodeFiles(), {"空のフォルダ"}},
        {"a file about 300 characters below the source",
         {{DeepRelativeFolder(300) + "\\deep.txt", "deep"}, {"top.txt", "top"}},
         {DeepRelativeFolder(300) + "\\empty"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = m_folder / ("source" + std::to_string(index));
        const std::string target = m_folder / ("target" + std::to_string(index));
        ++index;
        WriteTree(source, c.files);
        for (const std::string& empty : c.emptyFolders)
            MakeFolders(source + "\\" + empty);
        // Taken before the copy, so that the last check of the loop can show that the source kept
        // all its entries.
        const std::vector<std::string> before = AllEntries(source);

        EXPECT_EQ(CopyFolder(source, target), 1);

        // The listing has one line per file. Comparing its length with the case's own list rules
        // out that the next check passes merely because both listings are empty or short in the
        // same way.
        EXPECT_EQ(TreeListing(target).size(), c.files.size());
        EXPECT_EQ(TreeListing(target), TreeListing(source));
        // Empty folders do not appear in the listing of files, so only this comparison shows that
        // they were copied.
        EXPECT_EQ(AllEntries(target), before);
        EXPECT_EQ(AllEntries(source), before);
    }
}

TEST_F(CopyFolderTest, ReplacesFilesInBothTreesAndLeavesTargetOnlyFilesAlone)
{
    const std::string source = m_folder / "Temp";
    const std::string target = m_folder / "App";
    WriteTree(source, {{"same.txt", "new"}, {"sub\\same.txt", "new below"}, {"added.txt", "added"}});
    // The old `same.txt` is longer than the new one on purpose: writing over it without cutting it
    // off would leave `new and longer`. The files found only here, one of them in a folder the
    // source lacks, must survive.
    WriteTree(target, {{"same.txt", "old and longer"},
                       {"sub\\same.txt", "old below"},
                       {"mine.txt", "mine"},
                       {"sub\\mine.txt", "mine below"},
                       {"only\\kept.txt", "kept"}});

    EXPECT_EQ(CopyFolder(source, target), 1);

    EXPECT_EQ(TreeListing(target), (std::vector<std::string>{
                                       "added.txt=added",
                                       "mine.txt=mine",
                                       "only\\kept.txt=kept",
                                       "same.txt=new",
                                       "sub\\mine.txt=mine below",
                                       "sub\\same.txt=new below",
                                   }));
}

// The held target file lies in a subfolder, so the failure has to travel up through a nested
// folder and also stop the entries that follow that folder. If the system delivered the names
// alphabetically, `a.txt`, `b.txt`, `m\m1.txt` and `m\m2.txt` would be copied, and `m4.txt`,
// `m5.txt`, `y.txt` and `z.txt` would not.
TEST_F(CopyFolderTest, FileThatCannotBeCopiedStopsTheCopyAndKeepsWhatWasCopiedBefore)
{
    const std::string source = m_folder / "Temp";
    const std::string target = m_folder / "App";
    WriteTree(source, {{"a.txt", "a"},
                       {"b.txt", "b"},
                       {"m\\m1.txt", "1"},
                       {"m\\m2.txt", "2"},
                       {"m\\m3.txt", "3"},
                       {"m\\m4.txt", "4"},
                       {"m\\m5.txt", "5"},
                       {"y.txt", "y"},
                       {"z.txt", "z"}});
    // The file has to exist before it can be held. Its folder `m` is therefore in the target from
    // the start, whatever the copy does.
    WriteTree(target, {{"m\\m3.txt", "in use"}});
    const platform::CUniqueFileHandle held = HoldWithoutSharing(target + "\\m\\m3.txt");
    ASSERT_TRUE(held);

    // What the copy meets before and after the held file, in each folder on its way.
    const std::vector<std::string> top = EnumerationOrder(source);
    const std::vector<std::string> inner = EnumerationOrder(source + "\\m");
    const auto folderAt = std::find(top.begin(), top.end(), "m");
    const auto heldAt = std::find(inner.begin(), inner.end(), "m3.txt");
    // These two checks must come first: adding 1 to an end iterator is undefined. The three after
    // them make sure that the order gives the test something to show, since a copy that wrongly
    // went on would otherwise leave the same tree as one that stopped.
    ASSERT_NE(folderAt, top.end());
    ASSERT_NE(heldAt, inner.end());
    ASSERT_NE(folderAt + 1, top.end()) << "nothing would follow the subfolder";
    ASSERT_NE(heldAt + 1, inner.end()) << "nothing would follow the held file";
    ASSERT_NE(heldAt, inner.begin()) << "nothing would come before the held file";

    EXPECT_EQ(CopyFolder(source, target), 0);

    // These two entries were in the target before the copy, so they are expected whatever the
    // order of entries.
    std::vector<std::string> expected = {"m\\", "m\\m3.txt"};
    // The names before `m` are all plain files, as `m` is the only subfolder of the source, so
    // they need no entries below them.
    for (auto it = top.begin(); it != folderAt; ++it)
        expected.push_back(*it);
    for (auto it = inner.begin(); it != heldAt; ++it)
        expected.push_back("m\\" + *it);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(AllEntries(target), expected);
    // Folders have no content to compare, and the held file cannot be read because `held` stays
    // open to the end of the test.
    for (const std::string& name : expected) {
        if (name.back() != '\\' && name != "m\\m3.txt") {
            EXPECT_EQ(ReadTextFile(target + "\\" + name), ReadTextFile(source + "\\" + name));
        }
    }

    // Every enumeration left on the early way out was closed. (One that ran to its end is
    // released by Wine itself, so only this path shows a leaked enumerator.)
    EXPECT_TRUE(NothingHoldsOpen(source));
    // The failure leaves two enumerations unfinished, that of `m` and that of the source around
    // it, so both folders are checked.
    EXPECT_TRUE(NothingHoldsOpen(source + "\\m"));
}

// The source lies inside the target here. Its entries `top.txt` and `sub` land beside `Temp` and
// collide with nothing, and the source must still be there afterwards.
TEST_F(CopyFolderTest, TargetEndingInABackslashIsCopiedInto)
{
    const std::string source = m_folder / "App\\Temp";
    const std::string target = m_folder / "App\\";
    WriteTree(source, {{"top.txt", "top"}, {"sub\\below.txt", "below"}});

    EXPECT_EQ(CopyFolder(source, target), 1);

    // `target` already ends in a separator, so the names are appended without another one.
    EXPECT_EQ(ReadTextFile(target + "top.txt"), "top");
    EXPECT_EQ(ReadTextFile(target + "sub\\below.txt"), "below");
    EXPECT_TRUE(FileExists(source + "\\top.txt"));
}

// A result of 1 does not tell that anything was copied: a missing source gives it as well as an
// empty one, and the target is made in both cases.
TEST_F(CopyFolderTest, SourceWithNothingToCopyStillMakesTheTarget)
{
    struct Case {
        const char* label;
        bool makeSource;
    };
    const Case cases[] = {
        {"missing source", false},
        {"source with only the dot entries", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = m_folder / ("source" + std::to_string(index));
        const std::string target = m_folder / ("target" + std::to_string(index));
        ++index;
        if (c.makeSource)
            MakeFolders(source);

        EXPECT_EQ(CopyFolder(source, target), 1);

        EXPECT_TRUE(FolderExists(target));
        EXPECT_TRUE(EnumerationOrder(target).empty());
        // The copy must not bring a missing source into being, nor remove an empty one.
        EXPECT_EQ(FolderExists(source), c.makeSource);
    }
}

// Two levels of the target are absent, `missing` and `App`. The copy gives 0 and leaves the parent
// unmade, whereas a target directly below an existing folder is made, as the tests above show.
TEST_F(CopyFolderTest, TargetThatCannotBeMadeFailsAtTheFirstFile)
{
    const std::string source = m_folder / "Temp";
    WriteTree(source, {{"a.txt", "a"}});
    const std::string target = m_folder / "missing\\App";

    EXPECT_EQ(CopyFolder(source, target), 0);
    EXPECT_FALSE(FolderExists(m_folder / "missing"));
}

TEST_F(CopyFolderTest, ReadOnlyHiddenOrSystemTargetFileIsReplaced)
{
    struct Case {
        const char* label;
        DWORD attributes;
    };
    const Case cases[] = {
        {"read-only", FILE_ATTRIBUTE_READONLY},
        {"hidden", FILE_ATTRIBUTE_HIDDEN},
        {"system", FILE_ATTRIBUTE_SYSTEM},
        {"all three", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
    };
    // Limits the comparisons to the three attributes under test, because files commonly carry
    // others, such as the archive bit.
    constexpr DWORD kBlocking =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = m_folder / ("Temp" + std::to_string(index));
        const std::string target = m_folder / ("App" + std::to_string(index));
        ++index;
        WriteTree(source, {{"tool.dll", "new"}, {"sub\\data.bin", "new below"}});
        WriteTree(target, {{"tool.dll", "old"}, {"sub\\data.bin", "old below"}});
        for (const char* name : {"tool.dll", "sub\\data.bin"}) {
            SetAttributes(target + "\\" + name, c.attributes);
            // Without this check the case could pass on a file system that ignored the attribute,
            // with nothing in the way of the copy.
            ASSERT_EQ(Attributes(target + "\\" + name) & kBlocking, c.attributes);
        }

        EXPECT_EQ(CopyFolder(source, target), 1);

        for (const char* name : {"tool.dll", "sub\\data.bin"}) {
            SCOPED_TRACE(name);
            const std::string path = target + "\\" + name;
            EXPECT_EQ(ReadTextFile(path), ReadTextFile(source + "\\" + name));
            // Wine replaces such a target where Windows refuses, and keeps its attributes where
            // Windows gives it the source's: that they are gone shows that the copy dealt with
            // them.
            ASSERT_NE(Attributes(path), INVALID_FILE_ATTRIBUTES);
            EXPECT_EQ(Attributes(path) & kBlocking, 0u);
        }
    }
}

TEST_F(CopyFolderTest, EmptyTargetPutsEntriesBelowTheRootOfTheCurrentDrive)
{
    // With an empty target every target path is a backslash and the entry's name, which the
    // system takes from the root of the current drive: that of the test folder here.
    const std::string name = "updater-copy-to-root-" + std::to_string(::GetCurrentProcessId());
    const std::string source = m_folder / "Temp";
    WriteTree(source, {{name + ".txt", "at the root"}, {name + "\\below.txt", "below"}});
    // For a path such as `C:\x\y` the first three characters are `C:\`. The check that follows
    // ends the test for a path of another form, such as a network share, before anything is
    // written at a root.
    const std::string root = m_folder.Path().substr(0, 3);
    ASSERT_EQ(root.substr(1), ":\\");

    char previous[MAX_PATH] = "";
    ASSERT_NE(::GetCurrentDirectoryA(MAX_PATH, previous), 0u);
    // The current directory belongs to the whole process and decides which drive a path with a
    // leading backslash refers to. It is changed just for the one call and put back before the
    // result is examined.
    ASSERT_TRUE(::SetCurrentDirectoryA(m_folder.Path().c_str()));
    const int result = CopyFolder(source, "");
    ::SetCurrentDirectoryA(previous);

    // EXPECT rather than ASSERT from here on: the test has to reach its end to remove what it put
    // at the root, which lies outside `m_folder`.
    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadTextFile(root + name + ".txt"), "at the root");
    EXPECT_EQ(ReadTextFile(root + name + "\\below.txt"), "below");
    ::DeleteFileA((root + name + ".txt").c_str());
    RemoveTree(root + name);
}

// Folders that the Linux host can make and Windows programs cannot reach: Wine lists them, but
// their names hold a character that a Windows path takes as a separator or a wildcard.
const char* const kUnreachableNames[] = {"star*", "back\\slash"};

// Makes the folder `name` with one file in it below `parent` through the host's shell, and
// removes it again with the object.
class CUnreachableFolder {
public:
    // The name is joined to the host's form of the path with a forward slash. For the host a
    // backslash in the name is then an ordinary character, not a separator.
    CUnreachableFolder(const std::string& parent, const std::string& name)
        : m_path(UnixPath(parent) + "/" + name)
    {
        // The single quotes keep the shell from expanding `*` or treating the backslash as an
        // escape, so neither `parent` nor `name` may contain a single quote. The `&&` makes the
        // folder count as made only if the file was written too.
        m_bMade = RunHostShell("mkdir '" + m_path + "' && echo x > '" + m_path + "/in.txt'") == 0;
    }
    // Goes through the host's shell again, because Windows calls cannot reach the folder by its
    // name. In the tests the object ends with each pass of the loop, well before the fixture's
    // folder does.
    ~CUnreachableFolder()
    {
        if (m_bMade)
            RunHostShell("rm -rf '" + m_path + "'");
    }
    // Each object removes its folder when it goes, so a copy would remove the same folder while
    // the other object still counted on it.
    CUnreachableFolder(const CUnreachableFolder&) = delete;
    CUnreachableFolder& operator=(const CUnreachableFolder&) = delete;

    bool IsMade() const { return m_bMade; }

private:
    std::string m_path;
    bool m_bMade = false;
};

// `a.txt` and `sub\b.txt` can be copied without trouble, so the 0 has to come from the folder
// inside `sub` that is listed but cannot be opened.
TEST_F(CopyFolderTest, FolderThatCannotBeListedFailsTheCopy)
{
    int index = 0;
    for (const char* name : kUnreachableNames) {
        SCOPED_TRACE(name);
        const std::string source = m_folder / ("Temp" + std::to_string(index));
        const std::string target = m_folder / ("App" + std::to_string(index));
        ++index;
        WriteTree(source, {{"a.txt", "a"}, {"sub\\b.txt", "b"}});
        const CUnreachableFolder unreachable(source + "\\sub", name);
        if (!unreachable.IsMade())
            GTEST_SKIP() << "the host's shell cannot make the folder (not running under Wine)";
        // If the enumeration did not deliver the name, the copy would never meet the folder and
        // the test would show nothing about it.
        const std::vector<std::string> names = EnumerationOrder(source + "\\sub");
        ASSERT_NE(std::find(names.begin(), names.end(), name), names.end())
            << "the system does not list the folder";

        EXPECT_EQ(CopyFolder(source, target), 0);
    }
}

TEST_F(CopyFolderTest, EnumerationThatBreaksOffFailsTheCopy)
{
    const std::string source = m_folder / "Temp";
    // README and five numbered files on each level plus the folder `sub`: 12 files and 13 entries,
    // dot entries aside.
    WriteTree(source, Joined(ManyFiles("", 5), ManyFiles("sub\\", 5)));
    struct Case {
        const char* label;
        // Number of folder reads that succeed before they start to fail; -1 sets no limit, 0 makes
        // the very first one fail.
        int readsAllowed;
        int result;
    };
    const Case cases[] = {
        {"every read succeeds", -1, 1},
        {"the first read fails", 0, 0},
        {"a read in the middle fails", 6, 0},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string target = m_folder / ("App" + std::to_string(index++));
        // Set only after the source has been written and directly before the copy, so that the
        // allowance is spent on the copy's own reads.
        fault::FailFolderReadsAfter(c.readsAllowed);
        EXPECT_EQ(CopyFolder(source, target), c.result);
        // Cleared before the listings below, which have to read both trees whole.
        fault::Reset();
        // A read that fails must not pass for the end of the folder. The shorter target proves
        // that files really were missed when the result was 0.
        if (c.result == 0)
            EXPECT_LT(TreeListing(target).size(), TreeListing(source).size());
        else
            EXPECT_EQ(TreeListing(target), TreeListing(source));
    }
}

TEST_F(CopyFolderTest, LinkInTheSourceIsNeitherCopiedNorEntered)
{
    const std::string elsewhere = m_folder / "Elsewhere";
    WriteTree(elsewhere, {{"secret.txt", "not part of the package"}, {"inner\\deep.txt", "deep"}});
    const std::string source = m_folder / "Temp";
    const std::string target = m_folder / "App";
    WriteTree(source, {{"a.txt", "a"}, {"sub\\b.txt", "b"}});
    // Placed in a subfolder, so the link is met below the top level. It sits beside the ordinary
    // file `b.txt`, which still has to be copied.
    const CFolderLink link(source + "\\sub\\linked", elsewhere);
    if (!link.IsMade())
        GTEST_SKIP() << "no link to a folder can be made here: " << link.How();
    const std::vector<std::string> elsewhereBefore = TreeListing(elsewhere);

    // Passing over a link does not count as a failure.
    EXPECT_EQ(CopyFolder(source, target), 1) << "link made as " << link.How();

    // The exact list rules out both ways of getting it wrong: a link at `sub\linked`, and a real
    // folder there filled with the files it points to.
    EXPECT_EQ(AllEntries(target), (std::vector<std::string>{"a.txt", "sub\\", "sub\\b.txt"}));
    EXPECT_EQ(TreeListing(elsewhere), elsewhereBefore);
}

class DeleteFolderTest : public testing::Test {
protected:
    void SetUp() override { fault::Reset(); }
    void TearDown() override { fault::Reset(); }

    // MissingFolderGivesZero and RemovesWholeTrees check everything in this folder, so helper
    // files placed in it would show up in their results.
    CTestFolder m_folder;
};

// A missing folder gives 0 here, while CopyFolder gives 1 for a missing source. The bystander
// shows that nothing beside the given path is touched.
TEST_F(DeleteFolderTest, MissingFolderGivesZero)
{
    WriteTextFile(m_folder / "bystander.txt", "x");
    EXPECT_EQ(DeleteFolder(m_folder / "missing"), 0);
    EXPECT_EQ(AllEntries(m_folder.Path()), std::vector<std::string>{"bystander.txt"});
}

TEST_F(DeleteFolderTest, RemovesWholeTrees)
{
    struct Attributed {
        std::string path;
        DWORD attributes;
    };
    struct Case {
        const char* label;
        Files files;
        std::vector<std::string> emptyFolders;
        std::vector<Attributed> attributed;
    };
    // Two folders of this name and `\f.txt` make 127 characters below the tree; the rest of the
    // path's length comes from the test folder.
    const std::string longName(60, 'n');
    const Case cases[] = {
        {"only the dot entries", {}, {}, {}},
        {"one file", {{"only.txt", "x"}}, {}, {}},
        {"files and two levels of subfolders",
         Joined(ManyFiles("", 20),
                Joined(ManyFiles("one\\", 5), {{"one\\two\\deep.txt", "d"}, {"z.txt", "z"}})),
         {"one\\two\\empty", "zz"},
         {}},
        {"hidden, system and read-only files",
         {{"h.txt", "h"}, {"s.txt", "s"}, {"r.txt", "r"}, {"sub\\all.txt", "a"}, {"sub\\r.txt", "r"}},
         {},
         {{"h.txt", FILE_ATTRIBUTE_HIDDEN},
          {"s.txt", FILE_ATTRIBUTE_SYSTEM},
          {"r.txt", FILE_ATTRIBUTE_READONLY},
          {"sub\\all.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY},
          {"sub\\r.txt", FILE_ATTRIBUTE_READONLY}}},
        {"paths longer than 200 bytes", {{longName + "\\" + longName + "\\f.txt", "f"}}, {}, {}},
        {"names outside the ANSI code page", UnicodeFiles(), {"空のフォルダ"},
         {{"😀\\𝄞 music.txt", FILE_ATTRIBUTE_READONLY}}},
        {"a file about 300 characters deep",
         {{DeepRelativeFolder(300) + "\\deep.txt", "deep"}},
         {DeepRelativeFolder(300) + "\\empty"},
         {{DeepRelativeFolder(300) + "\\deep.txt", FILE_ATTRIBUTE_READONLY}}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = m_folder / ("tree" + std::to_string(index++));
        WriteTree(folder, c.files);
        for (const std::string& empty : c.emptyFolders)
            MakeFolders(folder + "\\" + empty);
        // Attributes come last, after all files and folders are in place, since a read-only file
        // could not be written any more.
        for (const Attributed& a : c.attributed) {
            const std::string path = folder + "\\" + a.path;
            SetAttributes(path, a.attributes);
            // Asks only that the wanted bits are set; others, such as the archive bit, may be
            // there too.
            ASSERT_EQ(Attributes(path) & a.attributes, a.attributes) << a.path;
        }
        ASSERT_EQ(TreeListing(folder).size(), c.files.size());

        EXPECT_EQ(DeleteFolder(folder), 1);
        // Compares the attributes instead of asking for a folder, so that anything left at the
        // path, even a file, would be noticed.
        EXPECT_EQ(Attributes(folder), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_TRUE(AllEntries(m_folder.Path()).empty());
}

// Unlike the copy, a removal goes on after a failure. It still gives 0, and the folders above the
// held file stay because they are not empty.
TEST_F(DeleteFolderTest, FileInUseStaysWithTheFoldersAboveItAndEverythingElseGoes)
{
    struct Case {
        const char* label;
        // Relative to the tree. It is written with the other files, so the first case adds `c.txt`
        // at the top and the second adds one in `keep\inner`, between `a.txt` and `z.txt` by name.
        std::string held;
        std::vector<std::string> remaining;
    };
    const Case cases[] = {
        {"in the folder itself", "c.txt", {"c.txt"}},
        {"two levels down", "keep\\inner\\c.txt", {"keep\\", "keep\\inner\\", "keep\\inner\\c.txt"}},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string folder = m_folder / ("tree" + std::to_string(index++));
        WriteTree(folder, {{"a.txt", "a"},
                           {"b.txt", "b"},
                           {"d.txt", "d"},
                           {"z.txt", "z"},
                           {"other\\o.txt", "o"},
                           {"keep\\k.txt", "k"},
                           {"keep\\zz.txt", "k"},
                           {"keep\\inner\\a.txt", "i"},
                           {"keep\\inner\\z.txt", "i"},
                           {c.held, "in use"}});
        {
            // The inner block closes the handle before the checks, because the content of the file
            // can be read only after that.
            const platform::CUniqueFileHandle held = HoldWithoutSharing(folder + "\\" + c.held);
            ASSERT_TRUE(held);
            EXPECT_EQ(DeleteFolder(folder), 0);
        }

        EXPECT_TRUE(FolderExists(folder));
        // In the first case the whole of `keep` must go. In the second `keep` and `keep\inner`
        // stay, but without `k.txt`, `zz.txt`, `a.txt` and `z.txt`.
        EXPECT_EQ(AllEntries(folder), c.remaining);
        EXPECT_EQ(ReadTextFile(folder + "\\" + c.held), "in use");
    }
}

TEST_F(DeleteFolderTest, FolderThatCannotBeListedStaysAndEverythingElseGoes)
{
    int index = 0;
    for (const char* name : kUnreachableNames) {
        SCOPED_TRACE(name);
        const std::string folder = m_folder / ("tree" + std::to_string(index++));
        WriteTree(folder, {{"a.txt", "a"}, {"sub\\b.txt", "b"}, {"z\\z.txt", "z"}});
        const CUnreachableFolder unreachable(folder + "\\sub", name);
        if (!unreachable.IsMade())
            GTEST_SKIP() << "the host's shell cannot make the folder (not running under Wine)";

        EXPECT_EQ(DeleteFolder(folder), 0);

        // Only the direct names are read here. AllEntries would build a path from the unreachable
        // name, and Windows calls would take that path for something else.
        EXPECT_EQ(EnumerationOrder(folder), std::vector<std::string>{"sub"});
        EXPECT_EQ(EnumerationOrder(folder + "\\sub"), std::vector<std::string>{name});
    }
}

TEST_F(DeleteFolderTest, EnumerationThatBreaksOffLeavesTheFolderInPlace)
{
    const std::string folder = m_folder / "Temp";
    WriteTree(folder, Joined(ManyFiles("", 5), ManyFiles("sub\\", 5)));
    const std::size_t files = TreeListing(folder).size();

    // Four reads are too few for a tree of 12 files, but enough for some of them to be removed:
    // the two size checks below need a remainder that is neither empty nor complete.
    fault::FailFolderReadsAfter(4);
    EXPECT_EQ(DeleteFolder(folder), 0);
    fault::Reset();
    EXPECT_TRUE(FolderExists(folder));
    EXPECT_GT(TreeListing(folder).size(), 0u);
    EXPECT_LT(TreeListing(folder).size(), files);

    // The next removal, with the folder read whole, takes the rest.
    EXPECT_EQ(DeleteFolder(folder), 1);
    EXPECT_FALSE(FolderExists(folder));
}

TEST_F(DeleteFolderTest, LinkIsRemovedItselfAndWhatItPointsToSurvives)
{
    struct Case {
        const char* label;
        std::string link;  // relative to the tree; empty: the tree itself is the link
    };
    const Case cases[] = {
        {"a link inside the tree", "sub\\linked"},
        {"the folder given is a link", ""},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string elsewhere = m_folder / ("Elsewhere" + std::to_string(index));
        const std::string tree = m_folder / ("Temp" + std::to_string(index));
        ++index;
        WriteTree(elsewhere, {{"secret.txt", "kept"}, {"inner\\deep.txt", "deep"}});
        // The attribute would not keep the file from being removed: RemovesWholeTrees shows that
        // DeleteFolder takes read-only files. Only leaving the link unentered saves it.
        SetAttributes(elsewhere + "\\secret.txt", FILE_ATTRIBUTE_READONLY);
        const std::vector<std::string> elsewhereBefore = AllEntries(elsewhere);
        // When the tree itself is to be the link, its path has to stay free for the link to be
        // made there.
        if (!c.link.empty())
            WriteTree(tree, {{"a.txt", "a"}, {"sub\\b.txt", "b"}});
        const std::string linkPath = c.link.empty() ? tree : tree + "\\" + c.link;
        const CFolderLink link(linkPath, elsewhere);
        if (!link.IsMade())
            GTEST_SKIP() << "no link to a folder can be made here: " << link.How();

        // Kept for later, because the value to expect depends on whether the link is gone, which
        // is looked up below.
        const int result = DeleteFolder(tree);

        // Holds in both outcomes, so it is checked before they part.
        EXPECT_EQ(AllEntries(elsewhere), elsewhereBefore) << "link made as " << link.How();
        EXPECT_EQ(ReadTextFile(elsewhere + "\\secret.txt"), "kept");
        // Windows removes the link with the tree. Wine cannot remove a Linux symbolic link to
        // a folder that is not empty: then only the link and the folders above it remain.
        if (Attributes(linkPath) == INVALID_FILE_ATTRIBUTES) {
            EXPECT_EQ(result, 1);
            EXPECT_FALSE(FolderExists(tree));
        } else {
            EXPECT_EQ(result, 0);
            // When the tree itself is the link, listing it would go through the link and show the
            // files of `elsewhere`, so there is nothing of its own to compare.
            if (!c.link.empty()) {
                EXPECT_EQ(AllEntries(tree),
                          (std::vector<std::string>{"sub\\", "sub\\linked (link)"}));
            }
        }
    }
}

}  // namespace
