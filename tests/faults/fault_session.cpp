#include "fault_session.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
const auto DEADLINE = std::chrono::seconds(10);

void pause_briefly()
{
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

// The children of this process, from every thread's list.
std::vector<pid_t> children()
{
    std::vector<pid_t> found;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return found;
    while (struct dirent* task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
        pid_t pid;
        while (list >> pid)
            found.push_back(pid);
    }
    closedir(tasks);
    return found;
}

// The fields of /proc/<pid>/stat after the command name.
std::vector<std::string> stat_fields(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    std::vector<std::string> fields;
    size_t name_end = line.rfind(')');
    if (name_end == std::string::npos)
        return fields;
    std::istringstream rest(line.substr(name_end + 1));
    std::string field;
    while (rest >> field)
        fields.push_back(field);
    return fields;
}

// The controlling terminal of pid as a path under /dev/pts, or "".
std::string terminal_of(pid_t pid)
{
    std::vector<std::string> fields = stat_fields(pid);
    if (fields.size() < 5)
        return "";
    unsigned long number = strtoul(fields[4].c_str(), nullptr, 10);
    unsigned long major = (number >> 8) & 0xfff;
    unsigned long minor = (number & 0xff) | ((number >> 12) & 0xfff00);
    // Pseudo-terminal slaves have the majors 136 to 143.
    if (major < 136 || major > 143)
        return "";
    return "/dev/pts/" + std::to_string((major - 136) * 256 + minor);
}

// Sets one environment variable for the time an object lives.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value, bool wanted) : name_(name), set_(wanted)
    {
        if (set_)
            setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable()
    {
        if (set_)
            unsetenv(name_);
    }

private:
    const char* name_;
    bool set_;
};

std::string joined(const std::vector<std::string>& words)
{
    std::string text;
    for (const std::string& word : words)
        text += (text.empty() ? "" : "\x1f") + word;
    return text;
}

}  // namespace

char process_state(pid_t pid)
{
    std::vector<std::string> fields = stat_fields(pid);
    return fields.empty() || fields[0].empty() ? '?' : fields[0][0];
}

FaultSession::FaultSession(const Launch& launch, const Faults& faults)
{
    {
        ScopedVariable limit("VARNELT_TEST_FILE_SIZE_LIMIT",
                             std::to_string(faults.file_size_limit.value_or(0)),
                             faults.file_size_limit.has_value());
        ScopedVariable wrapper("VARNELT_TEST_WRAPPER", joined(faults.wrapper), !faults.wrapper.empty());
        ScopedVariable job("VARNELT_TEST_JOB_CONTROL", "1", faults.job_control);
        session_ = std::make_unique<PtySession>(launch);
    }
    if (!session_->started())
        return;
    std::vector<pid_t> found = children();
    if (found.size() != 1) {
        failure_ = "cannot tell the program's process among " + std::to_string(found.size()) + " children";
        return;
    }
    pid_ = found[0];
    if (launch.with_terminal) {
        std::string name = terminal_of(pid_);
        terminal_ = name.empty() ? -1 : open(name.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (terminal_ < 0)
            failure_ = "cannot open the program's terminal '" + name + "': " + strerror(errno);
    }
}

FaultSession::~FaultSession()
{
    if (terminal_ >= 0)
        close(terminal_);
}

testing::AssertionResult FaultSession::started() const
{
    testing::AssertionResult pty_started = session_->started();
    if (!pty_started)
        return pty_started;
    if (!failure_.empty())
        return testing::AssertionFailure() << failure_;
    return testing::AssertionSuccess();
}

testing::AssertionResult FaultSession::send(int signal_number, bool to_group)
{
    if (pid_ <= 0 || kill(to_group ? -pid_ : pid_, signal_number) != 0)
        return testing::AssertionFailure() << "cannot send " << strsignal(signal_number) << ": "
                                           << strerror(errno);
    return testing::AssertionSuccess();
}

testing::AssertionResult FaultSession::wait_until_stopped()
{
    auto deadline = Clock::now() + DEADLINE;
    char state = '?';
    while (Clock::now() < deadline) {
        state = process_state(pid_);
        if (state == 'T')
            return testing::AssertionSuccess();
        pause_briefly();
    }
    return testing::AssertionFailure() << "the program never stopped (state " << state << ")";
}

testing::AssertionResult FaultSession::settings_now(struct termios* settings) const
{
    if (terminal_ < 0 || tcgetattr(terminal_, settings) != 0)
        return testing::AssertionFailure() << "the terminal's settings cannot be read";
    return testing::AssertionSuccess();
}
