/*
 * Finds the running executable's folder in ANSI and in wide characters, and chooses a spelling
 * that ANSI calls can take. The fallback starts from the wide folder, so characters outside the
 * code page are still intact when the short form is asked for.
 */
#include "settings/module_folder.h"

#include "platform/module.h"
#include "settings/path_text.h"

namespace {
// A path buffer's 260 bytes: 259 characters and the NUL.
constexpr std::size_t kMaxAnsiPath = 259;
}  // namespace

std::string GetModuleFolder()
{
    return FolderOfPath(platform::ModuleFileName(), &platform::IsLeadByte);
}

std::wstring GetModuleFolderWide()
{
    const std::wstring path = platform::ModuleFileNameWide();
    const std::wstring::size_type last = path.rfind(L'\\');
    return last == std::wstring::npos ? std::wstring() : path.substr(0, last + 1);
}

std::optional<std::string> GetAnsiProgramFolder()
{
    const std::wstring path = platform::ModuleFileNameWide();
    const std::optional<std::string> spelled = platform::ExactAnsiSpelling(path);
    // The whole path is measured, not just the folder: a 250-byte folder with a 12-byte file name
    // already needs the short form.
    if (path.empty() || (spelled && spelled->size() <= kMaxAnsiPath))
        return GetModuleFolder();
    return ShortAnsiFolder(GetModuleFolderWide());
}

std::optional<std::string> ShortAnsiFolder(const std::wstring& folder)
{
    std::wstring shortForm = platform::ShortPathOf(folder);
    if (shortForm.empty())
        return std::nullopt;
    // Added before the length test, so that the backslash counts towards the 259.
    if (shortForm.back() != L'\\')
        shortForm += L'\\';
    std::optional<std::string> spelled = platform::ExactAnsiSpelling(shortForm);
    if (!spelled || spelled->size() > kMaxAnsiPath)
        return std::nullopt;
    return spelled;
}
