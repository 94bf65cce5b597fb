/*
 * Registers the application object in one process-wide pointer and fills it in at start. The
 * CWinApp constructor must have run before AfxWinInit, whose work StartFramework does behind the
 * seam. AfxMessageBox then takes its title from that object, and falls back to the executable's
 * name.
 */
#include "platform/framework.h"

#include "platform/module.h"
#include "platform/seam.h"

namespace {
CWinApp* g_pApp = nullptr;
}

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName)
{
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    // Clears the pointer only when it still names this object, so the end of an older object does
    // not unregister a newer one.
    if (g_pApp == this)
        g_pApp = nullptr;
}

CWinApp* AfxGetApp()
{
    return g_pApp;
}

std::string platform::ModuleBaseName()
{
    std::string path = ModuleFileName();
    std::string::size_type slash = path.find_last_of("\\/:");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string::size_type dot = name.rfind('.');
    // Only the last extension goes: "tool.v2.exe" becomes "tool.v2". A name whose only dot comes
    // first, such as ".exe", is kept whole.
    if (dot != std::string::npos && dot != 0)
        name.erase(dot);
    return name;
}

BOOL StartFramework(HINSTANCE instance, HINSTANCE /*previous*/, LPSTR commandLine,
                    int showCommand)
{
    CWinApp* app = AfxGetApp();
    if (app == nullptr)
        return FALSE;
    app->m_hInstance = instance;
    app->m_lpCmdLine = commandLine;
    app->m_nCmdShow = showCommand;
    if (app->m_pszAppName == nullptr) {
        app->m_strAppName = platform::ModuleBaseName();
        // Points into m_strAppName's own buffer, so that string must not change while the pointer
        // is in use.
        app->m_pszAppName = app->m_strAppName.c_str();
    }
    return TRUE;
}

BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand)
{
    return platform::seam::InitFramework(instance, previous, commandLine, showCommand);
}

int AfxMessageBox(const char* text, UINT type, UINT /*helpContext*/)
{
    // An icon chosen by the caller is kept. Otherwise the buttons decide: MB_YESNO (0x4) gains the
    // question mark (0x20) and becomes 0x24.
    if ((type & MB_ICONMASK) == 0) {
        UINT buttons = type & MB_TYPEMASK;
        if (buttons == MB_OK || buttons == MB_OKCANCEL)
            type |= MB_ICONEXCLAMATION;
        else if (buttons == MB_YESNO || buttons == MB_YESNOCANCEL)
            type |= MB_ICONQUESTION;
        else if (buttons == MB_ABORTRETRYIGNORE || buttons == MB_RETRYCANCEL)
            type |= MB_ICONEXCLAMATION;
    }
    // Before initialisation, or without an application object, the title still names the
    // program rather than being left empty.
    CWinApp* app = AfxGetApp();
    std::string title = app != nullptr && app->m_pszAppName != nullptr ? app->m_pszAppName
                                                                         : platform::ModuleBaseName();
    return platform::seam::ShowMessageBox(nullptr, text, title.c_str(), type | MB_APPLMODAL);
}
