#pragma once
// What a long update reports as it goes, the step and how far it is, for the opt-in progress
// window. The steps report whether or not anything shows it; with nothing listening, a report
// costs the test of one pointer, so a run without the window is as it always was.
#include <cstdint>
#include <string_view>

enum class ProgressStep { Downloading, Checking, Unpacking, Waiting, Installing };

class IProgressListener {
public:
    virtual ~IProgressListener() = default;
    // `total` 0: not known. `name`: what the step is about (the program waited for), or empty.
    virtual void OnProgress(ProgressStep step, uint64_t done, uint64_t total,
                            std::string_view name) = 0;
    // Nothing more is shown: the run is about to show a message box or to end.
    virtual void OnEnd() = 0;
};

// Whether anything listens: a step that must do work to report (count files) does it only then.
bool IsProgressListened();

void ReportProgress(ProgressStep step, uint64_t done, uint64_t total,
                    std::string_view name = {});

// Ends what shows the progress before the run shows a message box of its own.
void EndProgress();

// `listener` hears the reports of this object's lifetime, and its end.
class CProgressListening {
public:
    explicit CProgressListening(IProgressListener& listener);
    ~CProgressListening();
    CProgressListening(const CProgressListening&) = delete;
    CProgressListening& operator=(const CProgressListening&) = delete;
};
