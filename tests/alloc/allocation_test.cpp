// Whole runs of the real program on a pseudo-terminal, with every heap
// allocation logged by a preloaded counter. From main on, a run may allocate
// the line store once and nothing else, whichever road it takes; what the C
// library allocates before main is reported beside it.
#include <gtest/gtest.h>

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/line_store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Answer {
    const char* prompt;
    const char* keys;   // as pty_drive reads them: \r is Enter, \e is Esc
};

const char DRIVE_PROMPT[] = "Boot disk drive name [C]: ";
const char CONSENT_PROMPT[] = "press ENTER to continue or ESC to cancel ";

struct Road {
    const char* name;
    const char* config;           // content of C:\CONFIG.SYS; nullptr: missing
    std::vector<Answer> answers;
    const char* last_text;        // the run must show this before it ends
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
    {"NoChange", "REM keep\r\nFILES=20\r\n", {{DRIVE_PROMPT, "\\r"}}, "No change is required", 0},
    {"Raise", "DEVICE=HIMEM.SYS\r\nFILES=10\r\n", {{DRIVE_PROMPT, "\\r"}, {CONSENT_PROMPT, "\\r"}},
     "The CONFIG.SYS file has changed", 0},
    {"RaiseAmongLongLines", LONG_LINES.c_str(), {{DRIVE_PROMPT, "\\r"}, {CONSENT_PROMPT, "\\r"}},
     "The CONFIG.SYS file has changed", 0},
    {"Append", "BUFFERS=20", {{DRIVE_PROMPT, "\\r"}, {CONSENT_PROMPT, "\\r"}},
     "The CONFIG.SYS file has changed", 0},
    {"Create", nullptr, {{DRIVE_PROMPT, "\\r"}, {CONSENT_PROMPT, "\\r"}}, "file was created", 0},
    {"TooManyLines", TOO_LONG.c_str(), {{DRIVE_PROMPT, "\\r"}}, "has too many command lines", 1},
    {"CancelAtDrive", "FILES=10\r\n", {{DRIVE_PROMPT, "\\e"}}, "Canceled", 0},
    {"CancelAtConsent", "FILES=10\r\n", {{DRIVE_PROMPT, "\\r"}, {CONSENT_PROMPT, "\\e"}},
     "Canceled", 0},
    // Q is no drive and rings the bell; A: then asks for the diskette.
    {"BellThenDiskette", "FILES=30\r\n", {{DRIVE_PROMPT, "Qa"}, {CONSENT_PROMPT, "\\r"}},
     "No change is required", 0},
    {"NoTerminal", "FILES=10\r\n", {}, "\nerror: ", 1, false, false},
    {"NoChangeOnImage", "FILES=20\r\n", {{DRIVE_PROMPT, "\\r"}}, "No change is required", 0, true,
     true, true},
    {"RaiseOnImage", "FILES=10\r\n", {{DRIVE_PROMPT, "\\r"}, {CONSENT_PROMPT, "\\r"}}, "has changed",
     0, true, true, true},
    {"CreateOnImage", nullptr, {{DRIVE_PROMPT, "\\r"}, {CONSENT_PROMPT, "\\r"}}, "file was created", 0,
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

    // Runs the program through the driver; gives the driver's exit status,
    // which is 0 only when the run took the road it was meant to.
    int drive(const Road& road, const fs::path& log)
    {
        std::vector<std::string> args = {
            PTY_DRIVE,
            "-t", "20",
            "-o", (root_ / "stdout").string(),
            "-s", std::to_string(road.status),
            "-f", road.last_text,
            "-E", std::string("LD_PRELOAD=") + COUNT_ALLOCATIONS,
            "-E", "VARNELT_ALLOC_LOG=" + log.string(),
            "-E", "VARNELT_DRIVE_A=" + (root_ / "a").string(),
            "-E", "VARNELT_DRIVE_C=" + (road.on_image ? root_ / "c.img" : root_ / "c").string(),
        };
        if (!road.terminal)
            args.push_back("-n");
        for (const Answer& answer : road.answers) {
            args.push_back("-e");
            args.push_back(answer.prompt);
            args.push_back(answer.keys);
        }
        args.push_back("--");
        args.push_back(VARNELT_PROGRAM);
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);

        pid_t pid;
        if (posix_spawn(&pid, PTY_DRIVE, nullptr, nullptr, argv.data(), environ) != 0)
            return -1;
        int status = 0;
        if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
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
        ASSERT_EQ(system(("mformat -C -i '" + image + "' -f 1440 :: >/dev/null 2>&1").c_str()), 0)
            << "mformat (package mtools) could not make a diskette image";
        if (road.config != nullptr) {
            std::string source = (root_ / "c" / "CONFIG.SYS").string();
            ASSERT_EQ(system(("mcopy -i '" + image + "' '" + source + "' ::CONFIG.SYS").c_str()), 0);
        }
    }
    fs::path log = root_ / "allocations";
    ASSERT_EQ(drive(road, log), 0) << "the run did not take its road; see pty_drive's report";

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
