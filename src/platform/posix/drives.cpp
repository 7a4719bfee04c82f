// Drive letters mapped to host directories by VARNELT_DRIVE_A to VARNELT_DRIVE_Z.
// A mapped drive is one DOS accepts, whether or not its directory exists now,
// like a diskette drive with no diskette in it.
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/posix/host.h"

// DOS reports at least this many logical drives: its usual last drive is E:.
static const unsigned LEAST_DRIVE_COUNT = 5;

static const char* directories[DRIVE_COUNT];
static DriveNumber current = 0;
static unsigned drive_count = LEAST_DRIVE_COUNT;

void map_drives()
{
    char name[] = "VARNELT_DRIVE_?";
    int mapped = 0;
    for (DriveNumber d = DRIVE_A; d <= DRIVE_COUNT; d++) {
        name[sizeof name - 2] = drive_letter(d);
        const char* directory = getenv(name);
        directories[d - 1] = (directory != 0 && directory[0] != '\0') ? directory : 0;
        mapped |= directories[d - 1] != 0;
    }
    // With no drive mapped, C: is the working directory.
    if (!mapped)
        directories[DRIVE_C - 1] = ".";

    for (int d = DRIVE_COUNT; d >= DRIVE_A; d--) {
        if (directories[d - 1] != 0) {
            if (static_cast<unsigned>(d) > drive_count)
                drive_count = static_cast<unsigned>(d);
            current = static_cast<DriveNumber>(d);
        }
    }
    if (directories[DRIVE_C - 1] != 0)
        current = DRIVE_C;
}

const char* drive_directory(char letter)
{
    if (letter < 'A' || letter > 'Z')
        return 0;
    return directories[letter - 'A'];
}

DriveNumber get_current_drive()
{
    return current;
}

unsigned set_current_drive(DriveNumber drive)
{
    if (drive >= DRIVE_A && drive <= DRIVE_COUNT && directories[drive - 1] != 0)
        current = drive;
    return drive_count;
}
