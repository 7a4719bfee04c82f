// A disk image file or a block device as the block source of a FAT volume:
// opened, locked against other processes when it is to be written, and read,
// written and flushed through the system calls named below.
#pragma once

#include <limits.h>
#include <stdint.h>
#include <sys/types.h>

#include "fat/block_source.h"
#include "fat/fat.h"

// Why an image could not be opened; these follow the engine's results, so
// that one number says what went wrong with an image drive.
enum ImageTrouble {
    IMAGE_MISSING = 16,    // no image at that path
    IMAGE_READ_ONLY,       // the image cannot be opened for writing
    IMAGE_IN_USE           // another process (an emulator) holds a lock on it
};

// The system calls the source makes, so that tests can make them fail.
struct ImageCalls {
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*fsync)(int fd);
};
extern ImageCalls image_calls;

struct ImageSource {
    int fd;
    BlockSource block;
};

// Opens the image at path: a regular file or a block device. With
// for_writing it is opened for writing and locked against other processes
// until close_image_source; an image that another process has locked, as
// QEMU does with the images it runs, gives IMAGE_IN_USE. Gives FAT_OK,
// IMAGE_MISSING, IMAGE_READ_ONLY, IMAGE_IN_USE, FAT_BAD (neither a file nor
// a block device) or FAT_IO; on anything but FAT_OK nothing is left open.
int open_image_source(ImageSource* image, const char* path, int for_writing);

// Closes the image, which also drops its lock.
void close_image_source(ImageSource* image);

// Splits an image's name into the path and, for mtools' PATH@@OFFSET, the
// byte offset of the volume in it (a K, M or G after the number multiplies
// it by 1024, 1024^2 or 1024^3). Gives 1, or 0 for an empty path or an
// offset that is no such number. Any other name is the path alone.
int split_image_name(const char* name, char path[PATH_MAX], int* has_offset, uint64_t* offset);

// An image's FAT volume, mounted from a drive's path and offset.
struct ImageMount {
    ImageSource image;
    FatVolume volume;
};

// Opens the image and mounts the volume at offset (0: a bare volume, or the
// first FAT partition of an MBR). Gives what open_image_source or
// mount_volume gave; on anything but FAT_OK nothing is left open.
int mount_image(ImageMount* mount, const char* path, const uint64_t* offset, int for_writing);
void unmount_image(ImageMount* mount);

// The same for an image's name as split_image_name takes it; a name that
// does not split gives IMAGE_MISSING (no path) or FAT_BAD.
int mount_image_name(ImageMount* mount, const char* image_name, int for_writing);

// Now, in local time, as a change stamps it on a file.
FatStamp stamp_now();
