/*
 * Runs the program under test as a child process, with standard input from a file holding one
 * Enter or from /dev/null, standard output and error on pipes, and, if asked, a pseudo-terminal as
 * its controlling terminal, so that a test can drive it key by key. The constructor starts the
 * child and learns why a start failed through a close-on-exec report pipe. wait_for_text scans
 * standard error past the last match, press waits until the program has read every earlier key and
 * waits for another, and finish reaps the child, drains the pipes and gathers the outcome. pump is
 * the one place output is taken in, and play chains steps of shown text and keys.
 */
#include "pty_session.h"

#include "key_wait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Every wait for the program ends by this deadline.
const auto DEADLINE = std::chrono::seconds(10);

std::string error_text(const char* what)
{
    return std::string(what) + ": " + strerror(errno);
}

void set_nonblocking(int fd)
{
    // pump reads until EAGAIN and write_all_bytes polls on EAGAIN, so the master and both pipe
    // read ends run nonblocking.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Retries after EINTR and, when a nonblocking descriptor is full, waits up to 100 ms for room and
// tries again, with no overall limit; a write of zero bytes or any other error gives false.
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
    // One millisecond.
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
}

// A file holding one Enter, already unlinked, to serve as standard input.
int enter_file()
{
    // mkostemp fills in the XXXXXX; unlinking at once leaves the file reachable only through fd.
    // The offset goes back to 0 so that the child reads the Enter from the start.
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

// The environment of the run: ours without any drive mapping, then the
// launch's own drives.
std::vector<std::string> environment_for(const Launch& launch)
{
    std::vector<std::string> entries;
    // 14 is the length of the VARNELT_DRIVE_ prefix, so every inherited drive entry is dropped and
    // only the launch's drives reach the program.
    for (char** e = environ; *e != nullptr; e++) {
        if (strncmp(*e, "VARNELT_DRIVE_", 14) != 0)
            entries.push_back(*e);
    }
    for (const auto& [letter, directory] : launch.drives)
        entries.push_back(std::string("VARNELT_DRIVE_") + letter + "=" + directory);
    return entries;
}

// In the child before exec: tells the parent why the program could not start.
[[noreturn]] void child_failed(int report)
{
    // errno is saved first because the write may change it; either way the child leaves through
    // _exit, which skips the exit handlers and stdio buffers copied from the parent.
    int failure = errno;
    if (write(report, &failure, sizeof failure) < 0)
        _exit(127);
    _exit(127);
}

// Setting fd to -1 lets every other method, which tests fd >= 0, treat it as closed and never
// close it twice.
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
    // open takes the lowest free number, so each descriptor that lands on 0, 1 or 2 is left open
    // for good, and only the first one above 2 is closed.
    int fd;
    do
        fd = open("/dev/null", O_RDWR);
    while (fd >= 0 && fd < 3);
    if (fd >= 0)
        close(fd);
}

}  // namespace

PtySession::PtySession(const Launch& launch)
{
    hold_standard_numbers();
    std::string slave_name;
    if (launch.with_terminal) {
        // O_NOCTTY keeps the test process from taking the terminal as its own; the child takes it
        // in its own session below.
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0) {
            start_failure_ = error_text("no pseudo-terminal");
            return;
        }
        slave_name = name;
        slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        // before_ gets the terminal's settings before the program runs.
        if (slave_ < 0 || tcgetattr(slave_, &before_) != 0) {
            start_failure_ = error_text("terminal settings");
            return;
        }
        set_nonblocking(master_);
        if (!launch.typed_before_start.empty()) {
            // Typed while the terminal still reads whole lines: once the line
            // discipline holds the line, the program meets it at start.
            write_all_bytes(master_, launch.typed_before_start);
            auto deadline = Clock::now() + DEADLINE;
            int held = 0;
            // Waits, up to the deadline, until the slave reports bytes ready to read; held stays 0
            // if the ioctl fails, so a failure counts as nothing held.
            while ((ioctl(slave_, FIONREAD, &held) != 0 || held == 0) && Clock::now() < deadline)
                pause_briefly();
            if (held == 0) {
                start_failure_ = "the terminal never held the keys typed before start";
                return;
            }
        }
    }

    // With Input::Enter the program reads one line ending and then end of file; otherwise it meets
    // end of file at once.
    int input = launch.input == Input::Enter ? enter_file()
                                             : open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out_pipe[2], err_pipe[2], report_pipe[2];
    if (input < 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0 ||
        pipe2(report_pipe, O_CLOEXEC) != 0) {
        start_failure_ = error_text("standard streams");
        return;
    }

    std::vector<std::string> environment = environment_for(launch);
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = VARNELT_PROGRAM;
    char* argv[] = {program.data(), nullptr};

    pid_ = fork();
    if (pid_ == 0) {
        // The child: a session of its own, the terminal as its controlling
        // terminal and on no standard stream.
        if (setsid() < 0)
            child_failed(report_pipe[1]);
        if (!slave_name.empty()) {
            // After setsid the child has no controlling terminal, so TIOCSCTTY on the reopened
            // slave makes it this session's; the descriptor is closed again because no standard
            // stream uses it.
            int terminal = open(slave_name.c_str(), O_RDWR);
            if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0)
                child_failed(report_pipe[1]);
            close(terminal);
        }
        // dup2 clears close-on-exec on its copy, so fd 3 gets it again and the report pipe closes
        // at exec. hold_standard_numbers kept every source above 2, so no dup2 here overwrites
        // another's source.
        if (dup2(input, 0) < 0 || dup2(out_pipe[1], 1) < 0 || dup2(err_pipe[1], 2) < 0 ||
            dup2(report_pipe[1], 3) < 0 || fcntl(3, F_SETFD, FD_CLOEXEC) < 0)
            child_failed(report_pipe[1]);
        // Every descriptor from 4 up is closed, so the program inherits only 0 to 3 from the test.
        close_range(4, ~0U, 0);
        sigset_t none;
        sigemptyset(&none);
        // An empty signal mask and default handlers, so the program does not start with the test
        // runner's signal settings.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        for (int s = 1; s < NSIG; s++)
            signal(s, SIG_DFL);
        if (!launch.working_directory.empty() && chdir(launch.working_directory.c_str()) != 0)
            child_failed(3);
        execve(argv[0], argv, envp.data());
        child_failed(3);
    }

    // The parent drops its copies of the child's ends, so its reads can see end of file once the
    // child has exec'd or exited.
    close(input);
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(report_pipe[1]);
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    set_nonblocking(out_);
    set_nonblocking(err_);
    // Even after a failed fork, out_ and err_ are kept so that the destructor closes them.
    if (pid_ < 0) {
        start_failure_ = error_text("fork");
        close(report_pipe[0]);
        return;
    }
    // The report pipe closes on exec; anything in it is why the start failed.
    int failure = 0;
    ssize_t got;
    // The read blocks until the child writes an errno or every write end is closed; 0 bytes, as
    // after a successful exec, means no report.
    do
        got = read(report_pipe[0], &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    close(report_pipe[0]);
    if (got > 0)
        start_failure_ = std::string("cannot start ") + VARNELT_PROGRAM + ": " + strerror(failure);
}

PtySession::~PtySession()
{
    // finish sets pid_ to -1, so a child it already reaped is not killed again.
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close_fd(master_);
    close_fd(slave_);
    close_fd(out_);
    close_fd(err_);
}

testing::AssertionResult PtySession::started() const
{
    if (start_failure_.empty())
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << start_failure_;
}

// Takes in whatever the program has written, waiting up to timeout_ms for it.
void PtySession::pump(int timeout_ms)
{
    // Only open sources are polled. Once poll reports anything, each open source is read until
    // EAGAIN, so a source with nothing waiting costs one failed read.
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

bool PtySession::has_ended()
{
    // WNOWAIT leaves the child waitable, so finish can still reap it and read its status. info is
    // zeroed because si_pid stays 0 while the child runs.
    siginfo_t info = {};
    return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
}

// All bytes the program has taken in through read(2) so far, or -1.
long long PtySession::bytes_read_by_program()
{
    // /proc/<pid>/io is read as key and value pairs until rchar:; a missing file or key gives -1.
    std::ifstream io("/proc/" + std::to_string(pid_) + "/io");
    std::string key;
    long long value;
    while (io >> key >> value) {
        if (key == "rchar:")
            return value;
    }
    return -1;
}

std::string PtySession::state_for_message()
{
    // pump(0) takes in whatever waits without blocking, so the message shows output up to now.
    pump(0);
    std::ostringstream message;
    message << "\n  standard error so far: " << testing::PrintToString(err_text_)
            << "\n  standard output so far: " << testing::PrintToString(out_text_);
    return message.str();
}

testing::AssertionResult PtySession::wait_for_text(const std::string& text)
{
    auto deadline = Clock::now() + DEADLINE;
    for (;;) {
        // err_seen_ starts each search after the last match, so text that is shown twice must be
        // waited for twice.
        size_t at = err_text_.find(text, err_seen_);
        if (at != std::string::npos) {
            err_seen_ = at + text.size();
            return testing::AssertionSuccess();
        }
        // A closed standard error can never show the text, so the wait ends before the deadline.
        if (err_ < 0 || Clock::now() >= deadline)
            break;
        pump(50);
    }
    return testing::AssertionFailure()
           << "never shown on standard error: " << testing::PrintToString(text)
           << (err_ < 0 ? " (standard error was closed)" : " (deadline passed)")
           << state_for_message();
}

testing::AssertionResult PtySession::wait_for_key_read()
{
    auto deadline = Clock::now() + DEADLINE;
    while (Clock::now() < deadline) {
        if (has_ended())
            return testing::AssertionFailure() << "the program ended instead of waiting for a key"
                                               << state_for_message();
        pump(0);
        // Only once the last keys are taken can a wait be the wait for the next.
        if (bytes_read_by_program() >= read_target_ && key_wait_of(pid_) == WAITING)
            return testing::AssertionSuccess();
        pause_briefly();
    }
    return testing::AssertionFailure() << "the program never waited for a key" << state_for_message();
}

testing::AssertionResult PtySession::press(const std::string& bytes)
{
    testing::AssertionResult waiting = wait_for_key_read();
    if (!waiting)
        return waiting;
    // before is taken after the wait, when the program has read every earlier key.
    long long before = bytes_read_by_program();
    if (master_ < 0 || !write_all_bytes(master_, bytes))
        return testing::AssertionFailure() << "cannot type on the terminal";
    read_target_ = before + static_cast<long long>(bytes.size());
    return testing::AssertionSuccess();
}

void PtySession::hang_up()
{
    // Closing the master hangs up the terminal, and pump stops polling it once master_ is -1.
    close_fd(master_);
}

Outcome PtySession::finish()
{
    Outcome outcome;
    if (pid_ <= 0)
        return outcome;
    auto deadline = Clock::now() + DEADLINE;
    bool killed = false;
    int status = 0;
    struct rusage usage = {};
    for (;;) {
        // Output is pumped while waiting, so the child never stalls on a full pipe; past the
        // deadline it is killed once, and the loop goes on until wait4 reaps it or fails with
        // anything but EINTR.
        pump(20);
        pid_t reaped = wait4(pid_, &status, WNOHANG, &usage);
        if (reaped == pid_ || (reaped < 0 && errno != EINTR))
            break;
        if (!killed && Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            killed = true;
        }
    }
    pid_ = -1;
    // The program is gone, so its ends of the pipes are closed.
    auto drain_deadline = Clock::now() + DEADLINE;
    // A second deadline bounds the drain until both pipes reach end of file.
    while ((out_ >= 0 || err_ >= 0) && Clock::now() < drain_deadline)
        pump(20);
    // Takes in anything still waiting on the terminal.
    pump(0);

    // ended is false only when the deadline forced the kill.
    outcome.ended = !killed;
    // A signal gives 128 plus its number, as shells report it, so SIGKILL gives 137; any other
    // status leaves shell_status as Outcome sets it.
    if (WIFEXITED(status))
        outcome.shell_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        outcome.shell_status = 128 + WTERMSIG(status);
    outcome.out = out_text_;
    outcome.err = err_text_;
    outcome.terminal = terminal_text_;
    // User plus system CPU time, from the rusage that wait4 filled in.
    outcome.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                          static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // The test still holds the slave open, so the settings the program left on the terminal can be
    // read after it is gone.
    outcome.have_terminal_settings = slave_ >= 0 && tcgetattr(slave_, &outcome.terminal_settings) == 0;
    return outcome;
}

bool same_settings(const struct termios& a, const struct termios& b)
{
    // Only the four flag words and the control characters are compared; other fields of struct
    // termios, such as line speeds, are left out.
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

testing::AssertionResult play(PtySession& session, const std::vector<Step>& steps)
{
    // Each step first waits for its shown text, if any, then presses its key, if any; the first
    // failure ends the run and is returned unchanged.
    for (const Step& step : steps) {
        if (!step.shown.empty()) {
            testing::AssertionResult shown = session.wait_for_text(step.shown);
            if (!shown)
                return shown;
        }
        if (!step.key.empty()) {
            testing::AssertionResult pressed = session.press(step.key);
            if (!pressed)
                return pressed;
        }
    }
    return testing::AssertionSuccess();
}
