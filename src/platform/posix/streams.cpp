// Standard output and standard error, and the end of the process.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <unistd.h>

#include "platform/format.h"
#include "platform/platform.h"
#include "platform/posix/host.h"

// Echoes wait here when standard output is no terminal; on a terminal each
// goes out at once.
static char output[4096];
static size_t output_length = 0;
static int output_is_terminal = 0;

int write_all(int fd, const char* data, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return 0;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return 1;
}

static void flush_output()
{
    write_all(STDOUT_FILENO, output, output_length);
    output_length = 0;
}

void start_streams()
{
    // A closed standard stream would hand its number to the next file opened,
    // and echoes would land in it.
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; fd++) {
        if (fcntl(fd, F_GETFD) == -1)
            open("/dev/null", O_RDWR);
    }
    output_is_terminal = isatty(STDOUT_FILENO);
}

void put_char(char c)
{
    if (output_length == sizeof output)
        flush_output();
    output[output_length++] = c;
    if (output_is_terminal)
        flush_output();
}

// A text for standard error is gathered and written in one piece.
struct ErrorText {
    char text[512];
    size_t length;
};

static void put_error_char(void* context, char c)
{
    ErrorText* error = static_cast<ErrorText*>(context);
    if (error->length == sizeof error->text) {
        write_all(STDERR_FILENO, error->text, error->length);
        error->length = 0;
    }
    error->text[error->length++] = c;
}

static void put_file_char(void* context, char c)
{
    file_put_char(*static_cast<TextFile*>(context), c);
}

void print_formatted(TextFile stream, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    if (stream == STANDARD_ERROR) {
        ErrorText error;
        error.length = 0;
        format_to(put_error_char, &error, format, values);
        write_all(STDERR_FILENO, error.text, error.length);
    } else {
        format_to(put_file_char, &stream, format, values);
    }
    va_end(values);
}

void end_process(int status)
{
    flush_output();
    restore_terminal();
    _exit(status & 0xFF);
}
