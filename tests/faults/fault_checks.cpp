/*
 * Shared steps and checks for the fault tests, built on the pseudo-terminal session and the
 * rewrite model. A case usually lays out a Drive with put_old_file, runs the program with
 * run_to_end, then compares output with the texts a Change announces. expect_next_run_finishes
 * runs the program once more and checks that it completes or declines the change.
 */
#include "fault_checks.h"

#include <regex>

testing::AssertionResult run_to_end(FaultSession& session, const std::vector<Step>& steps, Outcome* outcome)
{
    // Each stage runs only if the one before succeeded, so outcome is filled only when the start
    // and the steps both went through.
    testing::AssertionResult result = session.started();
    if (result)
        result = play(session.pty(), steps);
    if (!result)
        return result;
    *outcome = session.pty().finish();
    return ended(*outcome);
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
    // regex_match needs the whole name to match: CF, then six letters or digits, then .TMP.
    static const std::regex temporary("CF[A-Za-z0-9]{6}\\.TMP");
    std::vector<std::string> names;
    for (const auto& [name, entry] : state) {
        if (std::regex_match(name, temporary))
            names.push_back(name);
    }
    return names;
}

std::string Change::announced() const
{
    if (!before)
        return missing(C_PATH);
    ExpectedRun run = expect_run(*before);
    // A file whose FILES line is raised is announced with that line as read; any other existing
    // file is announced as an append.
    return run.end == End::Raised ? raising(C_PATH, run.line_as_read) : appending(C_PATH);
}

void PrintTo(const Change& c, std::ostream* out)
{
    *out << c.name;
}

std::string long_file()
{
    std::string text;
    for (int i = 1; i <= 70; i++) {
        text += i == 40 ? "FILES=12\r\n"
                        : "DEVICE=C:\\DRIVERS\\D" + std::to_string(i) + ".SYS " + std::string(80, 'p') + "\r\n";
    }
    return text;
}

void expect_next_run_finishes(const Launch& launch, const Change& c, bool done)
{
    FaultSession next(launch, {});
    Outcome outcome;
    // A finished change needs only Enter at the prompt; an unfinished one also needs the consent.
    ASSERT_TRUE(run_to_end(next, done ? std::vector<Step>{{C_PROMPT, ENTER}} : TAKE_C_AND_CONSENT, &outcome));
    EXPECT_EQ(outcome.shell_status, 0);
    EXPECT_EQ(after_banner(outcome.err), C_PROMPT + (done ? no_change(C_PATH) : c.announced() + CONFIRM + c.done()));
}
