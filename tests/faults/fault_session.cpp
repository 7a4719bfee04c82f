/*
 * Turns a Launch and a Faults into a PtySession by adding one environment variable for each
 * requested fault, for the launcher to act on in the child.
 */
#include "fault_session.h"

namespace {

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : "\x1f") + word;
    return text;
}

// The launch with the launcher's settings (launcher.cpp) for the faults.
Launch through_launcher(Launch launch, const Faults& faults)
{
    // An unset limit, an empty wrapper or job_control left false adds no variable.
    if (faults.file_size_limit)
        launch.environment.push_back("VARNELT_TEST_FILE_SIZE_LIMIT=" + std::to_string(*faults.file_size_limit));
    if (!faults.wrapper.empty())
        launch.environment.push_back("VARNELT_TEST_WRAPPER=" + joined(faults.wrapper));
    if (faults.job_control)
        launch.environment.push_back("VARNELT_TEST_JOB_CONTROL=1");
    return launch;
}

}  // namespace

const char* program_under_test()
{
    return VARNELT_PROGRAM;
}

FaultSession::FaultSession(const Launch& launch, const Faults& faults)
    : PtySession(through_launcher(launch, faults))
{
}
