#include "settings/module_folder.h"

#include "platform/module.h"
#include "settings/path_text.h"

std::string GetModuleFolder()
{
    return FolderOfPath(platform::ModuleFileName(), &platform::IsLeadByte);
}
