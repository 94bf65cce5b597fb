#pragma once
// The opt-in progress window of an update ([upgrade] progress=1 in client.ini): shown once the
// update has run about a second, with the step in words and its figures, and gone when this
// object goes, before the application is started, whichever way the run ends.
#include "platform/progress_window.h"
#include "progress/progress_report.h"

#include <optional>
#include <string>

class CUpdateProgress final : public IProgressListener {
public:
    // The delay before the window shows: an update done sooner shows nothing.
    static constexpr uint32_t kShowAfterMilliseconds = 1000;

    // Opens the window (hidden until the delay has passed) for the application `title`, and
    // listens to the run's reports.
    explicit CUpdateProgress(const std::string& title);

    void OnProgress(ProgressStep step, uint64_t done, uint64_t total,
                    std::string_view name) override;
    void OnEnd() override;

private:
    platform::CProgressWindow m_window;
    std::optional<CProgressListening> m_listening;
};

// The line of text for `step` at `done` of `total`: "Downloading 12.3 of 295.7 MB",
// "Installing 120 of 4000 files", "Unpacking", "Waiting for <name> to end", ... Free of the
// system.
std::string ProgressText(ProgressStep step, uint64_t done, uint64_t total,
                         std::string_view name = {});

// The step's word for the caption: "downloading", "checking", "unpacking", "waiting",
// "installing".
const char* ProgressStepWord(ProgressStep step);
