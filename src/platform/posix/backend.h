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

struct DriveBackend {
    // Whether the mapping path (with has_offset for PATH@@OFFSET) is a drive
    // of this kind. Asked once per drive at start-up, in the table's order.
    int (*claims)(const char* path, int has_offset);

    // As open_existing in machine.h, for the file name in the drive's root:
    // FILE_OPENED with file filled in, FILE_MISSING, or FILE_UNREADABLE.
    int (*open_existing)(const Drive* drive, const char* name, OpenFile* file);

    // As start_replacement in machine.h: 1 with file filled in, else 0.
    int (*start_replacement)(const Drive* drive, const char* name, int must_be_new, OpenFile* file);

    // 1 when the drive's changes stamp files with the local time.
    int stamps_local_time;
};

extern const DriveBackend DIRECTORY_BACKEND;   // directory/directory_drive.cpp
extern const DriveBackend IMAGE_BACKEND;       // image/image_drive.cpp

// The drive that "X:\NAME" lies on, with NAME in *name; 0 when its letter is
// no mapped drive or the path has no "X:\" form.
const Drive* drive_of(const char* path, const char** name);
