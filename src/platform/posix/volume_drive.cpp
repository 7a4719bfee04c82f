// Drives that hold a FAT volume, whatever their bytes come from: CONFIG.SYS
// read and replaced by the FAT engine on the source the drive's backend
// names. One volume is mounted at a time, for as long as its file is open.
#include "fat/fat.h"
#include "platform/posix/backend.h"
#include "platform/posix/host.h"
#include "platform/posix/image/image_source.h"

static const VolumeSource* source;   // the source mounted, 0: none
// The source opened last, which may keep a server; a signal handler reads it.
static const VolumeSource* volatile last;
static FatVolume volume;
static FatFile file;
static FatWriter writer;

static int mount_drive(const Drive* drive, int for_writing)
{
    if (source != 0 || !drive->well_formed)
        return 0;
    const BlockSource* block = 0;
    last = drive->backend->source;
    if (last->open(drive, for_writing, &block) != FAT_OK)
        return 0;
    source = last;
    if (mount_volume(&volume, block, drive->has_offset ? &drive->offset : 0, for_writing) == FAT_OK)
        return 1;
    source->close();
    source = 0;
    return 0;
}

static void unmount()
{
    if (source != 0)
        source->close();
    source = 0;
}

void end_kept_sources()
{
    if (source == 0 && last != 0 && last->end != 0)
        last->end();
}

void end_kept_sources_on_signal()
{
    const VolumeSource* kept = last;
    if (kept != 0 && kept->end_on_signal != 0)
        kept->end_on_signal();
}

static int read_volume_file(OpenFile*, unsigned char* buffer, int size)
{
    return source != 0 ? read_file(&volume, &file, buffer, size) : -1;
}

static void close_volume_file(OpenFile*)
{
    unmount();
}

static const FileMethods READING = {read_volume_file, 0, close_volume_file, 0};

// A missing disk is a drive with no disk in it, and one that holds no sound
// FAT volume one that cannot be read: neither has a missing file, which the
// run would go on to create.
int open_on_volume(const Drive* drive, const char* name, OpenFile* opened)
{
    if (!mount_drive(drive, 0))
        return FILE_UNREADABLE;
    int found = find_root_file(&volume, name, &file);
    if (found == FAT_OK) {
        opened->methods = &READING;
        return FILE_OPENED;
    }
    unmount();
    return found == FAT_NO_FILE ? FILE_MISSING : FILE_UNREADABLE;
}

static int write_volume_file(OpenFile*, const char* bytes, int count)
{
    return source != 0 && write_new(&writer, reinterpret_cast<const unsigned char*>(bytes), count);
}

// The change goes in whole or not at all, whatever stops the process; the
// signals that would stop it are held off only so that no clusters are
// left lost.
static int finish_on_volume(OpenFile*, int complete)
{
    if (source == 0)
        return 0;
    sigset_t old;
    hold_signals(&old);
    int result = finish_new(&writer, complete);
    release_signals(&old);
    unmount();
    return complete && result == FAT_OK;
}

static const FileMethods REPLACEMENT = {0, write_volume_file, 0, finish_on_volume};

// A disk a running emulator holds, one that cannot be written, a file that
// is read-only, a file that is there when a new one is to be created: each
// refuses before anything is written.
int start_on_volume(const Drive* drive, const char* name, int must_be_new, OpenFile* opened)
{
    if (!mount_drive(drive, 1))
        return 0;
    int found = find_root_file(&volume, name, &file);
    if ((found != FAT_OK && found != FAT_NO_FILE) || (must_be_new && found == FAT_OK) ||
        start_new_version(&volume, &file, stamp_now(), &writer) != FAT_OK) {
        unmount();
        return 0;
    }
    opened->methods = &REPLACEMENT;
    return 1;
}
