#include "pty_session.h"

#include "banner.h"

namespace {

Launch with_program(Launch launch)
{
    if (launch.command.empty())
        launch.command = {program_under_test()};
    return launch;
}

}  // namespace

testing::AssertionResult asserted(const Result& result)
{
    if (result)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << result.why;
}

PtySession::PtySession(const Launch& launch) : PtyDriver(with_program(launch)) {}

testing::AssertionResult play(PtySession& session, const std::vector<Step>& steps)
{
    return asserted(play(static_cast<PtyDriver&>(session), steps));
}

testing::AssertionResult ended(const Outcome& outcome)
{
    if (outcome.ended)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "still running at the deadline, after " << outcome.cpu_seconds
                                       << " s of processor time; standard error: "
                                       << testing::PrintToString(outcome.err);
}

std::string after_banner(const std::string& err)
{
    bool shown = err.rfind(BANNER, 0) == 0;
    EXPECT_TRUE(shown) << "no banner at the start of standard error: " << testing::PrintToString(err);
    return shown ? err.substr(BANNER.size()) : err;
}

void expect_terminal_restored(const PtyDriver& session, const Outcome& outcome)
{
    ASSERT_TRUE(outcome.have_terminal_settings) << "the terminal's settings cannot be read";
    EXPECT_TRUE(same_settings(session.settings_before(), outcome.terminal_settings))
        << "before: " << describe_settings(session.settings_before())
        << "\nafter:  " << describe_settings(outcome.terminal_settings);
}
