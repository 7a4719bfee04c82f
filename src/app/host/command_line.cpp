// Options in the GNU manner: --help and --version answer and end; --check
// and --yes run over the disks that follow. Every argument is checked
// before any disk is touched.
#include "app/host/command_line.h"

#include <stdio.h>
#include <string.h>

#include "app/host/disk_line.h"
#include "app/host/disk_runs.h"
#include "app/version.h"
#include "platform/platform.h"
#include "platform/posix/unattended.h"

// The same 2 that a disk that failed gives, so the help's exit status paragraph covers both.
static const int USAGE_ERROR = 2;

static const char HELP[] =
    "Usage: varnelt [--check | --yes] [DISK...]\n"
    "Makes CONFIG.SYS on a DOS boot disk allow at least FILES=15.\n"
    "\n"
    "With no argument, asks which drive holds the boot disk and makes each\n"
    "change only after ENTER; ESC cancels. VARNELT_DRIVE_A to VARNELT_DRIVE_Z\n"
    "map drives to disks; with none set, C: is the working directory.\n"
    "\n"
    "  --check DISK...  say for each disk what a run would change; write nothing\n"
    "  --yes DISK...    make on each disk the change a run would make\n"
    "  --help           show this help and exit\n"
    "  --version        show the version and exit\n"
    "\n"
    "A DISK is a directory (a drive's root), or a disk image or block device as\n"
    "PATH or PATH@@OFFSET: raw, or qcow2, VHD, VHDX, VDI, VMDK or QED.\n"
    "\n"
    "Exit status: 0 when every disk allows enough files (or the run is done or\n"
    "canceled); 1 when --check finds a disk to change (or a run without\n"
    "arguments fails); 2 when a disk could not be read or changed, or the\n"
    "command line is wrong.\n";

// One line that names what is wrong, and where to learn what is right.
static int usage_error(const char* problem, const char* argument)
{
    // The argument is shown through printable, cut to 255 bytes with each control character as
    // '?', so a strange name cannot move the cursor or end the message early.
    char shown[256];
    printable(argument, shown, sizeof shown);
    fputs("varnelt: ", stderr);
    // problem holds one %s, which is filled with the shown argument.
    fprintf(stderr, problem, shown);
    fputs("\nTry 'varnelt --help' for more information.\n", stderr);
    return USAGE_ERROR;
}

static int answer(const char* text)
{
    // Gives 0 only when the text was both written and flushed; a failed write to standard output
    // gives 2.
    return fputs(text, stdout) >= 0 && fflush(stdout) == 0 ? 0 : USAGE_ERROR;
}

int run_command_line(char** arguments, int count)
{
    Consent consent = CONSENT_ASKED;
    int disk_count = 0;
    int options_end = 0;
    for (int i = 0; i < count; i++) {
        char* argument = arguments[i];
        // A lone "-" is no option, since argument[1] is '\0', and is checked as a disk name; after
        // "--", every argument is checked as a disk name.
        int option = !options_end && argument[0] == '-' && argument[1] != '\0';
        if (option && strcmp(argument, "--") == 0) {
            options_end = 1;
        } else if (option && (strcmp(argument, "--help") == 0 || strcmp(argument, "--version") == 0)) {
            // --help and --version must stand alone: "varnelt --help --yes" is refused.
            if (count != 1)
                return usage_error("'%s' takes no other argument", argument);
            // argument[2] tells the two apart: 'h' for --help, else 'v' for --version.
            return answer(argument[2] == 'h' ? HELP : "varnelt " VARNELT_VERSION "\n");
        } else if (option && (strcmp(argument, "--check") == 0 || strcmp(argument, "--yes") == 0)) {
            // A second --check or --yes is refused, even the same one repeated.
            if (consent != CONSENT_ASKED)
                return usage_error("'%s': only one of --check and --yes may be given", argument);
            // 'c' only for --check, which withholds consent so that nothing is written.
            consent = argument[2] == 'c' ? CONSENT_WITHHELD : CONSENT_GIVEN;
        } else if (option) {
            return usage_error("unknown option '%s'", argument);
        } else if (!is_disk_name(argument)) {
            return usage_error("'%s' names no disk", argument);
        } else {
            // The disks gather at the front, in their order.
            arguments[disk_count++] = argument;
        }
    }
    // For example, no arguments or only "--"; main then readies the platform itself.
    if (consent == CONSENT_ASKED && disk_count == 0)
        return RUN_INTERACTIVELY;
    if (consent == CONSENT_ASKED)
        return usage_error("'%s': a disk needs --check or --yes", arguments[0]);
    if (disk_count == 0)
        return usage_error("'%s' needs at least one disk", consent == CONSENT_WITHHELD ? "--check" : "--yes");
    start_unattended(consent == CONSENT_WITHHELD);
    // A platform that cannot start is reported like a disk that failed.
    if (!start_platform())
        return DISKS_FAILED;
    return run_on_disks(arguments, disk_count, consent);
}
