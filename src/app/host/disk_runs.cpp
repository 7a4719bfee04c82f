// A run on each disk of the command line: the disk becomes drive C:, the
// interactive run's own sequence reads it and, with consent, changes it,
// and its texts are said in one line after the disk's name. The one line
// store serves every disk in turn, so memory does not grow with their
// number.
#include "app/host/disk_runs.h"

#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "app/host/disk_line.h"
#include "app/run.h"
#include "config/line_store.h"
#include "platform/posix/unattended.h"

static const DriveNumber DISK_DRIVE = DRIVE_C;

// The progress line on a terminal's standard error: shown while a run over
// many disks goes on, and erased before anything else is printed.
struct Progress {
    int shown;
    int enabled;
};

static void erase(Progress* progress)
{
    if (progress->shown) {
        fputs(ERASE_LINE, stderr);
        note_line_shown(0);
    }
    progress->shown = 0;
    fflush(stderr);
}

static int terminal_width()
{
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// Cuts text to at most width bytes, never inside a UTF-8 character.
static void cut_to(char* text, size_t width)
{
    if (strlen(text) <= width)
        return;
    while (width > 0 && (static_cast<unsigned char>(text[width]) & 0xC0) == 0x80)
        width--;
    text[width] = '\0';
}

// "12/1000 NAME", cut to the terminal's width so that it never wraps.
static void show(Progress* progress, int done, int total, const char* disk)
{
    if (!progress->enabled)
        return;
    char text[512];
    char name[256];
    printable(disk, name, sizeof name);
    snprintf(text, sizeof text, "%d/%d %s", done, total, name);
    cut_to(text, static_cast<size_t>(terminal_width() - 1));
    // Noted before it shows: a signal that ends the run in between erases
    // an empty line, never leaves one behind.
    note_line_shown(1);
    fputs(ERASE_LINE, stderr);
    fputs(text, stderr);
    fflush(stderr);
    progress->shown = 1;
}

// The disk's status for the whole run's.
static int disk_status(int result, Consent consent)
{
    if (result == EXIT_DONE)
        return DISKS_NOTHING_TO_CHANGE;
    if (result == CHANGE_WITHHELD && consent == CONSENT_WITHHELD)
        return DISKS_WOULD_CHANGE;
    return DISKS_FAILED;
}

// Runs on one disk and says what came of it. Gives the disk's status, or -1
// when standard output can no longer be written.
static int run_on_disk(LineStore* store, const char* disk, Consent consent, Progress* progress)
{
    int result = EXIT_ERROR;
    if (map_disk(DISK_DRIVE, disk) == DISK_MAPPED)
        result = run_on_drive(store, drive_letter(DISK_DRIVE));
    else
        print_formatted(STANDARD_ERROR, "error: no such file or directory\n");
    end_disk();
    char line[DISK_LINE_SIZE];
    say_disk_line(disk, take_kept_texts(), line, sizeof line);
    char trouble[512];
    take_drive_trouble(trouble, sizeof trouble);
    erase(progress);
    if (fputs(line, stdout) < 0 || fflush(stdout) != 0)
        return -1;
    if (trouble[0] != '\0')
        say_disk_trouble(disk, trouble, stderr);
    return disk_status(result, consent);
}

int run_on_disks(char* const* disks, int count, Consent consent)
{
    LineStore* store = create_line_store();
    if (store == 0) {
        fputs("varnelt: out of memory\n", stderr);
        return DISKS_FAILED;
    }
    set_consent(consent);
    keep_error_texts();
    Progress progress = {0, count > 1 && isatty(STDERR_FILENO)};
    int status = DISKS_NOTHING_TO_CHANGE;
    for (int i = 0; i < count; i++) {
        show(&progress, i, count, disks[i]);
        int disk = run_on_disk(store, disks[i], consent, &progress);
        if (disk < 0) {
            erase(&progress);
            perror("varnelt: standard output");
            status = DISKS_FAILED;
            break;
        }
        if (disk > status)
            status = disk;
    }
    erase(&progress);
    release_line_store(store);
    return status;
}
