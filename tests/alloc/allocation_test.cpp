// Whole runs of the real program on a pseudo-terminal, with every heap
// allocation logged by a preloaded counter. From main on, a run may allocate
// the line store once and nothing else, whichever road it takes; what the C
// library allocates before main is reported beside it.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/line_store.h"
#include "image_fixture.h"
#include "pty_session.h"
#include "texts.h"

const char* program_under_test()
{
    return VARNELT_PROGRAM;
}

namespace {

namespace fs = std::filesystem;

using namespace texts;

const std::string DRIVE_PROMPT = drive_prompt('C');
const std::string CONSENT_PROMPT = CONFIRM;

struct Road {
    const char* name;
    const char* config;           // content of C:\CONFIG.SYS; nullptr: missing
    std::vector<Step> answers;
    std::string last_text;        // the run must show this before it ends
    int status;
    bool terminal = true;
    bool reaches_store = true;    // false: the run ends before the store exists
    bool on_image = false;        // C: is a FAT diskette image, not a directory
};

// Names the road in test names and messages.
void PrintTo(const Road& road, std::ostream* out)
{
    *out << road.name;
}

std::string many_lines(int count)
{
    std::string text;
    for (int i = 0; i < count; i++)
        text += "REM line " + std::to_string(i) + "\r\n";
    return text;
}

const std::string TOO_LONG = many_lines(101);
const std::string LONG_LINES = std::string(250, 'x') + "\r\n" + many_lines(50) + "FILES=8\r\n";

const Road ROADS[] = {
    {"NoChange", "REM keep\r\nFILES=20\r\n", {{DRIVE_PROMPT, ENTER}}, no_change(C_PATH), 0},
    {"Raise", "DEVICE=HIMEM.SYS\r\nFILES=10\r\n", {{DRIVE_PROMPT, ENTER}, {CONSENT_PROMPT, ENTER}},
     CHANGED, 0},
    {"RaiseAmongLongLines", LONG_LINES.c_str(), {{DRIVE_PROMPT, ENTER}, {CONSENT_PROMPT, ENTER}},
     CHANGED, 0},
    {"Append", "BUFFERS=20", {{DRIVE_PROMPT, ENTER}, {CONSENT_PROMPT, ENTER}},
     CHANGED, 0},
    {"Create", nullptr, {{DRIVE_PROMPT, ENTER}, {CONSENT_PROMPT, ENTER}}, created(C_PATH), 0},
    {"TooManyLines", TOO_LONG.c_str(), {{DRIVE_PROMPT, ENTER}}, too_many_lines(C_PATH), 1},
    {"CancelAtDrive", "FILES=10\r\n", {{DRIVE_PROMPT, ESC}}, CANCELED, 0},
    {"CancelAtConsent", "FILES=10\r\n", {{DRIVE_PROMPT, ENTER}, {CONSENT_PROMPT, ESC}},
     CANCELED, 0},
    // Q is no drive and rings the bell; A: then asks for the diskette.
    {"BellThenDiskette", "FILES=30\r\n", {{DRIVE_PROMPT, "Qa"}, {CONSENT_PROMPT, ENTER}},
     no_change("A:\\CONFIG.SYS"), 0},
    {"NoTerminal", "FILES=10\r\n", {}, "\nerror: ", 1, false, false},
    {"NoChangeOnImage", "FILES=20\r\n", {{DRIVE_PROMPT, ENTER}}, no_change(C_PATH), 0, true,
     true, true},
    {"RaiseOnImage", "FILES=10\r\n", {{DRIVE_PROMPT, ENTER}, {CONSENT_PROMPT, ENTER}}, CHANGED,
     0, true, true, true},
    {"CreateOnImage", nullptr, {{DRIVE_PROMPT, ENTER}, {CONSENT_PROMPT, ENTER}}, created(C_PATH), 0,
     true, true, true},
};

class AllocationTest : public testing::TestWithParam<Road> {
protected:
    void SetUp() override
    {
        std::string pattern = (fs::temp_directory_path() / "varnelt-alloc-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directory(root_ / "c");
        fs::create_directory(root_ / "a");
    }

    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    static void write_file(const fs::path& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static std::string read_file(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // Runs the program on a pseudo-terminal through the road's answers to
    // its end, which must come with the road's last text and status.
    void drive(const Road& road, const fs::path& log)
    {
        Launch launch;
        // Standard input is empty: the keyboard is the terminal alone.
        launch.input = Input::Nothing;
        launch.with_terminal = road.terminal;
        launch.output_file = (root_ / "stdout").string();
        launch.deadline_seconds = 20;
        launch.environment = {std::string("LD_PRELOAD=") + COUNT_ALLOCATIONS, "VARNELT_ALLOC_LOG=" + log.string()};
        launch.drives = {{'A', (root_ / "a").string()},
                         {'C', (road.on_image ? root_ / "c.img" : root_ / "c").string()}};
        PtySession session(launch);
        ASSERT_TRUE(session.started());
        ASSERT_TRUE(play(session, road.answers));
        ASSERT_TRUE(session.wait_for_text(road.last_text));
        Outcome outcome = session.finish();
        ASSERT_TRUE(ended(outcome));
        EXPECT_EQ(outcome.shell_status, road.status) << "standard error: " << testing::PrintToString(outcome.err);
    }

    fs::path root_;
};

TEST_P(AllocationTest, RunAllocatesOnlyTheStore)
{
    const Road& road = GetParam();
    if (road.config != nullptr) {
        write_file(root_ / "c" / "CONFIG.SYS", road.config);
        write_file(root_ / "a" / "CONFIG.SYS", road.config);
    }
    if (road.on_image) {
        // A 1.44 MB diskette image, made and filled by mtools.
        std::string image = (root_ / "c.img").string();
        std::string output;
        ASSERT_EQ(image_test::make_image("fat12-diskette", image, &output), 0)
            << "no diskette image (mformat, package mtools): " << output;
        if (road.config != nullptr) {
            std::string source = (root_ / "c" / "CONFIG.SYS").string();
            ASSERT_EQ(system(("mcopy -i '" + image + "' '" + source + "' ::CONFIG.SYS").c_str()), 0);
        }
    }
    fs::path log = root_ / "allocations";
    drive(road, log);
    if (HasFatalFailure())
        return;

    std::istringstream lines(read_file(log));
    std::string line;
    bool saw_main = false;
    int before_main = 0;
    std::vector<std::string> in_main;
    while (std::getline(lines, line)) {
        if (line == "main")
            saw_main = true;
        else if (line.rfind("start ", 0) == 0)
            before_main++;
        else
            in_main.push_back(line.substr(5));
    }
    ASSERT_TRUE(saw_main) << "the counter was not loaded into the program";
    RecordProperty("allocations_before_main", before_main);
    std::cout << "C library start-up: " << before_main << " allocations before main\n";

    std::vector<std::string> expected;
    if (road.reaches_store)
        expected.push_back("calloc " + std::to_string(sizeof(LineStore)));
    EXPECT_EQ(in_main, expected) << "allocations from main on (the store is calloc "
                                 << sizeof(LineStore) << ")";
}

INSTANTIATE_TEST_SUITE_P(Roads, AllocationTest, testing::ValuesIn(ROADS),
                         [](const testing::TestParamInfo<Road>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
