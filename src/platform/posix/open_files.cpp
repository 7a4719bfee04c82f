// The machine's file calls over the table of open files. The standard
// streams hold the first slots; a drive's backend fills a free one for each
// file it opens, and every later call goes to the methods it left there.
#include <unistd.h>

#include "platform/machine.h"
#include "platform/posix/backend.h"
#include "platform/posix/host.h"

// The standard streams, and room for the files the run has open at once.
static const int OPEN_FILE_SLOTS = 8;
static OpenFile open_files[OPEN_FILE_SLOTS];
static int changes_forbidden = 0;

void forbid_changes()
{
    changes_forbidden = 1;
}

void open_standard_stream(Handle handle, const FileMethods* methods)
{
    open_files[handle].methods = methods;
    open_files[handle].fd = handle;
}

static OpenFile* file_of(Handle handle)
{
    if (handle < 0 || handle >= OPEN_FILE_SLOTS || open_files[handle].methods == 0)
        return 0;
    return &open_files[handle];
}

static Handle free_slot()
{
    for (Handle handle = ERROR_HANDLE + 1; handle < OPEN_FILE_SLOTS; handle++) {
        if (open_files[handle].methods == 0) {
            open_files[handle].fd = -1;
            return handle;
        }
    }
    return NO_HANDLE;
}

static void release(OpenFile* file)
{
    file->methods = 0;
    file->fd = -1;
}

int open_existing(const char* path, Handle* handle)
{
    const char* name = 0;
    const Drive* drive = drive_of(path, &name);
    if (drive == 0)
        return FILE_MISSING;
    Handle slot = free_slot();
    if (slot == NO_HANDLE)
        return FILE_UNREADABLE;
    int opened = drive->backend->open_existing(drive, name, &open_files[slot]);
    if (opened == FILE_OPENED)
        *handle = slot;
    else
        release(&open_files[slot]);
    return opened;
}

int read_bytes(Handle handle, unsigned char* buffer, int size)
{
    OpenFile* file = file_of(handle);
    if (file == 0 || file->methods->read == 0)
        return -1;
    return file->methods->read(file, buffer, size);
}

void close_handle(Handle handle)
{
    OpenFile* file = file_of(handle);
    if (file == 0 || file->methods->close == 0)
        return;
    file->methods->close(file);
    release(file);
}

Handle start_replacement(const char* path, int must_be_new)
{
    const char* name = 0;
    const Drive* drive = drive_of(path, &name);
    Handle slot = free_slot();
    if (drive == 0 || slot == NO_HANDLE || changes_forbidden)
        return NO_HANDLE;
    if (!drive->backend->start_replacement(drive, name, must_be_new, &open_files[slot])) {
        release(&open_files[slot]);
        return NO_HANDLE;
    }
    return slot;
}

int write_bytes(Handle handle, const char* bytes, int count)
{
    OpenFile* file = file_of(handle);
    if (file == 0 || file->methods->write == 0)
        return 0;
    return file->methods->write(file, bytes, count);
}

int finish_replacement(Handle handle, int complete)
{
    OpenFile* file = file_of(handle);
    if (file == 0 || file->methods->finish == 0)
        return 0;
    int result = file->methods->finish(file, complete);
    release(file);
    return result;
}

int is_device(Handle handle)
{
    OpenFile* file = file_of(handle);
    return file != 0 && file->fd >= 0 && isatty(file->fd);
}

// The host's new file takes its place in one rename, and on an image in one
// directory entry written last, so no cut leaves it beside a missing file.
// Its temporary files (CFXXXXXX.TMP) beside a missing file are those of a
// creation that was stopped, never whole for sure: none is a leftover.
int find_leftover(const char*, char*)
{
    return 0;
}

int restore_leftover(const char*, const char*)
{
    return 0;
}
