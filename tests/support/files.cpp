/*
 * Each helper that takes a UTF-8 path turns it into its wide form with WidePath right before the
 * system call. Reads and probes report a failure through what they return, while WriteTextFile,
 * SetAttributes and CopyOrFail use ASSERT_TRUE, which fails the test but returns only from the
 * helper, so the caller goes on. Entries reads one folder, List and AddFoldersBelow recurse on top
 * of it, and TreeListing and FoldersBelow sort the result, because the order of an enumeration
 * belongs to the file system. Nothing is kept between calls.
 */
#include "tests/support/files.h"

#include "platform/handles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <sstream>

std::wstring Wide(const std::string& utf8)
{
    // The system's conversion refuses a source length of 0, so an empty text is answered before
    // it.
    if (utf8.empty())
        return std::wstring();
    const int size = static_cast<int>(utf8.size());
    // The first call only measures, the second fills. As the source length is given, no ending NUL
    // is counted and the string gets exactly its own characters. Bytes that are not valid UTF-8
    // become replacement characters instead of failing the call.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    if (wide.empty())
        return std::string();
    const int size = static_cast<int>(wide.size());
    // Measured and filled as in Wide. A lone surrogate becomes a replacement character, so a name
    // that holds one does not survive the way to UTF-8 and back.
    const int length =
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring WidePath(const std::string& path)
{
    const std::wstring wide = Wide(path);
    // Full means "C:\..." or "\\...". "C:name" and "\name" still depend on the current folder or
    // drive and so count as relative.
    const bool full = (wide.size() >= 3 && wide[1] == L':' && wide[2] == L'\\') ||
                      (wide.size() >= 2 && wide[0] == L'\\' && wide[1] == L'\\');
    // A path that has the prefix already also begins with two backslashes, so without this test it
    // would be prefixed again as if it were a share.
    if (!full || wide.rfind(L"\\\\?\\", 0) == 0)
        return wide;
    std::wstring normal(32768, L'\0');
    // This must come before the prefix is added, because the system takes a prefixed path
    // literally: "C:\a\..\b/c" becomes "C:\b\c" here, but would not be resolved behind the prefix.
    const DWORD length = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(normal.size()),
                                            normal.data(), nullptr);
    // 0 is a failure, and a result not below the buffer's size is the size that would have been
    // needed. Either way the path goes on without a prefix.
    if (length == 0 || length >= normal.size())
        return wide;
    normal.resize(length);
    // A folder given with a trailing backslash, as the program folder is, takes names after
    // one backslash like any other; a drive's root keeps its own.
    if (normal.size() > 3 && normal.back() == L'\\')
        normal.pop_back();
    // For a share one of the two leading backslashes is dropped: "\\server\share" becomes
    // "\\?\UNC\server\share".
    if (normal.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC" + normal.substr(1);
    return L"\\\\?\\" + normal;
}

void WriteTextFile(const std::string& path, const std::string& content)
{
    // An existing file is emptied first. Nothing is shared, so the open fails while anyone else
    // has the file open.
    platform::CUniqueFileHandle file(::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0,
                                                   nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                   nullptr));
    ASSERT_TRUE(file) << "cannot write " << path << " error " << ::GetLastError();
    DWORD written = 0;
    // A write that succeeds but stores fewer bytes than asked also fails the test.
    ASSERT_TRUE(::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()),
                            &written, nullptr) &&
                written == content.size())
        << "cannot write " << path;
}

std::string ReadTextFile(const std::string& path)
{
    // Sharing everything lets a file be read while another process still writes or deletes it, as
    // RunHostShell needs when it polls its marker.
    platform::CUniqueFileHandle file(::CreateFileW(
        WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string content;
    if (!file)
        return content;
    char buffer[65536];
    DWORD read = 0;
    // Success with 0 bytes is the end of the file. An error in the middle ends the loop too, and
    // what was read until then is returned.
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
        content.append(buffer, read);
    return content;
}

bool FileExists(const std::string& path)
{
    DWORD a = ::GetFileAttributesW(WidePath(path).c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path)
{
    DWORD a = ::GetFileAttributesW(WidePath(path).c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set and would pass the folder test, so it is ruled out
    // first.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeFolders(const std::string& path)
{
    const std::wstring wide = WidePath(path);
    // Past the prefix and the drive or share, each backslash ends a folder to make.
    const std::wstring::size_type start = wide.rfind(L"\\\\?\\", 0) == 0 ? 7 : 3;
    // Results are ignored because a parent that exists already makes the call fail, which is
    // normal here. For "\\?\C:\a\b" the search starts behind the drive's backslash, so the loop
    // makes "\\?\C:\a" and the call after it makes the whole path.
    for (std::wstring::size_type i = wide.find(L'\\', start); i != std::wstring::npos;
         i = wide.find(L'\\', i + 1))
        ::CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
    ::CreateDirectoryW(wide.c_str(), nullptr);
}

namespace {

// `folder`, a backslash unless it ends in one (a drive's root), and `name`.
std::wstring WideChild(const std::wstring& folder, const std::wstring& name)
{
    return folder.empty() || folder.back() != L'\\' ? folder + L"\\" + name : folder + name;
}

// Works from the bottom up, since a folder can be removed only when it is empty. Errors are passed
// over here; RemoveTree judges by whether the path is still there.
void RemoveTreeWide(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    platform::CUniqueFindHandle find(::FindFirstFileW(WideChild(path, L"*").c_str(), &data));
    if (find) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            // A read-only file cannot be deleted, so the attributes are cleared first. The tests
            // below use `data`, which still has the attributes from before that.
            const std::wstring child = WideChild(path, name);
            ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            // A link to a folder is removed as a folder but not entered: that takes away the link
            // alone, while recursing would delete files outside the tree.
            const bool link = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !link)
                RemoveTreeWide(child);
            else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                ::RemoveDirectoryW(child.c_str());
            else
                ::DeleteFileW(child.c_str());
        } while (::FindNextFileW(find.get(), &data));
    }
    // The enumeration holds the folder open, so it has to be closed before the folder can go.
    find.reset();
    ::RemoveDirectoryW(path.c_str());
}

}  // namespace

bool RemoveTree(const std::string& path)
{
    const std::wstring wide = WidePath(path);
    RemoveTreeWide(wide);
    // A tree that never existed counts as gone too.
    return ::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES;
}

// Gives INVALID_FILE_ATTRIBUTES, all bits set, when the path cannot be read.
uint32_t Attributes(const std::string& path)
{
    return ::GetFileAttributesW(WidePath(path).c_str());
}

void SetAttributes(const std::string& path, uint32_t attributes)
{
    ASSERT_TRUE(::SetFileAttributesW(WidePath(path).c_str(), attributes)) << path;
}

namespace {

struct Found {
    std::string name;
    DWORD attributes;
};

// A folder that is missing or cannot be read gives the same empty result as one without entries.
std::vector<Found> Entries(const std::string& folder)
{
    std::vector<Found> entries;
    WIN32_FIND_DATAW data;
    platform::CUniqueFindHandle find(::FindFirstFileW(WideChild(WidePath(folder), L"*").c_str(), &data));
    if (!find)
        return entries;
    do {
        const std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            entries.push_back({Utf8(name), data.dwFileAttributes});
    } while (::FindNextFileW(find.get(), &data));
    return entries;
}

// `relative` grows by one name at each level while `root` stays: in folder "a" the file "b.txt"
// gives "a\b.txt=" and its content. A folder without files leaves no line.
void List(const std::string& root, const std::string& relative, std::vector<std::string>& out)
{
    const std::string folder = relative.empty() ? root : root + "\\" + relative;
    for (const Found& entry : Entries(folder)) {
        const std::string child = relative.empty() ? entry.name : relative + "\\" + entry.name;
        // This comes before the folder test because a link to a folder has both attributes. Links
        // to files are left out as well.
        if (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            continue;
        if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY)
            List(root, child, out);
        else
            out.push_back(child + "=" + ReadTextFile(root + "\\" + child));
    }
}

}  // namespace

std::vector<std::string> NamesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const Found& entry : Entries(folder))
        names.push_back(entry.name);
    return names;
}

std::vector<std::string> TreeListing(const std::string& root)
{
    std::vector<std::string> out;
    List(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

std::map<std::string, std::string> TreeFiles(const std::string& root)
{
    std::map<std::string, std::string> files;
    for (const std::string& line : TreeListing(root)) {
        // Only the first '=' splits, so the content may hold more of them: "a.txt=x=1" gives
        // "a.txt" and "x=1".
        const std::string::size_type equals = line.find('=');
        files[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return files;
}

std::string ProgramFolderOfTests()
{
    std::wstring path(32768, L'\0');
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    // The + 1 keeps the backslash. If the name could not be read, the search finds nothing, npos +
    // 1 wraps to 0 and the result is empty.
    return Utf8(path.substr(0, path.rfind(L'\\') + 1));
}

void CopyOrFail(const std::string& source, const std::string& target)
{
    // FALSE lets the copy replace a target that exists.
    ASSERT_TRUE(::CopyFileW(WidePath(source).c_str(), WidePath(target).c_str(), FALSE))
        << "copy " << source << " -> " << target << " error " << ::GetLastError();
}

bool NothingHoldsOpen(const std::string& folder)
{
    // A folder can be opened this way only with FILE_FLAG_BACKUP_SEMANTICS. The result is also
    // false when the folder does not exist.
    platform::CUniqueFileHandle handle(::CreateFileW(WidePath(folder).c_str(), GENERIC_READ, 0,
                                                     nullptr, OPEN_EXISTING,
                                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return static_cast<bool>(handle);
}

namespace {

void AddFoldersBelow(const std::string& root, const std::string& relative,
                     bool (*skip)(const std::string&), std::vector<std::string>& folders)
{
    const std::string folder = relative.empty() ? root : root + "\\" + relative;
    for (const std::string& name : NamesIn(folder)) {
        const std::string child = relative.empty() ? name : relative + "\\" + name;
        // `skip` gets the path relative to the root, not the bare name. A folder it refuses is
        // neither listed nor entered.
        if (!FolderExists(root + "\\" + child) || (skip != nullptr && skip(child)))
            continue;
        folders.push_back(child);
        AddFoldersBelow(root, child, skip, folders);
    }
}

}  // namespace

std::vector<std::string> FoldersBelow(const std::string& root,
                                      bool (*skip)(const std::string& relative))
{
    std::vector<std::string> folders;
    AddFoldersBelow(root, "", skip, folders);
    std::sort(folders.begin(), folders.end());
    return folders;
}

std::vector<std::string> ReadLines(const std::string& path)
{
    std::vector<std::string> lines;
    // Only the line feed is taken off: "a\r\nb\n" gives "a\r" and "b", and the last line feed adds
    // no empty line.
    std::istringstream text(ReadTextFile(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

void WriteFiles(const std::string& folder, const std::map<std::string, std::string>& files)
{
    for (const auto& [name, content] : files) {
        const std::string path = folder + "\\" + name;
        // `name` may hold folders of its own, as "a\b.txt" does, so the parent is cut from the
        // joined path.
        MakeFolders(path.substr(0, path.rfind('\\')));
        WriteTextFile(path, content);
    }
}

std::string Shown(const std::string& content)
{
    if (content.size() <= 200)
        return content;
    uint64_t digest = 0xCBF29CE484222325u;
    // The byte is unsigned so that values above 127 are not sign-extended into the digest. The
    // product wraps modulo 2^64, as FNV-1a intends.
    for (unsigned char byte : content)
        digest = (digest ^ byte) * 0x100000001B3u;
    return "<" + std::to_string(content.size()) + " bytes, fnv " + std::to_string(digest) + ">";
}

// The map is taken by value, so the caller's contents stay whole.
std::map<std::string, std::string> Shown(std::map<std::string, std::string> files)
{
    for (auto& [name, content] : files)
        content = Shown(content);
    return files;
}
