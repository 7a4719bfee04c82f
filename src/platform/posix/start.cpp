// Readying the host (streams, drives and the terminal as the keyboard) and
// ending the process; and the one block of memory the program asks for.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "platform/machine.h"
#include "platform/posix/host.h"
#include "platform/posix/unattended.h"

static const char* trouble = "";
static int unattended = 0;

// The drives are mapped once, before main. A change on a disk image stamps
// the file with the local time, and the C library reads the time zone,
// allocating, on first use: where a drive is an image, here, with its own
// start-up work before main, rather than in the middle of a change.
__attribute__((constructor)) static void map_drives_and_time_zone()
{
    map_drives();
    if (local_time_needed())
        tzset();
}

void set_machine_trouble(const char* text)
{
    trouble = text;
}

const char* machine_trouble()
{
    return trouble;
}

int start_machine()
{
    start_streams();
    map_drives();
    if (unattended) {
        catch_ending_signals();
        signal(SIGPIPE, SIG_IGN);
        // The disks come from the command line, after the start-up work.
        tzset();
        return 1;
    }
    if (!open_keyboard()) {
        set_machine_trouble("\nerror: no terminal to read the keyboard from (/dev/tty)\n");
        return 0;
    }
    return 1;
}

static char drive_trouble[512];

void set_drive_trouble(const char* text)
{
    snprintf(drive_trouble, sizeof drive_trouble, "%s", text);
}

const char* take_drive_trouble(char* text, int size)
{
    snprintf(text, static_cast<size_t>(size), "%s", drive_trouble);
    drive_trouble[0] = '\0';
    return text;
}

void start_unattended(int read_only)
{
    unattended = 1;
    if (read_only)
        forbid_changes();
}

void end_disk()
{
    end_kept_sources();
}

void end_machine(int status)
{
    end_kept_sources();
    restore_terminal();
    if (drive_trouble[0] != '\0') {
        write_all(STDERR_FILENO, "\n", 1);
        write_all(STDERR_FILENO, drive_trouble, static_cast<int>(strlen(drive_trouble)));
    }
    _exit(status & 0xFF);
}

void* allocate_zeroed(unsigned size)
{
    return calloc(1, size);
}

void release_memory(void* block)
{
    free(block);
}
