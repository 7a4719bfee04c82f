// Drives mapped to FAT volumes in disk images: CONFIG.SYS read and replaced
// by the FAT engine. One image is mounted at a time, for as long as its file
// is open.
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "platform/posix/backend.h"
#include "platform/posix/host.h"
#include "platform/posix/image/image_source.h"

static ImageMount mount;
static FatFile file;
static FatWriter writer;
static int mounted;

static int mount_drive(const Drive* drive, int for_writing)
{
    if (mounted || !drive->well_formed)
        return 0;
    mounted = mount_image(&mount, drive->path, drive->has_offset ? &drive->offset : 0, for_writing) == FAT_OK;
    return mounted;
}

static void unmount()
{
    if (mounted)
        unmount_image(&mount);
    mounted = 0;
}

static int read_image_file(OpenFile*, unsigned char* buffer, int size)
{
    return mounted ? read_file(&mount.volume, &file, buffer, size) : -1;
}

static void close_image_file(OpenFile*)
{
    unmount();
}

static const FileMethods READING = {read_image_file, 0, close_image_file, 0};

// A missing image is a drive with no disk in it, and an image that is no
// sound FAT volume one that cannot be read: neither has a missing file,
// which the run would go on to create.
static int open_in_image(const Drive* drive, const char* name, OpenFile* opened)
{
    if (!mount_drive(drive, 0))
        return FILE_UNREADABLE;
    int found = find_root_file(&mount.volume, name, &file);
    if (found == FAT_OK) {
        opened->methods = &READING;
        return FILE_OPENED;
    }
    unmount();
    return found == FAT_NO_FILE ? FILE_MISSING : FILE_UNREADABLE;
}

static int write_image_file(OpenFile*, const char* bytes, int count)
{
    return mounted && write_new(&writer, reinterpret_cast<const unsigned char*>(bytes), count);
}

// The change goes in whole or not at all, whatever stops the process; the
// signals that would stop it are held off only so that no clusters are
// left lost.
static int finish_in_image(OpenFile*, int complete)
{
    if (!mounted)
        return 0;
    sigset_t old;
    hold_signals(&old);
    int result = finish_new(&writer, complete);
    release_signals(&old);
    unmount();
    return complete && result == FAT_OK;
}

static const FileMethods REPLACEMENT = {0, write_image_file, 0, finish_in_image};

// An image a running emulator holds, one that cannot be written, a file
// that is read-only, a file that is there when a new one is to be created:
// each refuses before anything is written.
static int start_in_image(const Drive* drive, const char* name, int must_be_new, OpenFile* opened)
{
    if (!mount_drive(drive, 1))
        return 0;
    int found = find_root_file(&mount.volume, name, &file);
    if ((found != FAT_OK && found != FAT_NO_FILE) || (must_be_new && found == FAT_OK) ||
        start_new_version(&mount.volume, &file, stamp_now(), &writer) != FAT_OK) {
        unmount();
        return 0;
    }
    opened->methods = &REPLACEMENT;
    return 1;
}

// File names that disk images go by; one of these that is not there is a
// drive with no disk in it rather than a directory yet to come.
static const char* const IMAGE_SUFFIXES[] = {".img", ".ima", ".imz", ".vfd", ".flp", ".dsk",
                                             ".raw", ".hdd", ".hda", ".bin"};

// mtools' PATH@@OFFSET, a regular file or a block device, or a missing file
// by an image's name.
static int claims_image(const char* path, int has_offset)
{
    if (has_offset)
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

extern const DriveBackend IMAGE_BACKEND = {claims_image, open_in_image, start_in_image, 1};
