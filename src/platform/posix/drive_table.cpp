// Drive letters mapped by VARNELT_DRIVE_A to VARNELT_DRIVE_Z to host
// directories or to FAT volumes in disk images, read once at start-up into
// a table of drives, each with the backend that serves it. A mapped drive
// is one DOS accepts whether or not its directory or image exists now, like
// a diskette drive with no diskette in it.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/backend.h"
#include "platform/posix/host.h"
#include "platform/posix/unattended.h"
#include "platform/posix/image/image_source.h"

// The backends, each asked in turn whether it claims a mapping; the
// directory, which claims everything, comes last.
static const DriveBackend* const BACKENDS[] = {&VM_DISK_BACKEND, &IMAGE_BACKEND, &DIRECTORY_BACKEND};

// DOS reports at least this many logical drives: its usual last drive is E:.
static const unsigned LEAST_DRIVE_COUNT = 5;

static Drive drives[DRIVE_COUNT];
static DriveNumber current = 0;
static unsigned drive_count = LEAST_DRIVE_COUNT;
static int mapped_once = 0;

// What the drive's variable maps it to, or 0 when it is unset or empty.
static const char* variable_of(DriveNumber drive)
{
    char name[] = "VARNELT_DRIVE_?";
    name[sizeof name - 2] = drive_letter(drive);
    const char* mapping = getenv(name);
    return mapping != 0 && mapping[0] != '\0' ? mapping : 0;
}

static void map_drive(Drive* drive, const char* mapping)
{
    drive->well_formed = split_image_name(mapping, drive->path, &drive->has_offset, &drive->offset);
    drive->backend = &DIRECTORY_BACKEND;
    for (const DriveBackend* backend : BACKENDS) {
        if (backend->claims(drive)) {
            drive->backend = backend;
            break;
        }
    }
}

void map_drives()
{
    if (mapped_once)
        return;
    mapped_once = 1;
    int mapped = 0;
    for (DriveNumber d = DRIVE_A; d <= DRIVE_COUNT; d++) {
        const char* mapping = variable_of(d);
        if (mapping != 0) {
            map_drive(&drives[d - 1], mapping);
            mapped = 1;
        }
    }
    // With no drive mapped, C: is the working directory.
    if (!mapped)
        map_drive(&drives[DRIVE_C - 1], ".");

    for (int d = DRIVE_COUNT; d >= DRIVE_A; d--) {
        if (drives[d - 1].backend != 0) {
            if (static_cast<unsigned>(d) > drive_count)
                drive_count = static_cast<unsigned>(d);
            current = static_cast<DriveNumber>(d);
        }
    }
    if (drives[DRIVE_C - 1].backend != 0)
        current = DRIVE_C;
}

int is_disk_name(const char* disk)
{
    Drive drive = {};
    return disk[0] != '\0' && split_image_name(disk, drive.path, &drive.has_offset, &drive.offset);
}

int map_disk(DriveNumber number, const char* disk)
{
    Drive* drive = &drives[number - 1];
    *drive = Drive{};
    map_drive(drive, disk);
    struct stat status;
    if (!drive->well_formed || stat(drive->path, &status) != 0)
        return DISK_NOT_FOUND;
    return DISK_MAPPED;
}

int local_time_needed()
{
    for (const Drive& drive : drives) {
        if (drive.backend != 0 && drive.backend->stamps_local_time)
            return 1;
    }
    return 0;
}

const Drive* drive_of(const char* path, const char** name)
{
    if (path[0] < 'A' || path[0] > 'Z' || path[1] != ':' || path[2] != '\\')
        return 0;
    const Drive* drive = &drives[path[0] - 'A'];
    *name = path + 3;
    return drive->backend != 0 ? drive : 0;
}

DriveNumber get_current_drive()
{
    return current;
}

unsigned set_current_drive(DriveNumber drive)
{
    if (drive >= DRIVE_A && drive <= DRIVE_COUNT && drives[drive - 1].backend != 0)
        current = drive;
    return drive_count;
}
