#include "progress/progress_report.h"

namespace {

// The one listener of the run; reports come from the update pass's own thread.
IProgressListener* g_listener = nullptr;

}  // namespace

bool IsProgressListened()
{
    return g_listener != nullptr;
}

void ReportProgress(ProgressStep step, uint64_t done, uint64_t total, std::string_view name)
{
    if (g_listener != nullptr)
        g_listener->OnProgress(step, done, total, name);
}

void EndProgress()
{
    if (g_listener != nullptr)
        g_listener->OnEnd();
}

CProgressListening::CProgressListening(IProgressListener& listener)
{
    g_listener = &listener;
}

CProgressListening::~CProgressListening()
{
    if (g_listener != nullptr)
        g_listener->OnEnd();
    g_listener = nullptr;
}
