// Drives mapped to raw disk images and block devices: the volume's bytes
// read and written in the image file itself.
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "platform/posix/backend.h"
#include "platform/posix/image/image_source.h"

static ImageSource image;

static int open_raw_image(const Drive* drive, int for_writing, const BlockSource** block)
{
    int result = open_image_source(&image, drive->path, for_writing);
    *block = &image.block;
    return result;
}

static void close_raw_image()
{
    close_image_source(&image);
}

static const VolumeSource RAW_IMAGE = {open_raw_image, close_raw_image, 0, 0};

// File names that disk images go by; one of these that is not there is a
// drive with no disk in it rather than a directory yet to come.
static const char* const IMAGE_SUFFIXES[] = {".img", ".ima", ".imz", ".vfd", ".flp", ".dsk", ".raw",
                                             ".hdd", ".hda", ".bin", ".qcow2", ".qcow", ".qed",
                                             ".vhd", ".vhdx", ".vpc", ".vdi", ".vmdk"};

// mtools' PATH@@OFFSET, a regular file or a block device, or a missing file
// by an image's name.
static int claims_image(Drive* drive)
{
    const char* path = drive->path;
    if (drive->has_offset)
        return 1;
    struct stat status;
    if (stat(path, &status) == 0)
        return S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
    size_t length = strlen(path);
    for (const char* suffix : IMAGE_SUFFIXES) {
        size_t suffix_length = strlen(suffix);
        if (length > suffix_length && strcasecmp(path + length - suffix_length, suffix) == 0)
            return 1;
    }
    return 0;
}

extern const DriveBackend IMAGE_BACKEND = {claims_image, open_on_volume, start_on_volume, 1, &RAW_IMAGE};
