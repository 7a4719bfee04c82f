// Drive letters mapped by VARNELT_DRIVE_A to VARNELT_DRIVE_Z to host
// directories, or to FAT volumes in disk images. A mapped drive is one DOS
// accepts, whether or not its directory or image exists now, like a diskette
// drive with no diskette in it.
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "platform/platform.h"
#include "platform/posix/host.h"

// DOS reports at least this many logical drives: its usual last drive is E:.
static const unsigned LEAST_DRIVE_COUNT = 5;

static const char* mappings[DRIVE_COUNT];
static DriveNumber current = 0;
static unsigned drive_count = LEAST_DRIVE_COUNT;

// What the drive's variable maps it to, or 0 when it is unset or empty.
static const char* variable_of(DriveNumber drive)
{
    char name[] = "VARNELT_DRIVE_?";
    name[sizeof name - 2] = drive_letter(drive);
    const char* mapping = getenv(name);
    return mapping != 0 && mapping[0] != '\0' ? mapping : 0;
}

void map_drives()
{
    int mapped = 0;
    for (DriveNumber d = DRIVE_A; d <= DRIVE_COUNT; d++) {
        mappings[d - 1] = variable_of(d);
        mapped |= mappings[d - 1] != 0;
    }
    // With no drive mapped, C: is the working directory.
    if (!mapped)
        mappings[DRIVE_C - 1] = ".";

    for (int d = DRIVE_COUNT; d >= DRIVE_A; d--) {
        if (mappings[d - 1] != 0) {
            if (static_cast<unsigned>(d) > drive_count)
                drive_count = static_cast<unsigned>(d);
            current = static_cast<DriveNumber>(d);
        }
    }
    if (mappings[DRIVE_C - 1] != 0)
        current = DRIVE_C;
}

// File names that disk images go by; one of these that is not there is a
// drive with no disk in it rather than a directory yet to come.
static const char* const IMAGE_SUFFIXES[] = {".img", ".ima", ".imz", ".vfd", ".flp", ".dsk",
                                             ".raw", ".hdd", ".hda", ".bin"};

// Whether a mapping names a disk image: mtools' PATH@@OFFSET, a regular file
// or a block device, or a missing file by an image's name.
static int names_image(const char* mapping)
{
    if (strstr(mapping, "@@") != 0)
        return 1;
    struct stat status;
    if (stat(mapping, &status) == 0)
        return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    size_t length = strlen(mapping);
    for (const char* suffix : IMAGE_SUFFIXES) {
        size_t suffix_length = strlen(suffix);
        if (length > suffix_length && strcasecmp(mapping + length - suffix_length, suffix) == 0)
            return 1;
    }
    return 0;
}

int images_mapped()
{
    for (DriveNumber d = DRIVE_A; d <= DRIVE_COUNT; d++) {
        const char* mapping = variable_of(d);
        if (mapping != 0 && names_image(mapping))
            return 1;
    }
    return 0;
}

static const char* mapping_of(char letter)
{
    if (letter < 'A' || letter > 'Z')
        return 0;
    return mappings[letter - 'A'];
}

int drive_mapping(char letter, const char** mapping)
{
    *mapping = mapping_of(letter);
    if (*mapping == 0)
        return NOT_MAPPED;
    return names_image(*mapping) ? IMAGE_DRIVE : DIRECTORY_DRIVE;
}

DriveNumber get_current_drive()
{
    return current;
}

unsigned set_current_drive(DriveNumber drive)
{
    if (drive >= DRIVE_A && drive <= DRIVE_COUNT && mappings[drive - 1] != 0)
        current = drive;
    return drive_count;
}
