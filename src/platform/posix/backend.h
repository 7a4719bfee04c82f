// A drive's backend: how the files of one kind of drive are opened, read and
// replaced. Each mapped drive is given its backend once, at start-up, from
// the table in drive_table.cpp; every open file then carries the methods of
// the backend that opened it, and nothing else tells files apart.
#pragma once

#include <limits.h>
#include <stdint.h>

#include "platform/machine.h"

// What a drive variable maps a drive to: the directory or image path, and
// for PATH@@OFFSET the byte offset of the volume in the image.
struct Drive {
    const struct DriveBackend* backend;   // 0: the drive is not mapped
    char path[PATH_MAX];
    int has_offset;
    uint64_t offset;
    int well_formed;                      // 0: an offset that is no number
    int kind;                             // what the backend learnt of it when mapped
};

// An open file's operations: a file opened for reading is read and closed;
// a replacement is written and finished. A backend leaves out what its
// files never do.
struct OpenFile;
struct FileMethods {
    int (*read)(OpenFile* file, unsigned char* buffer, int size);   // as read_bytes
    int (*write)(OpenFile* file, const char* bytes, int count);     // as write_bytes
    void (*close)(OpenFile* file);                                  // as close_handle
    int (*finish)(OpenFile* file, int complete);                    // as finish_replacement
};

// A slot of the table of open files, which a Handle indexes.
struct OpenFile {
    const FileMethods* methods;   // 0: the slot is free
    int fd;                       // the host file behind it, or -1
};

// Where the bytes of a drive that holds a FAT volume come from: the image
// file itself, or QEMU's block layer for the disk formats of virtual
// machines. One is open at a time.
struct BlockSource;
struct VolumeSource {
    // Opens the drive's disk as a block source, for writing or not. Gives
    // FAT_OK with *block, or why not (FAT_BAD, FAT_IO, or one of the
    // source's own); on anything but FAT_OK nothing is left open.
    int (*open)(const Drive* drive, int for_writing, const BlockSource** block);
    // Lets the block source go; the source may keep what it costs to open
    // again (a server) for the next open, until end.
    void (*close)();
    // Ends what the source keeps between opens; 0 where it keeps nothing.
    void (*end)();
    // The same from a signal handler, with only the calls safe there, and
    // whatever the program was doing: the run ends by the signal once it
    // returns. 0 where the source keeps nothing.
    void (*end_on_signal)();
};

struct DriveBackend {
    // Whether the drive's path (with has_offset for PATH@@OFFSET) is a drive
    // of this kind; it may note what it learnt in kind. Asked once per drive
    // at start-up, in the table's order.
    int (*claims)(Drive* drive);

    // As open_existing in machine.h, for the file name in the drive's root:
    // FILE_OPENED with file filled in, FILE_MISSING, or FILE_UNREADABLE.
    int (*open_existing)(const Drive* drive, const char* name, OpenFile* file);

    // As start_replacement in machine.h: 1 with file filled in, else 0.
    int (*start_replacement)(const Drive* drive, const char* name, int must_be_new, OpenFile* file);

    // 1 when the drive's changes stamp files with the local time.
    int stamps_local_time;

    // For a drive that holds a FAT volume, where its bytes come from; 0 for
    // a directory.
    const VolumeSource* source;
};

// open_existing and start_replacement for every drive that holds a FAT
// volume, on its backend's source (volume_drive.cpp).
int open_on_volume(const Drive* drive, const char* name, OpenFile* file);
int start_on_volume(const Drive* drive, const char* name, int must_be_new, OpenFile* file);

extern const DriveBackend DIRECTORY_BACKEND;   // directory/directory_drive.cpp
extern const DriveBackend IMAGE_BACKEND;       // image/image_drive.cpp
extern const DriveBackend VM_DISK_BACKEND;     // vm_disk/vm_disk_drive.cpp

// The drive that "X:\NAME" lies on, with NAME in *name; 0 when its letter is
// no mapped drive or the path has no "X:\" form.
const Drive* drive_of(const char* path, const char** name);
