// Files through DOS handles. A replacement is a new file in the same
// directory under a name of its own; it takes the old file's place only once
// all of it is on disk, so a full disk never costs the old file.
#include "platform/dos/dos.h"

// Reading: the size the file's directory entry gives, and the bytes read so
// far. A file that ends before its size was not read whole: some kernels
// hand a failed read back as the end of the file.
static uint32_t expected_size;
static uint32_t bytes_read;

// Writing: the file to be replaced, the new file beside it, and the old
// file's attributes, given back to the new one.
static const int PATH_LIMIT = 80;
static char target[PATH_LIMIT];
static char temporary[PATH_LIMIT];
static uint16_t old_attributes;
static int creating;            // there must be no file to replace

// The first sector of a diskette, read to tell an empty drive from a
// missing file.
static char sector[512];

static const uint16_t READ_ONLY = 0x01;
static const uint16_t HIDDEN = 0x02;
static const uint16_t SYSTEM = 0x04;
static const uint16_t VOLUME_OR_DIRECTORY = 0x18;
static const uint16_t ARCHIVE = 0x20;

static uint16_t offset_of(const void* p)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p));
}

// INT 21h function 3Dh, open file: AL = access mode (0 read), DS:DX = path;
// AX = handle. Function 3Ch, create or truncate file: CX = attributes, DS:DX
// = path; AX = handle. Gives 1 and the handle in *handle, or 0 with the DOS
// error in *handle.
static int open_handle(uint16_t function, const char* path, uint16_t* handle)
{
    Registers regs;
    prepare_call(&regs, function);
    regs.dx = offset_of(path);
    int ok = dos_call(&regs);
    *handle = regs.ax;
    return ok;
}

// INT 21h function 42h, move the file pointer: AL = from the start (0) or
// the end (2), BX = handle, CX:DX = distance; DX:AX = the new position.
static int seek_handle(uint16_t handle, uint16_t from, uint32_t* position)
{
    Registers regs;
    prepare_call(&regs, static_cast<uint16_t>(0x4200 | from));
    regs.bx = handle;
    if (!dos_call(&regs))
        return 0;
    *position = (static_cast<uint32_t>(regs.dx) << 16) | regs.ax;
    return 1;
}

// INT 21h function 68h, commit file: BX = handle; DOS writes the file's data
// and directory entry to the disk. DOS 3.30 and later.
static void commit_handle(uint16_t handle)
{
    if (dos_version < 0x031E)
        return;
    Registers regs;
    prepare_call(&regs, 0x6800);
    regs.bx = handle;
    dos_call(&regs);
}

// INT 21h function 0Dh, disk reset: DOS writes every changed buffer to its
// disk, and disk caches that sit on DOS write theirs too. Ctrl+Alt+Del and a
// power cut lose whatever is only in memory.
static void write_out_disks()
{
    Registers regs;
    prepare_call(&regs, 0x0D00);
    dos_call(&regs);
}

// INT 21h function 3Eh, close file: BX = handle. Gives 1 on success.
static int close_dos_handle(Handle handle)
{
    Registers regs;
    prepare_call(&regs, 0x3E00);
    regs.bx = static_cast<uint16_t>(handle);
    return dos_call(&regs);
}

// INT 21h function 43h, AL = 00h get or 01h set attributes: DS:DX = path,
// CX = attributes. Gives 1 on success, else 0 with the DOS error in *error.
static int file_attributes(uint16_t function, const char* path, uint16_t* attributes,
                           uint16_t* error)
{
    Registers regs;
    prepare_call(&regs, function);
    regs.cx = *attributes;
    regs.dx = offset_of(path);
    if (!dos_call(&regs)) {
        *error = regs.ax;
        return 0;
    }
    *attributes = regs.cx;
    return 1;
}

// INT 21h function 41h, delete file: DS:DX = path. Gives 1 on success, else 0
// with the DOS error in *error.
static int delete_file(const char* path, uint16_t* error)
{
    Registers regs;
    prepare_call(&regs, 0x4100);
    regs.dx = offset_of(path);
    if (dos_call(&regs))
        return 1;
    *error = regs.ax;
    return 0;
}

// INT 21h function 56h, rename file: DS:DX = old path, ES:DI = new path (ES
// is the program's segment, like DS). Gives 1 on success. One copy serves
// both its callers: the program is smaller so.
[[gnu::noinline]] static int rename_file(const char* from, const char* to)
{
    Registers regs;
    prepare_call(&regs, 0x5600);
    regs.dx = offset_of(from);
    regs.di = offset_of(to);
    return dos_call(&regs);
}

static int copy_path(char* to, const char* from)
{
    int i = 0;
    for (; from[i] != '\0'; i++) {
        if (i == PATH_LIMIT - 1)
            return 0;
        to[i] = from[i];
    }
    to[i] = '\0';
    return 1;
}

// The new file of a replacement is named for the file it replaces, so that
// one a power cut left behind can be matched to it: the name's first letter,
// then its second, or F after a C, then a number from 0 to 999: CFn.TMP for
// CONFIG.SYS as ever, FDn.TMP for FDCONFIG.SYS, DCn.TMP for DCONFIG.SYS. A
// file being created, which replaces nothing, has N as its second letter
// (CNn.TMP), so that no search for a leftover takes it. Writes into
// temporary the path that format makes of the drive letter, the two letters
// and number, for the file "X:\NAME" at path.
static void name_temporary(const char* path, const char* format, int number, int created)
{
    char second = created ? 'N' : path[3] == 'C' ? 'F' : path[4];
    format_text(temporary, PATH_LIMIT, format, path[0], path[3], second, number);
}

// Names the new file of the replacement of target: the first of its names
// that nothing has yet. Works from DOS 2.0 on, unlike function 5Ah.
static int choose_temporary_name()
{
    for (int n = 0; n < 1000; n++) {
        name_temporary(target, "%c:\\%c%c%d.TMP", n, creating);
        uint16_t attributes = 0;
        uint16_t error = 0;
        if (!file_attributes(0x4300, temporary, &attributes, &error))
            return error == DOS_FILE_NOT_FOUND;
    }
    return 0;
}

// What a directory search leaves in the disk transfer area, which is the
// one DOS gives a program at its start (start.S).
struct [[gnu::packed]] FoundFile {
    uint8_t reserved[21];
    uint8_t attributes;
    uint32_t written;       // time in the low word, date in the high one
    uint32_t size;
    char name[13];
};
extern "C" FoundFile found_file;
static_assert(3 + sizeof found_file.name == LEFTOVER_PATH_SIZE);

// INT 21h function 4Eh, find first file: CX = attributes (0, plain files),
// DS:DX = path with wildcards; function 4Fh, find next. Each leaves the file
// found in the disk transfer area. The old file is deleted only once the new
// one is completely written, committed and closed, so a new file beside a
// missing one is whole. Leftovers of earlier cuts, beside a file that was
// still there, may lie beside it too: the one written last is taken.
int find_leftover(const char* path, char leftover[LEFTOVER_PATH_SIZE])
{
    name_temporary(path, "%c:\\%c%c???.TMP", 0, 0);
    // The stamp of the file taken, 0 while none is: no file DOS writes has
    // the stamp 0, as its first day, 1 January 1980, is date 0021h.
    uint32_t newest = 0;
    Registers regs;
    prepare_call(&regs, 0x4E00);
    regs.dx = offset_of(temporary);
    while (dos_call(&regs)) {
        // A digit after the two letters: no other program's file.
        if (static_cast<uint8_t>(found_file.name[2] - '0') <= 9 && found_file.written > newest) {
            newest = found_file.written;
            __builtin_memcpy(leftover + 3, found_file.name, sizeof found_file.name);
        }
        regs.ax = 0x4F00;
    }
    __builtin_memcpy(leftover, path, 3);
    return newest != 0;
}

// Renames the leftover (function 56h) and writes the new directory entry to
// the disk at once (function 0Dh).
int restore_leftover(const char* leftover, const char* path)
{
    int ok = rename_file(leftover, path);
    write_out_disks();
    return ok;
}

// INT 21h function 3Fh, read from a handle: BX = handle, CX = count, DS:DX =
// buffer; AX = bytes read, 0 at the end of the file; carry set on an error.
// The end of the file before its size counts as a read error.
int read_bytes(Handle handle, unsigned char* buffer, int size)
{
    Registers regs;
    prepare_call(&regs, 0x3F00);
    regs.bx = static_cast<uint16_t>(handle);
    regs.cx = static_cast<uint16_t>(size);
    regs.dx = offset_of(buffer);
    if (!dos_call(&regs))
        return -1;
    bytes_read += regs.ax;
    if (regs.ax == 0 && bytes_read < expected_size)
        return -1;
    return regs.ax;
}

void close_handle(Handle handle)
{
    close_dos_handle(handle);
}

// The file's size from its directory entry, and the file pointer back at
// its start.
static int learn_size(uint16_t handle)
{
    uint32_t start = 0;
    bytes_read = 0;
    return seek_handle(handle, 2, &expected_size) && seek_handle(handle, 0, &start);
}

// Whether a diskette drive answers at all. DOS kernels (FreeDOS and MS-DOS
// 4.00 among them) report a directory read that failed, with Fail answered
// at DOS's question, as a name not found; the diskette's first sector tells
// the two apart, and reading it asks the user nothing more.
static int diskette_answers(const char* path)
{
    int drive = path[0] - 'A';
    if (drive < 0 || drive > 1 || path[1] != ':')
        return 1;
    return read_first_sector(static_cast<uint8_t>(drive), sector);
}

// Only a name that is not there is a missing file. Anything else that stops
// the open (a drive not ready and Fail answered, no handle left, a sharing
// lock) is a read error: creating a new file would cost the old content.
static int counts_as_missing(const char* path, uint16_t error)
{
    if (error == DOS_INVALID_DRIVE)
        return 1;
    if (error == DOS_FILE_NOT_FOUND || error == DOS_PATH_NOT_FOUND)
        return diskette_answers(path);
    // A directory or volume label by that name is no file either; creating
    // the file then fails.
    uint16_t attributes = 0;
    return error == DOS_ACCESS_DENIED && file_attributes(0x4300, path, &attributes, &error)
           && (attributes & VOLUME_OR_DIRECTORY);
}

int open_existing(const char* path, Handle* handle)
{
    uint16_t opened = 0;
    if (open_handle(0x3D00, path, &opened)) {
        if (learn_size(opened)) {
            *handle = opened;
            return FILE_OPENED;
        }
        close_dos_handle(opened);
        return FILE_UNREADABLE;
    }
    return counts_as_missing(path, opened) ? FILE_MISSING : FILE_UNREADABLE;
}

static Handle open_replacement(const char* path)
{
    if (!copy_path(target, path))
        return NO_HANDLE;
    // The old file's attributes; a missing file is about to be created, and
    // a file to be created must still be missing.
    uint16_t error = 0;
    old_attributes = 0;
    if (file_attributes(0x4300, target, &old_attributes, &error)) {
        if (creating || (old_attributes & VOLUME_OR_DIRECTORY))
            return NO_HANDLE;
    } else if (error != DOS_FILE_NOT_FOUND) {
        return NO_HANDLE;
    } else {
        // Nothing is there to replace: the file is created.
        creating = 1;
    }
    uint16_t handle = 0;
    if (!choose_temporary_name() || !open_handle(0x3C00, temporary, &handle))
        return NO_HANDLE;
    return handle;
}

Handle start_replacement(const char* path, int must_be_new)
{
    creating = must_be_new;
    // From here until the new file stands in the old one's place, or has
    // failed, Ctrl+Break must not end the program halfway.
    hold_break();
    Handle handle = open_replacement(path);
    if (handle == NO_HANDLE)
        release_break();
    return handle;
}

// The new file is complete, closed and on the disk: the old one goes, and
// the new one takes its name at once after. DOS renames onto no existing
// name, so this is as short as the window between the two can be. A file
// being created replaces nothing: should one have appeared meanwhile (a
// diskette put in after all), the rename fails and that file stays.
static int replace_target()
{
    uint16_t error = 0;
    if (!creating && !delete_file(target, &error) && error != DOS_FILE_NOT_FOUND) {
        delete_file(temporary, &error);
        return 0;
    }
    if (!rename_file(temporary, target)) {
        // Once the old file is gone, the new one is the only copy of the
        // content left, so it stays where it is.
        if (creating)
            delete_file(temporary, &error);
        return 0;
    }
    if (old_attributes & (HIDDEN | SYSTEM)) {
        uint16_t attributes = static_cast<uint16_t>((old_attributes & ~READ_ONLY) | ARCHIVE);
        file_attributes(0x4301, target, &attributes, &error);
    }
    return 1;
}

int finish_replacement(Handle handle, int complete)
{
    uint16_t dos_handle = static_cast<uint16_t>(handle);
    if (complete)
        commit_handle(dos_handle);
    int ok = close_dos_handle(handle) && complete;
    write_out_disks();
    if (ok) {
        ok = replace_target();
    } else {
        uint16_t error = 0;
        delete_file(temporary, &error);
    }
    write_out_disks();
    release_break();
    return ok;
}
