#include "tests/support/files.h"

#include "platform/handles.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

void WriteTextFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << "cannot write " << path;
    out << content;
}

std::string ReadTextFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

bool FileExists(const std::string& path)
{
    DWORD a = ::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FolderExists(const std::string& path)
{
    DWORD a = ::GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

void MakeFolders(const std::string& path)
{
    for (std::string::size_type i = path.find('\\', 3); i != std::string::npos;
         i = path.find('\\', i + 1))
        ::CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
    ::CreateDirectoryA(path.c_str(), nullptr);
}

bool RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA data;
    platform::CUniqueFindHandle find(::FindFirstFileA((path + "\\*").c_str(), &data));
    if (find) {
        do {
            std::string name = data.cFileName;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "\\" + name;
            ::SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
                ::DeleteFileA(child.c_str());
        } while (::FindNextFileA(find.get(), &data));
    }
    find.reset();
    ::RemoveDirectoryA(path.c_str());
    return ::GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES;
}

uint32_t Attributes(const std::string& path)
{
    return ::GetFileAttributesA(path.c_str());
}

void SetAttributes(const std::string& path, uint32_t attributes)
{
    ASSERT_TRUE(::SetFileAttributesA(path.c_str(), attributes)) << path;
}

namespace {
void List(const std::string& root, const std::string& relative, std::vector<std::string>& out)
{
    WIN32_FIND_DATAA data;
    std::string folder = relative.empty() ? root : root + "\\" + relative;
    platform::CUniqueFindHandle find(::FindFirstFileA((folder + "\\*").c_str(), &data));
    if (!find)
        return;
    do {
        std::string name = data.cFileName;
        if (name == "." || name == "..")
            continue;
        std::string child = relative.empty() ? name : relative + "\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            List(root, child, out);
        else
            out.push_back(child + "=" + ReadTextFile(root + "\\" + child));
    } while (::FindNextFileA(find.get(), &data));
}
}  // namespace

std::vector<std::string> TreeListing(const std::string& root)
{
    std::vector<std::string> out;
    List(root, "", out);
    std::sort(out.begin(), out.end());
    return out;
}

std::string ProgramFolderOfTests()
{
    char path[MAX_PATH] = "";
    ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text = path;
    return text.substr(0, text.rfind('\\') + 1);
}

void CopyOrFail(const std::string& source, const std::string& target)
{
    ASSERT_TRUE(::CopyFileA(source.c_str(), target.c_str(), FALSE))
        << "copy " << source << " -> " << target << " error " << ::GetLastError();
}

bool NothingHoldsOpen(const std::string& folder)
{
    platform::CUniqueFileHandle handle(::CreateFileA(folder.c_str(), GENERIC_READ, 0, nullptr,
                                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                                     nullptr));
    return static_cast<bool>(handle);
}
