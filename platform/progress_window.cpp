#include "platform/progress_window.h"

#include "platform/handles.h"
#include "platform/system_library.h"

#include <windows.h>
#include <commctrl.h>


namespace platform {

namespace {

constexpr char kClassName[] = "UpdaterProgressWindow";
constexpr UINT kRefresh = WM_APP + 1;
constexpr UINT kDestroy = WM_APP + 2;
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kMoveTimer = 2;
// The bar's range: fine enough for a smooth bar, small enough for any control.
constexpr int kBarSteps = 1000;

}  // namespace

struct CProgressWindow::Shared {
    SRWLOCK lock = SRWLOCK_INIT;
    std::string title;
    std::string step;
    std::string text;
    uint64_t done = 0;
    uint64_t total = 0;
    bool refreshPosted = false;
    HWND window = nullptr;
    HWND label = nullptr;
    HWND bar = nullptr;
    HFONT font = nullptr;
    int movingPosition = 0;
    bool moving = false;
    uint32_t delayMs = 0;
    // The window's thread, and the event it sets once it knows whether the window was made,
    // and again once the window is destroyed.
    HANDLE thread = nullptr;
    HANDLE made = nullptr;
    bool madeWell = false;
};

namespace {

// Holds the shared state's lock for its lifetime.
class CSharedLock {
public:
    explicit CSharedLock(SRWLOCK& lock) : m_lock(lock) { ::AcquireSRWLockExclusive(&m_lock); }
    ~CSharedLock() { ::ReleaseSRWLockExclusive(&m_lock); }
    CSharedLock(const CSharedLock&) = delete;
    CSharedLock& operator=(const CSharedLock&) = delete;

private:
    SRWLOCK& m_lock;
};

// The message font that the system gives a DPI-aware process, in the ANSI code page's
// character set; the system's GUI font when it cannot be had.
HFONT MessageFont()
{
    NONCLIENTMETRICSA metrics{};
    metrics.cbSize = sizeof(metrics);
    if (::SystemParametersInfoA(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        metrics.lfMessageFont.lfCharSet = DEFAULT_CHARSET;
        if (HFONT font = ::CreateFontIndirectA(&metrics.lfMessageFont))
            return font;
    }
    return static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

void Refresh(CProgressWindow::Shared& shared)
{
    std::string caption;
    std::string text;
    uint64_t done = 0;
    uint64_t total = 0;
    {
        CSharedLock guard(shared.lock);
        shared.refreshPosted = false;
        caption = shared.title + ": " + shared.step;
        text = shared.text;
        done = shared.done;
        total = shared.total;
    }
    ::SetWindowTextA(shared.window, caption.c_str());
    ::SetWindowTextA(shared.label, text.c_str());
    // Set once, not on every report: a timer set again before it is due never comes.
    if (total == 0) {
        if (!shared.moving)
            ::SetTimer(shared.window, kMoveTimer, 50, nullptr);
        shared.moving = true;
        return;
    }
    if (shared.moving)
        ::KillTimer(shared.window, kMoveTimer);
    shared.moving = false;
    const uint64_t position = done >= total ? kBarSteps : done * kBarSteps / total;
    ::SendMessageA(shared.bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* shared =
        reinterpret_cast<CProgressWindow::Shared*>(::GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message) {
    case WM_NCCREATE:
        ::SetWindowLongPtrA(window, GWLP_USERDATA,
                            reinterpret_cast<LONG_PTR>(
                                reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
        break;
    case WM_TIMER:
        if (wParam == kShowTimer) {
            ::KillTimer(window, kShowTimer);
            ::ShowWindow(window, SW_SHOWNORMAL);
        } else if (wParam == kMoveTimer && shared != nullptr) {
            // No total: the bar runs through and starts again, so that it is seen to work.
            shared->movingPosition = (shared->movingPosition + 10) % (kBarSteps + 1);
            ::SendMessageA(shared->bar, PBM_SETPOS, shared->movingPosition, 0);
        }
        return 0;
    case kRefresh:
        if (shared != nullptr)
            Refresh(*shared);
        return 0;
    case WM_CLOSE:
        // A run is one transaction: closing the window only hides it.
        ::ShowWindow(window, SW_HIDE);
        return 0;
    case kDestroy:
        ::DestroyWindow(window);
        // Gone from the screen: the owner need not wait for the thread's own end.
        if (shared != nullptr)
            ::SetEvent(shared->made);
        return 0;
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return ::DefWindowProcA(window, message, wParam, lParam);
}

// Makes the window and its controls, hidden, sized for the display's DPI; false when it cannot.
bool MakeWindow(CProgressWindow::Shared& shared, uint32_t delayMs)
{
    // The common controls (the progress bar) from the system folder only.
    static CUniqueLibrary controls = LoadSystemLibrary(L"comctl32.dll");
    using InitFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto init = LibraryFunction<InitFunction>(controls, "InitCommonControlsEx");
    INITCOMMONCONTROLSEX classes{sizeof(classes), ICC_PROGRESS_CLASS};
    if (init == nullptr || !init(&classes))
        return false;

    HINSTANCE instance = ::GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.hCursor = ::LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = kClassName;
    ::RegisterClassExA(&windowClass);

    // The display's DPI and the font's line height, from one look at the screen.
    shared.font = MessageFont();
    int dpi = 96;
    TEXTMETRICA metrics{};
    if (HDC screen = ::GetDC(nullptr)) {
        dpi = ::GetDeviceCaps(screen, LOGPIXELSY);
        const HGDIOBJ before = ::SelectObject(screen, shared.font);
        ::GetTextMetricsA(screen, &metrics);
        ::SelectObject(screen, before);
        ::ReleaseDC(nullptr, screen);
    }
    const auto scaled = [dpi](int pixels) { return ::MulDiv(pixels, dpi, 96); };

    const int margin = scaled(12);
    const int width = scaled(380);
    const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    const int barHeight = scaled(18);
    RECT frame{0, 0, width, margin + lineHeight + scaled(8) + barHeight + margin};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
    ::AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int frameWidth = frame.right - frame.left;
    const int frameHeight = frame.bottom - frame.top;
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - frameWidth) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - frameHeight) / 2;
    const std::string caption = shared.title;
    shared.window = ::CreateWindowExA(0, kClassName, caption.c_str(), style, x, y, frameWidth,
                                      frameHeight, nullptr, nullptr, instance, &shared);
    if (shared.window == nullptr)
        return false;
    shared.label = ::CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE | SS_LEFTNOWORDWRAP,
                                     margin, margin, width - 2 * margin, lineHeight,
                                     shared.window, nullptr, instance, nullptr);
    shared.bar = ::CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD | WS_VISIBLE, margin,
                                   margin + lineHeight + scaled(8), width - 2 * margin, barHeight,
                                   shared.window, nullptr, instance, nullptr);
    if (shared.label == nullptr || shared.bar == nullptr) {
        ::DestroyWindow(shared.window);
        shared.window = nullptr;
        return false;
    }
    ::SendMessageA(shared.label, WM_SETFONT, reinterpret_cast<WPARAM>(shared.font), FALSE);
    ::SendMessageA(shared.bar, PBM_SETRANGE32, 0, kBarSteps);
    ::SetTimer(shared.window, kShowTimer, delayMs, nullptr);
    return true;
}

DWORD WINAPI WindowThread(void* parameter)
{
    auto& shared = *static_cast<CProgressWindow::Shared*>(parameter);
    // Text and bar sized for the display, not stretched by the system.
    ::SetProcessDPIAware();
    shared.madeWell = MakeWindow(shared, shared.delayMs);
    ::SetEvent(shared.made);
    if (!shared.madeWell)
        return 0;
    MSG message;
    while (::GetMessageA(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageA(&message);
    }
    return 0;
}

}  // namespace

CProgressWindow::CProgressWindow() = default;

CProgressWindow::~CProgressWindow()
{
    Close();
}

bool CProgressWindow::Open(const std::string& title, uint32_t delayMs)
{
    if (m_shared)
        return true;
    auto shared = std::make_unique<Shared>();
    shared->title = title;
    shared->delayMs = delayMs;
    CUniqueHandle made(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!made)
        return false;
    shared->made = made.get();
    CUniqueHandle thread(::CreateThread(nullptr, 0, WindowThread, shared.get(), 0, nullptr));
    if (!thread)
        return false;
    ::WaitForSingleObject(made.get(), INFINITE);
    if (!shared->madeWell) {
        ::WaitForSingleObject(thread.get(), INFINITE);
        // A window that could not be made whole may still have made its font.
        if (shared->font != nullptr)
            ::DeleteObject(shared->font);
        return false;
    }
    shared->thread = thread.release();
    shared->made = made.release();
    m_shared = std::move(shared);
    return true;
}

void CProgressWindow::Show(const std::string& step, const std::string& text, uint64_t done,
                           uint64_t total)
{
    if (!m_shared)
        return;
    bool post = false;
    {
        CSharedLock guard(m_shared->lock);
        m_shared->step = step;
        m_shared->text = text;
        m_shared->done = done;
        m_shared->total = total;
        post = !m_shared->refreshPosted;
        m_shared->refreshPosted = true;
    }
    if (post)
        ::PostMessageA(m_shared->window, kRefresh, 0, 0);
}

void CProgressWindow::Close()
{
    if (!m_shared)
        return;
    CUniqueHandle thread(m_shared->thread);
    CUniqueHandle destroyed(m_shared->made);
    ::ResetEvent(destroyed.get());
    if (::PostMessageA(m_shared->window, kDestroy, 0, 0))
        ::WaitForSingleObject(destroyed.get(), INFINITE);
    if (m_shared->font != nullptr)
        ::DeleteObject(m_shared->font);
    m_shared.reset();
}

}  // namespace platform
