#pragma once
// The project's own stand-in for the three facilities of the application framework that the
// updater uses: the application object with its initialisation for the module, the
// application message box, and the folder enumerator (file_find.h).
#include <windows.h>

#include <string>

// The application object. A program makes exactly one, as a global, before main runs.
class CWinApp {
public:
    // `appName` null means: take the name from the executable's file name at initialisation.
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();

    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    const char* m_pszAppName = nullptr;
    HINSTANCE m_hInstance = nullptr;
    LPSTR m_lpCmdLine = nullptr;
    int m_nCmdShow = 0;

private:
    friend BOOL StartFramework(HINSTANCE, HINSTANCE, LPSTR, int);
    std::string m_strAppName;
};

// The application object of this process, or null when none was made.
CWinApp* AfxGetApp();

// Initialises the framework for the module; nonzero on success.
BOOL AfxWinInit(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

// The application message box: application-modal, no owner window, titled with the
// application's name; MB_ICONEXCLAMATION is added when `type` names no icon.
int AfxMessageBox(const char* text, UINT type = MB_OK, UINT helpContext = 0);

// The initialisation itself, behind AfxWinInit's seam: fills in the application object.
// Fails when the process has no application object.
BOOL StartFramework(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showCommand);

namespace platform {
// The executable's file name without folder and extension: the application's default name.
std::string ModuleBaseName();
}  // namespace platform
