#include "app/update_progress.h"

namespace {

// `bytes` in megabytes with one decimal, rounded down: "12.3".
std::string Megabytes(uint64_t bytes)
{
    constexpr uint64_t kMegabyte = 1024 * 1024;
    const uint64_t tenths = bytes / kMegabyte * 10 + bytes % kMegabyte * 10 / kMegabyte;
    std::string text = std::to_string(tenths / 10);
    text += '.';
    text += static_cast<char>('0' + tenths % 10);
    return text;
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
    {
        std::string text = "Downloading ";
        text += Megabytes(done);
        if (total != 0) {
            text += " of ";
            text += Megabytes(total);
        }
        text += " MB";
        return text;
    }
    case ProgressStep::Checking:
        return "Checking the download";
    case ProgressStep::Unpacking:
        return "Unpacking";
    case ProgressStep::Waiting:
    {
        std::string text = "Waiting for ";
        text += name;
        text += " to end";
        return text;
    }
    case ProgressStep::Installing:
        break;
    }
    if (total == 0)
        return "Installing";
    std::string text = "Installing ";
    text += std::to_string(done);
    text += " of ";
    text += std::to_string(total);
    text += " files";
    return text;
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
