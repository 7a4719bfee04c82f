#include "fault_checks.h"

#include <regex>

#include "banner.h"

testing::AssertionResult ended(const Outcome& outcome)
{
    if (outcome.ended)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "still running at the deadline, after " << outcome.cpu_seconds
                                       << " s of processor time; standard error: "
                                       << testing::PrintToString(outcome.err);
}

testing::AssertionResult run_to_end(FaultSession& session, const std::vector<Step>& steps, Outcome* outcome)
{
    testing::AssertionResult result = session.started();
    if (result)
        result = play(session.pty(), steps);
    if (!result)
        return result;
    *outcome = session.pty().finish();
    return ended(*outcome);
}

std::string after_banner(const std::string& err)
{
    bool shown = err.rfind(BANNER, 0) == 0;
    EXPECT_TRUE(shown) << "no banner at the start of standard error: " << testing::PrintToString(err);
    return shown ? err.substr(BANNER.size()) : err;
}

void expect_terminal_restored(const PtySession& session, const Outcome& outcome)
{
    ASSERT_TRUE(outcome.have_terminal_settings) << "the terminal's settings cannot be read";
    EXPECT_TRUE(same_settings(session.settings_before(), outcome.terminal_settings))
        << "before: " << describe_settings(session.settings_before())
        << "\nafter:  " << describe_settings(outcome.terminal_settings);
}

Launch Drive::launch() const
{
    Launch launch;
    launch.drives = {{'C', directory_.path()}};
    launch.working_directory = working_.path();
    return launch;
}

void put_old_file(const std::string& path, const std::string& bytes)
{
    write_file(path, bytes);
    make_old(path);
}

std::vector<std::string> temporary_files(const DirState& state)
{
    static const std::regex temporary("CF[A-Za-z0-9]{6}\\.TMP");
    std::vector<std::string> names;
    for (const auto& [name, entry] : state) {
        if (std::regex_match(name, temporary))
            names.push_back(name);
    }
    return names;
}
