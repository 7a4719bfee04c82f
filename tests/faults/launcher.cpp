// Starts the program the way a fault test asks, from inside the session that
// the end-to-end harness has made for it: with a file size limit, under a
// wrapper command (setpriv, unshare, strace), or in a process group that is
// not orphaned, as under a shell with job control. It then becomes the
// program (exec), so the process the harness watches is the program itself.
//
// Driven by environment variables, which it removes before the exec:
//   VARNELT_TEST_FILE_SIZE_LIMIT  bytes; SIGXFSZ is ignored, so writes past
//                                 the limit fail with EFBIG as on a full disk
//   VARNELT_TEST_WRAPPER          words separated by 0x1F put before the program
//   VARNELT_TEST_JOB_CONTROL      any value: see keep_group_attached
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* what)
{
    fprintf(stderr, "launcher: %s: %s\n", what, strerror(errno));
    _exit(126);
}

std::string take_variable(const char* name)
{
    const char* value = getenv(name);
    std::string text = value != nullptr ? value : "";
    unsetenv(name);
    return text;
}

// A stop signal for a process group none of whose members has a parent in
// the same session but outside the group is dropped by the kernel, so a
// program started straight from the harness can never be stopped by Ctrl+Z.
// A shell's jobs are not like that: their parent is the shell. Here a helper
// process joins the program's group whose parent sits in a group of its own
// in the same session; both end when the program ends.
void keep_group_attached()
{
    pid_t group = getpgrp();
    int ready[2];
    if (pipe(ready) != 0)
        fail("pipe");
    pid_t outside = fork();
    if (outside < 0)
        fail("fork");
    if (outside == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
        pid_t member = fork();
        if (member == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            setpgid(0, group);
            close_range(0, ~0U, 0);
            for (;;)
                pause();
        }
        setpgid(member, group);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1)
            _exit(1);
        // Nothing of the harness's may be held open here: it waits for the
        // ends of the program's pipes.
        close_range(0, ~0U, 0);
        for (;;)
            pause();
    }
    close(ready[1]);
    char byte;
    if (read(ready[0], &byte, 1) != 1)
        fail("helper process");
    close(ready[0]);
}

}  // namespace

int main()
{
    // A core dump from SIGQUIT would land in a directory the test looks at.
    struct rlimit no_core = {0, 0};
    setrlimit(RLIMIT_CORE, &no_core);

    std::string limit = take_variable("VARNELT_TEST_FILE_SIZE_LIMIT");
    if (!limit.empty()) {
        signal(SIGXFSZ, SIG_IGN);
        rlim_t bytes = strtoull(limit.c_str(), nullptr, 10);
        struct rlimit size = {bytes, bytes};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0)
            fail("setrlimit");
    }

    if (!take_variable("VARNELT_TEST_JOB_CONTROL").empty())
        keep_group_attached();

    std::vector<std::string> words;
    std::string wrapper = take_variable("VARNELT_TEST_WRAPPER");
    for (size_t at = 0; !wrapper.empty() && at <= wrapper.size();) {
        size_t end = wrapper.find('\x1f', at);
        if (end == std::string::npos)
            end = wrapper.size();
        words.push_back(wrapper.substr(at, end - at));
        at = end + 1;
    }
    words.push_back(VARNELT_REAL_PROGRAM);
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    fail(argv[0]);
}
