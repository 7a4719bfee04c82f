#include "pty_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>

#include "key_wait.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

std::string error_text(const char* what)
{
    return std::string(what) + ": " + strerror(errno);
}

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool write_all_bytes(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {fd, POLLOUT, 0};
            poll(&p, 1, 100);
            continue;
        }
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A short pause inside a bounded loop that watches the program's state.
void pause_briefly()
{
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

// A file holding one Enter, already unlinked, to serve as standard input.
int enter_file()
{
    std::string name = (std::filesystem::temp_directory_path() / "varnelt-input-XXXXXX").string();
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return -1;
    unlink(name.c_str());
    if (!write_all_bytes(fd, "\r\n") || lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The name of a NAME=VALUE setting, with its '='.
std::string setting_name(const std::string& setting)
{
    return setting.substr(0, setting.find('=') + 1);
}

// The environment of the run: ours without any drive mapping or a setting
// the launch gives, then the launch's own drives and settings.
std::vector<std::string> environment_for(const Launch& launch)
{
    std::vector<std::string> own = launch.environment;
    for (const auto& [letter, directory] : launch.drives)
        own.push_back(std::string("VARNELT_DRIVE_") + letter + "=" + directory);
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; e++) {
        bool replaced = strncmp(*e, "VARNELT_DRIVE_", 14) == 0;
        for (const std::string& setting : own)
            replaced = replaced || strncmp(*e, setting.c_str(), setting_name(setting).size()) == 0;
        if (!replaced)
            entries.push_back(*e);
    }
    entries.insert(entries.end(), own.begin(), own.end());
    return entries;
}

// In the child before exec: tells the parent why the program could not start.
[[noreturn]] void child_failed(int report)
{
    int failure = errno;
    if (write(report, &failure, sizeof failure) < 0)
        _exit(127);
    _exit(127);
}

void close_fd(int& fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Fills the standard stream numbers when the test runs without them, so that
// no descriptor made here lands on 0, 1 or 2 and the child's dup2 calls onto
// those numbers cannot close one another's source.
void hold_standard_numbers()
{
    int fd;
    do
        fd = open("/dev/null", O_RDWR);
    while (fd >= 0 && fd < 3);
    if (fd >= 0)
        close(fd);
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

// The peak resident size of a process that still has its memory, in KiB.
long peak_memory(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        long kib;
        if (key == "VmHWM:" && status >> kib)
            return kib;
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

std::vector<char*> pointers_to(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (std::string& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Bytes in C++ string syntax, for messages.
std::string escaped(const std::string& bytes)
{
    std::ostringstream text;
    text << '"';
    for (char byte : bytes) {
        unsigned char c = static_cast<unsigned char>(byte);
        if (c == '"' || c == '\\')
            text << '\\' << byte;
        else if (c == '\n')
            text << "\\n";
        else if (c == '\r')
            text << "\\r";
        else if (c < 0x20 || c >= 0x7F)
            text << "\\x" << std::hex << std::setw(2) << std::setfill('0') << static_cast<unsigned>(c) << std::dec;
        else
            text << byte;
    }
    text << '"';
    return text.str();
}

}  // namespace

PtyDriver::PtyDriver(const Launch& launch) : deadline_seconds_(launch.deadline_seconds)
{
    start(launch);
}

void PtyDriver::start(const Launch& launch)
{
    if (launch.command.empty()) {
        start_failure_ = "no program to start";
        return;
    }
    hold_standard_numbers();
    std::string slave_name;
    if (launch.with_terminal) {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0) {
            start_failure_ = error_text("no pseudo-terminal");
            return;
        }
        slave_name = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0 || tcgetattr(slave_, &before_) != 0) {
            start_failure_ = error_text("terminal settings");
            return;
        }
        set_nonblocking(master_);
        if (!launch.typed_before_start.empty()) {
            // Typed while the terminal still reads whole lines: once the line
            // discipline holds the line, the program meets it at start.
            write_all_bytes(master_, launch.typed_before_start);
            auto deadline = Clock::now() + std::chrono::duration<double>(deadline_seconds_);
            int held = 0;
            while ((ioctl(slave_, FIONREAD, &held) != 0 || held == 0) && Clock::now() < deadline)
                pause_briefly();
            if (held == 0) {
                start_failure_ = "the terminal never held the keys typed before start";
                return;
            }
        }
    }

    int input = launch.input == Input::Enter ? enter_file()
                                             : open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = launch.output_file.empty()
                     ? -1
                     : open(launch.output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int out_pipe[2], err_pipe[2], report_pipe[2];
    if (input < 0 || (output < 0 && !launch.output_file.empty()) || pipe2(out_pipe, O_CLOEXEC) != 0 ||
        pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(report_pipe, O_CLOEXEC) != 0) {
        start_failure_ = error_text("standard streams");
        return;
    }

    std::vector<std::string> environment = environment_for(launch);
    std::vector<char*> envp = pointers_to(environment);
    std::vector<std::string> command = launch.command;
    std::vector<char*> argv = pointers_to(command);
    traced_ = launch.trace_peak_memory;

    pid_ = fork();
    if (pid_ == 0) {
        // The child: a session of its own, the terminal as its controlling
        // terminal and on no standard stream.
        if (setsid() < 0)
            child_failed(report_pipe[1]);
        if (!slave_name.empty()) {
            int terminal = open(slave_name.c_str(), O_RDWR);
            if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0)
                child_failed(report_pipe[1]);
            close(terminal);
        }
        if (dup2(input, 0) < 0 || dup2(output >= 0 ? output : out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
            dup2(report_pipe[1], 3) < 0 || fcntl(3, F_SETFD, FD_CLOEXEC) < 0)
            child_failed(report_pipe[1]);
        close_range(4, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; s++)
            signal(s, SIG_DFL);
        if (!launch.working_directory.empty() && chdir(launch.working_directory.c_str()) != 0)
            child_failed(3);
        // Traced, it stops after the exec until the driver lets it go on.
        if (traced_ && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            child_failed(3);
        execvpe(argv[0], argv.data(), envp.data());
        child_failed(3);
    }

    close(input);
    if (output >= 0)
        close(output);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(report_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    set_nonblocking(out_);
    set_nonblocking(err_);
    if (pid_ < 0) {
        start_failure_ = error_text("fork");
        close(report_pipe[0]);
        return;
    }
    // The report pipe closes on exec; anything in it is why the start failed.
    int failure = 0;
    ssize_t got;
    do
        got = read(report_pipe[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    close(report_pipe[0]);
    if (got > 0)
        start_failure_ = "cannot start " + command[0] + ": " + strerror(failure);
}

PtyDriver::~PtyDriver()
{
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    close_fd(master_);
    close_fd(slave_);
    close_fd(out_);
    close_fd(err_);
}

Result PtyDriver::started() const
{
    if (start_failure_.empty())
        return {};
    return Result::failed(start_failure_);
}

// Takes note of what became of the program without waiting. A traced
// program stops after its exec and at its exit; at the exit stop its peak
// memory is read, before the exit releases it (the rusage of its end would
// count this process's copy of itself before the exec as well).
void PtyDriver::reap()
{
    while (pid_ > 0 && !reaped_) {
        int status = 0;
        struct rusage usage = {};
        pid_t done = wait4(pid_, &status, WNOHANG, &usage);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return;
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            reaped_ = true;
            status_ = status;
            cpu_seconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
            return;
        }
        if (!WIFSTOPPED(status))
            continue;
        int signal_number = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak_kib_ = peak_memory(pid_);
            signal_number = 0;
        } else if (signal_number == SIGTRAP) {
            // The stop after the exec: from here on, stop again at the exit.
            ptrace(PTRACE_SETOPTIONS, pid_, nullptr,
                   reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            signal_number = 0;
        }
        ptrace(PTRACE_CONT, pid_, nullptr, reinterpret_cast<void*>(static_cast<long>(signal_number)));
    }
}

// Takes in whatever the program has written, waiting up to timeout_ms for it.
void PtyDriver::pump(int timeout_ms)
{
    reap();
    // A traced program goes on only once reap lets it: never wait long.
    if (traced_ && timeout_ms > 1)
        timeout_ms = 1;
    struct Source {
        int* fd;
        std::string* text;
    } sources[] = {{&out_, &out_text_}, {&err_, &err_text_}, {&master_, &terminal_text_}};
    struct pollfd fds[3];
    int count = 0;
    for (const Source& s : sources) {
        if (*s.fd >= 0)
            fds[count++] = {*s.fd, POLLIN, 0};
    }
    // With nothing left to read this only waits.
    if (poll(fds, static_cast<nfds_t>(count), timeout_ms) <= 0)
        return;
    for (const Source& s : sources) {
        if (*s.fd < 0)
            continue;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(*s.fd, buffer, sizeof buffer);
            if (n > 0) {
                s.text->append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            // The end of a pipe, or a failure that will not go away.
            if (n == 0 || errno != EAGAIN)
                close_fd(*s.fd);
            break;
        }
    }
}

// All bytes the program has taken in through read(2) so far, or -1.
long long PtyDriver::bytes_read_by_program()
{
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    long long value;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

std::string PtyDriver::state_for_message()
{
    pump(0);
    std::ostringstream message;
    message << "\n  standard error so far: " << escaped(err_text_)
            << "\n  standard output so far: " << escaped(out_text_);
    return message.str();
}

Result PtyDriver::wait_for_text(const std::string& text)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(deadline_seconds_);
    for (;;) {
        size_t at = err_text_.find(text, err_seen_);
        if (at != std::string::npos) {
            err_seen_ = at + text.size();
            return {};
        }
        if (err_ < 0 || Clock::now() >= deadline)
            break;
        pump(50);
    }
    return Result::failed("never shown on standard error: " + escaped(text) +
                              (err_ < 0 ? " (standard error was closed)" : " (deadline passed)") +
                              state_for_message(),
                          err_ >= 0);
}

Result PtyDriver::wait_for_key_read()
{
    auto deadline = Clock::now() + std::chrono::duration<double>(deadline_seconds_);
    while (Clock::now() < deadline) {
        pump(0);
        if (reaped_)
            return Result::failed("the program ended instead of waiting for a key" + state_for_message());
        // Only once the last keys are taken can a wait be the wait for the next.
        if (bytes_read_by_program() >= read_target_ && key_wait_of(pid_) == WAITING)
            return {};
        pause_briefly();
    }
    return Result::failed("the program never waited for a key" + state_for_message(), true);
}

Result PtyDriver::press(const std::string& bytes)
{
    Result waiting = wait_for_key_read();
    if (!waiting)
        return waiting;
    long long before = bytes_read_by_program();
    if (master_ < 0 || !write_all_bytes(master_, bytes))
        return Result::failed("cannot type on the terminal");
    read_target_ = before + static_cast<long long>(bytes.size());
    return {};
}

void PtyDriver::hang_up()
{
    close_fd(master_);
}

Result PtyDriver::send(int signal_number, bool to_group)
{
    if (pid_ <= 0 || reaped_ || kill(to_group ? -pid_ : pid_, signal_number) != 0)
        return Result::failed(std::string("cannot send ") + strsignal(signal_number) + ": " + strerror(errno));
    return {};
}

Result PtyDriver::wait_until_stopped()
{
    auto deadline = Clock::now() + std::chrono::duration<double>(deadline_seconds_);
    char state = '?';
    while (Clock::now() < deadline) {
        state = process_state(pid_);
        if (state == 'T')
            return {};
        pause_briefly();
    }
    return Result::failed(std::string("the program never stopped (state ") + state + ")", true);
}

Result PtyDriver::wait_until_taken(int signal_number)
{
    auto deadline = Clock::now() + std::chrono::duration<double>(deadline_seconds_);
    while (Clock::now() < deadline) {
        pump(0);
        if (reaped_ || !signal_pending(pid_, signal_number))
            return {};
        pause_briefly();
    }
    return Result::failed(std::string("the program never took ") + strsignal(signal_number), true);
}

Result PtyDriver::settings_now(struct termios* settings) const
{
    if (slave_ < 0 || tcgetattr(slave_, settings) != 0)
        return Result::failed("the terminal's settings cannot be read");
    return {};
}

Outcome PtyDriver::finish()
{
    Outcome outcome;
    if (pid_ <= 0)
        return outcome;
    auto deadline = Clock::now() + std::chrono::duration<double>(deadline_seconds_);
    bool killed = false;
    while (!reaped_) {
        pump(20);
        if (!reaped_ && !killed && Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            killed = true;
        }
    }
    // The program is gone, so its ends of the pipes are closed.
    auto drain_deadline = Clock::now() + std::chrono::duration<double>(deadline_seconds_);
    while ((out_ >= 0 || err_ >= 0) && Clock::now() < drain_deadline)
        pump(20);
    pump(0);

    outcome.ended = !killed;
    if (WIFEXITED(status_))
        outcome.shell_status = WEXITSTATUS(status_);
    else if (WIFSIGNALED(status_))
        outcome.shell_status = 128 + WTERMSIG(status_);
    outcome.out = out_text_;
    outcome.err = err_text_;
    outcome.terminal = terminal_text_;
    outcome.cpu_seconds = cpu_seconds_;
    outcome.peak_kib = peak_kib_;
    outcome.have_terminal_settings = slave_ >= 0 && tcgetattr(slave_, &outcome.terminal_settings) == 0;
    return outcome;
}

bool same_settings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

std::string describe_settings(const struct termios& t)
{
    std::ostringstream text;
    text << std::hex << "iflag " << t.c_iflag << " oflag " << t.c_oflag << " cflag " << t.c_cflag
         << " lflag " << t.c_lflag << " cc";
    for (cc_t c : t.c_cc)
        text << ' ' << static_cast<unsigned>(c);
    return text.str();
}

Result play(PtyDriver& driver, const std::vector<Step>& steps)
{
    for (const Step& step : steps) {
        if (!step.shown.empty()) {
            Result shown = driver.wait_for_text(step.shown);
            if (!shown)
                return shown;
        }
        if (!step.key.empty()) {
            Result pressed = driver.press(step.key);
            if (!pressed)
                return pressed;
        }
    }
    return {};
}

bool signal_pending(pid_t pid, int signal_number)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    unsigned long long bit = 1ULL << (signal_number - 1);
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            if (std::stoull(line.substr(7), nullptr, 16) & bit)
                return true;
        }
    }
    return false;
}

char process_state(pid_t pid)
{
    std::vector<std::string> fields = stat_fields(pid);
    return fields.empty() || fields[0].empty() ? '?' : fields[0][0];
}
