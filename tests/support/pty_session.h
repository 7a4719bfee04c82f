// The pseudo-terminal driver (pty_driver.h) for GoogleTest: a session of the
// program under test whose steps give assertion results, and the checks
// every whole run on a terminal makes.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pty_driver.h"

// The program a launch without a command starts. Each test program that
// uses sessions defines it.
const char* program_under_test();

testing::AssertionResult asserted(const Result& result);

class PtySession : public PtyDriver {
public:
    explicit PtySession(const Launch& launch);

    testing::AssertionResult started() const { return asserted(PtyDriver::started()); }
    testing::AssertionResult wait_for_text(const std::string& text) { return asserted(PtyDriver::wait_for_text(text)); }
    testing::AssertionResult press(const std::string& bytes) { return asserted(PtyDriver::press(bytes)); }
    testing::AssertionResult wait_for_key_read() { return asserted(PtyDriver::wait_for_key_read()); }
    testing::AssertionResult send(int signal_number, bool to_group = false)
    {
        return asserted(PtyDriver::send(signal_number, to_group));
    }
    testing::AssertionResult wait_until_stopped() { return asserted(PtyDriver::wait_until_stopped()); }
    testing::AssertionResult settings_now(struct termios* settings) const
    {
        return asserted(PtyDriver::settings_now(settings));
    }
};

testing::AssertionResult play(PtySession& session, const std::vector<Step>& steps);

// Whether the program ended by itself before the deadline.
testing::AssertionResult ended(const Outcome& outcome);

// Standard error after the banner, once the banner is seen to be there.
std::string after_banner(const std::string& err);

// The full terminal settings afterwards equal those before the start.
void expect_terminal_restored(const PtyDriver& session, const Outcome& outcome);
