// Standard output and standard error, and the end of the process.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/posix/host.h"

// A terminal starts a new line at LF.
const int CONSOLE_TAKES_CR_LF = 0;

void start_streams()
{
    // A closed standard stream would hand its number to the next file opened,
    // and echoes would land in it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDWR);
    }
}

int is_device(Handle handle)
{
    return isatty(handle);
}

// Goes on after short writes and interruptions.
int write_bytes(Handle fd, const char* bytes, int count)
{
    if (fd == IMAGE_REPLACEMENT)
        return write_to_image(bytes, count);
    size_t length = static_cast<size_t>(count);
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return 1;
}

void end_machine(int status)
{
    restore_terminal();
    _exit(status & 0xFF);
}
