/*
 * Gives each CTestFolder its own directory under the system's temp folder, named after the running
 * test, whose result decides at destruction whether it is deleted.
 */
#include "tests/support/temp_folder.h"

#include "tests/support/files.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>

namespace {
std::atomic<int> g_counter{0};

// Parameterized tests have slashes in their names: "All/Suite.Works/0" becomes
// "All_Suite.Works_0", one folder, not nested ones.
std::string SafeName(std::string name)
{
    for (char& c : name) {
        if (c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            c = '_';
    }
    return name;
}
}  // namespace

CTestFolder::CTestFolder()
{
    char temp[MAX_PATH] = "";
    ::GetTempPathA(MAX_PATH, temp);
    std::string root = std::string(temp) + "updater-tests";
    ::CreateDirectoryA(root.c_str(), nullptr);
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? SafeName(std::string(info->test_suite_name()) + "." +
                                                  info->name())
                                       : "test";
    // The counter separates folders of one process, the id those of programs running side by side.
    m_path = root + "\\" + name + "." + std::to_string(::GetCurrentProcessId()) + "." +
             std::to_string(g_counter++);
    // Process ids are reused, so a kept folder may already have this name.
    RemoveTree(m_path);
    ::CreateDirectoryA(m_path.c_str(), nullptr);
}

CTestFolder::~CTestFolder()
{
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    // Only failures up to this moment count, not those after the object's scope.
    if (info != nullptr && info->result()->Failed()) {
        std::printf("[ kept     ] %s\n", m_path.c_str());
        return;
    }
    RemoveTree(m_path);
}

std::string CTestFolder::operator/(const std::string& relative) const
{
    return m_path + "\\" + relative;
}
