#pragma once
// The opt-in progress window of a long update: a caption with the application's name and the
// step, a line of text with the figures, and a progress bar. It lives on a thread of its own,
// so that the update's steps never wait for it: they only hand it what to show.
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class CProgressWindow {
public:
    CProgressWindow();
    // Closes the window, on every way out of its owner's scope.
    ~CProgressWindow();
    CProgressWindow(const CProgressWindow&) = delete;
    CProgressWindow& operator=(const CProgressWindow&) = delete;

    // Makes the window, hidden, on its own thread; it shows once `delayMs` have passed, unless
    // it is closed before. False when it cannot be made (the update goes on without it).
    bool Open(const std::string& title, uint32_t delayMs);

    // What the window shows: the caption "<title>: <step>", the line `text`, and the bar at
    // `done` of `total`; with a total of 0 the bar moves on its own.
    void Show(const std::string& step, const std::string& text, uint64_t done, uint64_t total);

    // Destroys the window and ends its thread; nothing when it is not open.
    void Close();

    // What the window's thread and the owner share.
    struct Shared;

private:
    std::unique_ptr<Shared> m_shared;
};

}  // namespace platform
