// The DOS program's command line: which tails run the program, which ask
// for the help and which argument a mistake names; the help and the mistake
// on their streams.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "app/dos_command_line.h"
#include "fake_platform.h"

namespace {

TEST(DosCommandLine, TailsAndWhatTheyAskFor)
{
    struct Case {
        const char* tail;
        int asked;
        const char* mistake;    // for BAD_ARGUMENT
    };
    const Case cases[] = {
        {"", RUN_PROGRAM, nullptr},
        {" ", RUN_PROGRAM, nullptr},
        {" \t  \t", RUN_PROGRAM, nullptr},
        {"/?", SHOW_HELP, nullptr},
        {" /?", SHOW_HELP, nullptr},
        {"  /?  ", SHOW_HELP, nullptr},
        {"\t/?\t", SHOW_HELP, nullptr},
        {"/X", BAD_ARGUMENT, "/X"},
        {" /x ", BAD_ARGUMENT, "/x"},
        {"A:", BAD_ARGUMENT, "A:"},
        {"/", BAD_ARGUMENT, "/"},
        {"?", BAD_ARGUMENT, "?"},
        {"/?X", BAD_ARGUMENT, "/?X"},
        {"/??", BAD_ARGUMENT, "/??"},
        {"//?", BAD_ARGUMENT, "//?"},
        {"/? /?", BAD_ARGUMENT, "/?"},
        {"/?\t/X", BAD_ARGUMENT, "/X"},
        {"/X /?", BAD_ARGUMENT, "/X"},
        {"A: B:", BAD_ARGUMENT, "A:"},
        {"/? A: /X", BAD_ARGUMENT, "A:"},
    };
    for (const Case& c : cases) {
        char tail[128];
        strcpy(tail, c.tail);
        const char* mistake = nullptr;
        EXPECT_EQ(c.asked, read_command_line(tail, &mistake)) << "tail '" << c.tail << "'";
        if (c.mistake == nullptr)
            EXPECT_EQ(nullptr, mistake) << "tail '" << c.tail << "'";
        else
            EXPECT_STREQ(c.mistake, mistake) << "tail '" << c.tail << "'";
    }
}

TEST(DosCommandLine, HelpGoesToStandardOutputAndFitsOneScreen)
{
    fake::reset();
    show_help();
    EXPECT_EQ("", fake::error_text());
    const std::string& help = fake::output_text();
    ASSERT_FALSE(help.empty());
    EXPECT_EQ('\n', help.back());
    // One screen below the prompt that typed it: 24 rows of 79 characters
    // at most (an 80th would move the cursor to the next row).
    int lines = 0;
    size_t start = 0;
    for (size_t end = help.find('\n'); end != std::string::npos; end = help.find('\n', start)) {
        EXPECT_LE(end - start, 79u) << help.substr(start, end - start);
        lines++;
        start = end + 1;
    }
    EXPECT_LE(lines, 24);
    EXPECT_NE(std::string::npos, help.find("VARNELT [/?]\n"));
}

TEST(DosCommandLine, MistakeIsOneLineOnStandardError)
{
    fake::reset();
    refuse_argument("/X");
    EXPECT_EQ("error: unexpected argument /X (VARNELT /? shows the help)\n", fake::error_text());
    EXPECT_EQ("", fake::output_text());
}

}  // namespace
