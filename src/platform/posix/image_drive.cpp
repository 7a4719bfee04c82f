// CONFIG.SYS on drives mapped to disk images: the machine's file calls
// carried out by the FAT engine of image/. One image is mounted at a time,
// for as long as its file is open.
#include "platform/posix/host.h"
#include "platform/posix/image/image.h"

static ImageVolume volume;
static ImageFile file;
static ImageWriter writer;
static int mounted;

static void unmount()
{
    if (mounted)
        unmount_image(&volume);
    mounted = 0;
}

// A missing image is a drive with no disk in it, and an image that is no
// sound FAT volume one that cannot be read: neither has a missing file,
// which the run would go on to create.
int open_in_image(const char* image, const char* name, Handle* handle)
{
    if (mounted || mount_image(&volume, image, 0) != IMAGE_OK)
        return FILE_UNREADABLE;
    mounted = 1;
    int found = find_root_file(&volume, name, &file);
    if (found == IMAGE_OK) {
        *handle = IMAGE_FILE;
        return FILE_OPENED;
    }
    unmount();
    return found == IMAGE_NO_FILE ? FILE_MISSING : FILE_UNREADABLE;
}

int read_from_image(unsigned char* buffer, int size)
{
    return mounted ? read_file(&volume, &file, buffer, size) : -1;
}

void close_image_file()
{
    unmount();
}

// An image a running emulator holds, one that cannot be written, a file
// that is read-only, a file that is there when a new one is to be created:
// each refuses before anything is written.
Handle start_image_replacement(const char* image, const char* name, int must_be_new)
{
    if (mounted || mount_image(&volume, image, 1) != IMAGE_OK)
        return NO_HANDLE;
    mounted = 1;
    int found = find_root_file(&volume, name, &file);
    if ((found != IMAGE_OK && found != IMAGE_NO_FILE) || (must_be_new && found == IMAGE_OK) ||
        start_new_version(&volume, &file, &writer) != IMAGE_OK) {
        unmount();
        return NO_HANDLE;
    }
    return IMAGE_REPLACEMENT;
}

int write_to_image(const char* bytes, int count)
{
    return mounted && write_new(&writer, reinterpret_cast<const unsigned char*>(bytes), count);
}

// The change goes in whole or not at all, whatever stops the process; the
// signals that would stop it are held off only so that no clusters are
// left lost.
int finish_image_replacement(int complete)
{
    if (!mounted)
        return 0;
    sigset_t old;
    hold_signals(&old);
    int result = finish_new(&writer, complete);
    release_signals(&old);
    unmount();
    return complete && result == IMAGE_OK;
}
