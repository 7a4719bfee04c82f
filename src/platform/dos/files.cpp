// Text files through DOS handles. Reading applies the text-mode rules (CR LF
// reads as LF, 0x1A ends the text); writing turns LF into CR LF. A file opened
// for writing is a new file in the same directory under a name of its own; it
// takes the old file's place only once all of it is on disk, so a full disk
// never costs the old file.
#include "platform/dos/dos.h"
#include "platform/text_reader.h"

// One file at a time: the run never has two open.
static const TextFile THE_FILE = 3;
static const uint16_t NO_HANDLE = 0xFFFF;
static Channel file;
static int in_use;
static int writing;

static TextReader reader;

// Writing: the file to be replaced, the new file beside it, and the old
// file's attributes, given back to the new one.
static const int PATH_LIMIT = 80;
static char target[PATH_LIMIT];
static char temporary[PATH_LIMIT];
static uint16_t old_attributes;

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
// = path; AX = handle. Gives 1 and the handle in *handle, or 0.
static int open_handle(uint16_t function, const char* path, uint16_t* handle)
{
    Registers regs = {};
    regs.ax = function;
    regs.dx = offset_of(path);
    if (!dos_call(&regs))
        return 0;
    *handle = regs.ax;
    return 1;
}

// INT 21h function 3Eh, close file: BX = handle. Gives 1 on success.
static int close_handle(uint16_t handle)
{
    Registers regs = {};
    regs.ax = 0x3E00;
    regs.bx = handle;
    return dos_call(&regs);
}

// INT 21h function 43h, AL = 00h get or 01h set attributes: DS:DX = path,
// CX = attributes. Gives 1 on success, else 0 with the DOS error in *error.
static int file_attributes(uint16_t function, const char* path, uint16_t* attributes,
                           uint16_t* error)
{
    Registers regs = {};
    regs.ax = function;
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
    Registers regs = {};
    regs.ax = 0x4100;
    regs.dx = offset_of(path);
    if (dos_call(&regs))
        return 1;
    *error = regs.ax;
    return 0;
}

// INT 21h function 56h, rename file: DS:DX = old path, ES:DI = new path (ES
// is the program's segment, like DS). Gives 1 on success.
static int rename_file(const char* from, const char* to)
{
    Registers regs = {};
    regs.ax = 0x5600;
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

// Names the new file CF0.TMP, CF1.TMP and so on in the target's directory:
// the first name nothing has yet. Works from DOS 2.0 on, unlike function 5Ah.
static int choose_temporary_name()
{
    int directory_length = 0;
    for (int i = 0; target[i] != '\0'; i++) {
        if (target[i] == '\\' || target[i] == ':')
            directory_length = i + 1;
    }
    copy_path(temporary, target);
    for (int n = 0; n < 1000; n++) {
        int length = format_text(temporary + directory_length, PATH_LIMIT - directory_length,
                                 "CF%d.TMP", n);
        if (directory_length + length == PATH_LIMIT - 1)
            return 0;
        uint16_t attributes = 0;
        uint16_t error = 0;
        if (!file_attributes(0x4300, temporary, &attributes, &error))
            return error == DOS_FILE_NOT_FOUND;
    }
    return 0;
}

// INT 21h function 3Fh, read from a handle: BX = handle, CX = count, DS:DX =
// buffer; AX = bytes read, 0 at the end of the file; carry set on an error.
static int fill_from_handle(void*, unsigned char* buffer, int size)
{
    Registers regs = {};
    regs.ax = 0x3F00;
    regs.bx = file.handle;
    regs.cx = static_cast<uint16_t>(size);
    regs.dx = offset_of(buffer);
    return dos_call(&regs) ? regs.ax : -1;
}

static TextFile open_for_reading(const char* path)
{
    if (open_handle(0x3D00, path, &file.handle)) {
        start_text_reader(&reader, fill_from_handle, 0,
                          reinterpret_cast<unsigned char*>(file.buffer), CHANNEL_BUFFER_SIZE);
        return THE_FILE;
    }
    // A file that is there but will not open (no handle left, a sharing
    // lock) is no missing file: creating a new one would cost its content.
    // It reads as a read error instead.
    uint16_t attributes = 0;
    uint16_t error = 0;
    if (!file_attributes(0x4300, path, &attributes, &error) || (attributes & VOLUME_OR_DIRECTORY))
        return NO_FILE;
    file.handle = NO_HANDLE;
    fail_text_reader(&reader);
    return THE_FILE;
}

static TextFile open_for_writing(const char* path)
{
    if (!copy_path(target, path))
        return NO_FILE;
    // The old file's attributes; a missing file is about to be created.
    uint16_t error = 0;
    old_attributes = 0;
    if (file_attributes(0x4300, target, &old_attributes, &error)) {
        if (old_attributes & VOLUME_OR_DIRECTORY)
            return NO_FILE;
    } else if (error != DOS_FILE_NOT_FOUND) {
        return NO_FILE;
    }
    if (!choose_temporary_name() || !open_handle(0x3C00, temporary, &file.handle))
        return NO_FILE;
    writing = 1;
    return THE_FILE;
}

TextFile open_text_file(const char* path, const char* mode)
{
    if (in_use || (mode[0] != 'r' && mode[0] != 'w') || mode[1] != '\0')
        return NO_FILE;
    file.failed = 0;
    file.end = 0;
    writing = 0;
    TextFile opened = mode[0] == 'w' ? open_for_writing(path) : open_for_reading(path);
    in_use = opened != NO_FILE;
    return opened;
}

static int is_open(TextFile handle)
{
    return handle == THE_FILE && in_use;
}

int read_line(char* buffer, int limit, TextFile handle)
{
    if (!is_open(handle) || writing)
        return 0;
    return read_text_line(&reader, buffer, limit);
}

void file_put(TextFile handle, char c)
{
    if (is_open(handle) && writing)
        channel_put(&file, c);
}

void write_text(const char* text, int length, TextFile handle)
{
    for (int i = 0; i < length; i++)
        file_put(handle, text[i]);
}

int file_failed(TextFile handle)
{
    return !is_open(handle) || file.failed || (!writing && reader.failed);
}

// The new file is complete and closed: the old one goes, and the new one
// takes its name at once after. DOS renames onto no existing name, so this
// is as short as the window between the two can be.
static int replace_target()
{
    uint16_t error = 0;
    if (!delete_file(target, &error) && error != DOS_FILE_NOT_FOUND) {
        delete_file(temporary, &error);
        return 0;
    }
    // Should the rename fail now, the new file is the only copy of the
    // content left, so it stays where it is.
    if (!rename_file(temporary, target))
        return 0;
    if (old_attributes & (HIDDEN | SYSTEM)) {
        uint16_t attributes = static_cast<uint16_t>((old_attributes & ~READ_ONLY) | ARCHIVE);
        file_attributes(0x4301, target, &attributes, &error);
    }
    return 1;
}

int close_file(TextFile handle)
{
    if (!is_open(handle))
        return 0;
    in_use = 0;
    if (!writing)
        return (file.handle == NO_HANDLE || close_handle(file.handle)) && !reader.failed;
    flush_channel(&file);
    int ok = close_handle(file.handle) && !file.failed;
    if (ok)
        return replace_target();
    uint16_t error = 0;
    delete_file(temporary, &error);
    return 0;
}
