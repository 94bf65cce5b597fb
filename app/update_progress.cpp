/*
 * Turns a run's progress reports into the words and figures of the progress window. Each report
 * reaches OnProgress through m_listening, which is set only when the window has opened, and is
 * passed on as a caption word, a line of text and the raw counts.
 */
#include "app/update_progress.h"

namespace {

// `bytes` in megabytes with one decimal, rounded down: "12.3".
std::string Megabytes(uint64_t bytes)
{
    constexpr uint64_t kMegabyte = 1024 * 1024;
    // Whole megabytes and the remainder are scaled apart, because bytes * 10 could overflow.
    // 1572864 bytes give 10 + 5 = 15 tenths, so "1.5".
    const uint64_t tenths = bytes / kMegabyte * 10 + bytes % kMegabyte * 10 / kMegabyte;
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

const char* ProgressStepWord(ProgressStep step)
{
    switch (step) {
    case ProgressStep::Downloading:
        return "downloading";
    case ProgressStep::Checking:
        return "checking";
    case ProgressStep::Unpacking:
        return "unpacking";
    case ProgressStep::Waiting:
        return "waiting";
    case ProgressStep::Installing:
        break;
    }
    return "installing";
}

std::string ProgressText(ProgressStep step, uint64_t done, uint64_t total, std::string_view name)
{
    switch (step) {
    case ProgressStep::Downloading:
        return "Downloading " + Megabytes(done) +
               (total != 0 ? " of " + Megabytes(total) + " MB" : std::string(" MB"));
    case ProgressStep::Checking:
        return "Checking the download";
    case ProgressStep::Unpacking:
        return "Unpacking";
    case ProgressStep::Waiting:
        return "Waiting for " + std::string(name) + " to end";
    case ProgressStep::Installing:
        break;
    }
    return total != 0 ? "Installing " + std::to_string(done) + " of " + std::to_string(total) +
                            " files"
                      : std::string("Installing");
}

CUpdateProgress::CUpdateProgress(const std::string& title)
{
    // If Open fails, no listener is set and the window gets no reports. m_listening is declared
    // after m_window, so it is destroyed first.
    if (m_window.Open(title, kShowAfterMilliseconds))
        m_listening.emplace(*this);
}

void CUpdateProgress::OnProgress(ProgressStep step, uint64_t done, uint64_t total,
                                 std::string_view name)
{
    m_window.Show(ProgressStepWord(step), ProgressText(step, done, total, name), done, total);
}

void CUpdateProgress::OnEnd()
{
    m_window.Close();
}
