// Standard output and standard error, as the first files of the table of
// open files.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/posix/backend.h"
#include "platform/posix/host.h"
#include "platform/posix/unattended.h"

// A terminal starts a new line at LF.
const int CONSOLE_TAKES_CR_LF = 0;

int write_all(int fd, const char* bytes, int count)
{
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

static int write_stream(OpenFile* file, const char* bytes, int count)
{
    return write_all(file->fd, bytes, count);
}

static const FileMethods STREAM_METHODS = {0, write_stream, 0, 0};

// The texts of a run on one disk, kept to be said in a line of its own:
// room for every text a run may print about a file of the most lines.
static char kept[32768];
static size_t kept_length = 0;

static int keep_text(OpenFile*, const char* bytes, int count)
{
    size_t length = static_cast<size_t>(count);
    if (length > sizeof kept - 1 - kept_length)
        length = sizeof kept - 1 - kept_length;
    memcpy(kept + kept_length, bytes, length);
    kept_length += length;
    return 1;
}

static const FileMethods KEEPING_METHODS = {0, keep_text, 0, 0};

void keep_error_texts()
{
    open_standard_stream(ERROR_HANDLE, &KEEPING_METHODS);
}

const char* take_kept_texts()
{
    kept[kept_length] = '\0';
    kept_length = 0;
    return kept;
}

void start_streams()
{
    // A closed standard stream would hand its number to the next file opened,
    // and echoes would land in it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDWR);
    }
    open_standard_stream(OUTPUT_HANDLE, &STREAM_METHODS);
    open_standard_stream(ERROR_HANDLE, &STREAM_METHODS);
}
