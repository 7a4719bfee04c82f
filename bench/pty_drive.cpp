// Runs a program with a new pseudo-terminal as its controlling terminal and
// answers its prompts the way a person at the keyboard would: before typing,
// it waits for the prompt's text on the program's standard error and then for
// the program to block waiting for a key, since each prompt drops the keys
// typed before it was shown.
//
// usage: pty_drive [options] [--] program [arguments]
//   -e TEXT KEYS   wait for TEXT on standard error, then until the program
//                  waits for a key, then type KEYS, where \r \n \t \e \xHH
//                  and a doubled backslash stand for bytes; repeatable, in order
//   -f TEXT        standard error must show TEXT before the program ends
//   -s STATUS      the exit status the program must end with (default 0)
//   -E NAME=VALUE  set NAME in the program's environment only
//   -o FILE        the program's standard output goes to FILE
//   -m FILE        append the program's peak memory (VmHWM, KiB) to FILE; the
//                  program is traced to stop it at its exit and read it there
//   -t SECONDS     bound on each wait (default 10)
//   -n             no terminal at all: the new session has none
//   -v             copy the program's standard error to ours at the end
//
// Exit status: 0 when every text was seen and the status matched, 1 when not,
// 2 on a usage or system error, 3 when a wait ran out of time.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "key_wait.h"

namespace {

struct Step {
    std::string text;
    std::string keys;
};

struct Options {
    std::vector<Step> steps;
    std::string final_text;
    int status = 0;
    std::vector<std::string> environment;
    const char* output = nullptr;
    const char* memory = nullptr;
    double timeout = 10.0;
    bool verbose = false;
    bool terminal = true;
    char** program = nullptr;
};


const int MISMATCH = 1;
const int FAILURE = 2;
const int TIMED_OUT = 3;

[[noreturn]] void usage(const char* why)
{
    fprintf(stderr, "pty_drive: %s\n"
                    "usage: pty_drive [-e TEXT KEYS]... [-f TEXT] [-s STATUS] [-E NAME=VALUE]...\n"
                    "                 [-o FILE] [-m FILE] [-t SECONDS] [-n] [-v] [--] program [args]\n",
            why);
    exit(FAILURE);
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string unescape(const char* text)
{
    std::string bytes;
    for (const char* p = text; *p != '\0'; p++) {
        if (*p != '\\' || p[1] == '\0') {
            bytes += *p;
            continue;
        }
        p++;
        switch (*p) {
        case 'r': bytes += '\r'; break;
        case 'n': bytes += '\n'; break;
        case 't': bytes += '\t'; break;
        case 'e': bytes += '\x1b'; break;
        case 'x': {
            int high = hex_digit(p[1]);
            int low = high < 0 ? -1 : hex_digit(p[2]);
            if (low < 0)
                usage("\\x needs two hex digits");
            bytes += static_cast<char>(high * 16 + low);
            p += 2;
            break;
        }
        default: bytes += *p; break;
        }
    }
    return bytes;
}

Options parse(int argc, char** argv)
{
    Options options;
    int i = 1;
    auto value = [&](int count) {
        if (i + count >= argc)
            usage("an option lacks its value");
    };
    for (; i < argc && argv[i][0] == '-'; i++) {
        std::string option = argv[i];
        if (option == "--") {
            i++;
            break;
        } else if (option == "-e") {
            value(2);
            options.steps.push_back({argv[i + 1], unescape(argv[i + 2])});
            i += 2;
        } else if (option == "-f") {
            value(1);
            options.final_text = argv[++i];
        } else if (option == "-s") {
            value(1);
            options.status = atoi(argv[++i]);
        } else if (option == "-E") {
            value(1);
            options.environment.push_back(argv[++i]);
        } else if (option == "-o") {
            value(1);
            options.output = argv[++i];
        } else if (option == "-m") {
            value(1);
            options.memory = argv[++i];
        } else if (option == "-t") {
            value(1);
            options.timeout = atof(argv[++i]);
        } else if (option == "-v") {
            options.verbose = true;
        } else if (option == "-n") {
            options.terminal = false;
        } else {
            usage(("unknown option " + option).c_str());
        }
    }
    if (i >= argc)
        usage("no program given");
    options.program = argv + i;
    return options;
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

[[noreturn]] void system_error(const char* what)
{
    fprintf(stderr, "pty_drive: %s: %s\n", what, strerror(errno));
    exit(FAILURE);
}

// The program under way: its process, its terminal and its standard error.
struct Child {
    pid_t pid = -1;
    int terminal = -1;      // the pseudo-terminal's master side
    int errors = -1;        // read end of the program's standard error
    std::string error_text; // all it has written there so far
    size_t seen = 0;        // end of the last text waited for
    bool traced = false;
    bool ended = false;
    int status = 0;         // wait status once ended
    long peak_kib = -1;     // traced: VmHWM read at the exit stop
};

// Starts the program in a session of its own whose controlling terminal is a
// new pseudo-terminal, unless it is to have none. Standard input is
// /dev/null: the keyboard is the terminal alone.
void start(Child& child, const Options& options)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        system_error("pseudo-terminal");
    const char* slave_name = ptsname(master);
    if (slave_name == nullptr)
        system_error("ptsname");
    std::string slave_path = slave_name;
    // Held open here too, so that the master side never reads as hung up
    // while the program has no descriptor of the terminal open.
    int held = open(slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (held < 0)
        system_error(slave_path.c_str());
    int pipe_fds[2];
    if (pipe2(pipe_fds, O_CLOEXEC) != 0)
        system_error("pipe");
    int output = -1;
    if (options.output != nullptr) {
        output = open(options.output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (output < 0)
            system_error(options.output);
    }

    pid_t pid = fork();
    if (pid < 0)
        system_error("fork");
    if (pid == 0) {
        setsid();
        // The first terminal a session leader opens becomes its controlling one.
        if (options.terminal) {
            int slave = open(slave_path.c_str(), O_RDWR);
            if (slave < 0)
                _exit(127);
            close(slave);
        }
        int null = open("/dev/null", O_RDONLY);
        if (null < 0)
            _exit(127);
        dup2(null, STDIN_FILENO);
        if (output >= 0)
            dup2(output, STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(null);
        for (const std::string& setting : options.environment)
            putenv(const_cast<char*>(setting.c_str()));
        if (options.memory != nullptr)
            ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execvp(options.program[0], options.program);
        _exit(127);
    }
    close(pipe_fds[1]);
    if (output >= 0)
        close(output);
    child.pid = pid;
    child.terminal = master;
    child.errors = pipe_fds[0];
    child.traced = options.memory != nullptr;
}

// The peak resident size of a process that still has its memory, in KiB.
long peak_memory(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* file = fopen(path, "r");
    if (file == nullptr)
        return -1;
    long kib = -1;
    char line[256];
    while (fgets(line, sizeof line, file) != nullptr) {
        if (sscanf(line, "VmHWM: %ld", &kib) == 1)
            break;
    }
    fclose(file);
    return kib;
}

// Takes note of what became of the program without waiting. A traced program
// stops after its exec and at its exit; at the exit stop its peak memory is
// read, before the exit releases it. The wait status of its rusage would not
// do: it counts this driver's copy of itself before the exec as well.
void reap(Child& child)
{
    while (!child.ended) {
        int status = 0;
        pid_t done = waitpid(child.pid, &status, WNOHANG);
        if (done == 0)
            return;
        if (done < 0) {
            if (errno == EINTR)
                continue;
            system_error("waitpid");
        }
        if (WIFEXITED(status) || WIFSIGNALED(status)) {
            child.ended = true;
            child.status = status;
            return;
        }
        if (!WIFSTOPPED(status))
            continue;
        int signal_number = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            child.peak_kib = peak_memory(child.pid);
            signal_number = 0;
        } else if (signal_number == SIGTRAP) {
            // The stop after the exec: from here on, stop again at the exit.
            ptrace(PTRACE_SETOPTIONS, child.pid, nullptr,
                   reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            signal_number = 0;
        }
        ptrace(PTRACE_CONT, child.pid, nullptr, reinterpret_cast<void*>(signal_number));
    }
}

// Reads what the program has written, waiting at most timeout_ms for it.
// Gives false once its standard error is closed.
bool take_output(Child& child, int timeout_ms)
{
    if (child.traced) {
        // A traced program stops after its exec and at its exit, and goes on
        // only once reap lets it: never wait long without reaping.
        reap(child);
        if (timeout_ms > 1)
            timeout_ms = 1;
    }
    if (child.errors < 0)
        return false;
    pollfd fds[2] = {{child.errors, POLLIN, 0}, {child.terminal, POLLIN, 0}};
    if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR)
        system_error("poll");
    // Whatever reaches the terminal is read and dropped, so it never fills up.
    if (fds[1].revents & POLLIN) {
        char dropped[256];
        if (read(child.terminal, dropped, sizeof dropped) < 0) {
            // Gone with the program's last hold on the terminal.
        }
    }
    if (fds[0].revents & (POLLIN | POLLHUP)) {
        char buffer[4096];
        ssize_t got = read(child.errors, buffer, sizeof buffer);
        if (got > 0) {
            child.error_text.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            close(child.errors);
            child.errors = -1;
            return false;
        }
    }
    return true;
}

int remaining_ms(double deadline)
{
    double left = deadline - now();
    return left <= 0 ? 0 : static_cast<int>(left * 1000) + 1;
}

// Waits until text appears on standard error after the last text waited for.
// Gives 0, MISMATCH when the program closed its standard error first, or
// TIMED_OUT.
int wait_for_text(Child& child, const std::string& text, double timeout)
{
    double deadline = now() + timeout;
    for (;;) {
        size_t at = child.error_text.find(text, child.seen);
        if (at != std::string::npos) {
            child.seen = at + text.size();
            return 0;
        }
        if (now() >= deadline)
            return TIMED_OUT;
        if (!take_output(child, remaining_ms(deadline)))
            return MISMATCH;
    }
}

// Waits until the program waits for a key (key_wait.h). Gives 0, MISMATCH
// when the program ended first, or TIMED_OUT.
int wait_for_key_wait(Child& child, double timeout)
{
    double deadline = now() + timeout;
    for (;;) {
        if (key_wait_of(child.pid) == WAITING)
            return 0;
        reap(child);
        if (child.ended)
            return MISMATCH;
        if (now() >= deadline)
            return TIMED_OUT;
        // Short enough to add nothing a person could notice to a run.
        timespec pause = {0, 20000};
        nanosleep(&pause, nullptr);
    }
}

void type_keys(const Child& child, const std::string& keys)
{
    size_t done = 0;
    while (done < keys.size()) {
        ssize_t written = write(child.terminal, keys.data() + done, keys.size() - done);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            system_error("writing to the terminal");
        }
        done += static_cast<size_t>(written);
    }
}

// Waits for the program to end; gives false on a time-out.
bool wait_for_end(Child& child, double timeout)
{
    double deadline = now() + timeout;
    for (;;) {
        // Standard error closes as the program ends; then it is reaped.
        if (!take_output(child, remaining_ms(deadline))) {
            reap(child);
            if (child.ended)
                return true;
            timespec pause = {0, 100000};
            nanosleep(&pause, nullptr);
        }
        if (now() >= deadline)
            return false;
    }
}

void describe(const Child& child, const char* problem, const std::string& what)
{
    fprintf(stderr, "pty_drive: %s: \"%s\"\n--- standard error so far ---\n%s\n---\n", problem,
            what.c_str(), child.error_text.c_str());
}

[[noreturn]] void give_up(Child& child, int result, const std::string& what)
{
    describe(child, result == TIMED_OUT ? "timed out waiting for" : "the program ended before",
             what);
    kill(child.pid, SIGKILL);
    while (waitpid(child.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    exit(result);
}

void note_memory(const char* path, long kib)
{
    FILE* file = fopen(path, "a");
    if (file == nullptr)
        system_error(path);
    fprintf(file, "%ld\n", kib);
    fclose(file);
}

} // namespace

int main(int argc, char** argv)
{
    Options options = parse(argc, argv);
    signal(SIGPIPE, SIG_IGN);
    Child child;
    start(child, options);

    for (const Step& step : options.steps) {
        int result = wait_for_text(child, step.text, options.timeout);
        if (result != 0)
            give_up(child, result, step.text);
        result = wait_for_key_wait(child, options.timeout);
        if (result != 0)
            give_up(child, result, "a wait for a key after " + step.text);
        type_keys(child, step.keys);
    }
    if (!options.final_text.empty()) {
        int result = wait_for_text(child, options.final_text, options.timeout);
        if (result != 0)
            give_up(child, result, options.final_text);
    }

    if (!wait_for_end(child, options.timeout))
        give_up(child, TIMED_OUT, "the program's end");
    int status = child.status;
    if (options.verbose)
        fputs(child.error_text.c_str(), stderr);
    if (options.memory != nullptr) {
        if (child.peak_kib < 0) {
            fprintf(stderr, "pty_drive: the program's peak memory could not be read\n");
            return FAILURE;
        }
        note_memory(options.memory, child.peak_kib);
    }

    if (WIFSIGNALED(status)) {
        fprintf(stderr, "pty_drive: the program ended by signal %d\n", WTERMSIG(status));
        return MISMATCH;
    }
    if (WEXITSTATUS(status) != options.status) {
        fprintf(stderr, "pty_drive: exit status %d, expected %d\n", WEXITSTATUS(status),
                options.status);
        return MISMATCH;
    }
    return 0;
}
