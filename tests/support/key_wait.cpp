#include "key_wait.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

KeyWait key_wait_of(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/syscall", static_cast<long>(pid));
    char ppoll_call[24];
    int call_length = snprintf(ppoll_call, sizeof ppoll_call, "%ld ", static_cast<long>(SYS_ppoll));
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return GONE;
    char call[24] = {0};
    ssize_t got = read(fd, call, sizeof call - 1);
    close(fd);
    if (got <= 0)
        return GONE;
    return got >= call_length && memcmp(call, ppoll_call, static_cast<size_t>(call_length)) == 0
               ? WAITING
               : NOT_WAITING;
}
