// Preloaded into qemu-nbd by the fault tests on the disks of virtual
// machines. Each flush of the image (fdatasync, fsync) that returns is noted
// as a line in the file VARNELT_TEST_FLUSH_LOG; with
// VARNELT_TEST_KILL_AFTER_FLUSH=N the server kills itself with SIGKILL as
// soon as its N-th flush has returned, before it answers the client or
// touches the image again. strace cannot stand in: it delivers an injected
// signal on a call's entry, and counts calls per thread, while qemu-nbd
// flushes from whichever thread of its pool is free.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> flushes;

int after_flush(int result)
{
    int count = ++flushes;
    const char* kill_after = getenv("VARNELT_TEST_KILL_AFTER_FLUSH");
    bool last = kill_after != nullptr && atoi(kill_after) == count;
    if (const char* log = getenv("VARNELT_TEST_FLUSH_LOG")) {
        int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            dprintf(fd, "flush %d returned %d%s\n", count, result, last ? ", killed" : "");
            close(fd);
        }
    }
    if (last)
        kill(getpid(), SIGKILL);
    return result;
}

template <typename Call>
Call next_definition(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fdatasync(int fd)
{
    static auto real = next_definition<int (*)(int)>("fdatasync");
    return after_flush(real(fd));
}

extern "C" int fsync(int fd)
{
    static auto real = next_definition<int (*)(int)>("fsync");
    return after_flush(real(fd));
}
