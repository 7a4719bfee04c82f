// Text files over any machine: DOS text mode on reading (through the text
// reader) and on writing (each LF as CR LF), one file open at a time, as
// the run never needs two.
#include "platform/text/channel.h"
#include "platform/text/text_reader.h"

// The one handle given out; clear of the standard streams and NO_FILE.
static const TextFile THE_FILE = 3;

static int in_use;
static int writing;
static Channel file;        // writing: the new file; reading: the buffer
static TextReader reader;

void start_text_files()
{
    in_use = 0;
}

static int fill_from_handle(void*, unsigned char* buffer, int size)
{
    return read_bytes(file.handle, buffer, size);
}

static TextFile open_for_reading(const char* path)
{
    Handle handle = NO_HANDLE;
    int found = open_existing(path, &handle);
    if (found == FILE_MISSING)
        return NO_FILE;
    // An unreadable file keeps NO_HANDLE: there is nothing to close.
    open_channel(&file, found == FILE_OPENED ? handle : NO_HANDLE, 1);
    if (found == FILE_OPENED)
        start_text_reader(&reader, fill_from_handle, 0,
                          reinterpret_cast<unsigned char*>(file.buffer), CHANNEL_BUFFER_SIZE);
    else
        fail_text_reader(&reader);
    return THE_FILE;
}

static TextFile open_for_writing(const char* path, int must_be_new)
{
    Handle handle = start_replacement(path, must_be_new);
    if (handle == NO_HANDLE)
        return NO_FILE;
    open_channel(&file, handle, 1);
    writing = 1;
    return THE_FILE;
}

TextFile open_text_file(const char* path, const char* mode)
{
    int read = mode[0] == 'r' && mode[1] == '\0';
    int write = mode[0] == 'w' && (mode[1] == '\0' || (mode[1] == 'x' && mode[2] == '\0'));
    if (in_use || (!read && !write))
        return NO_FILE;
    writing = 0;
    TextFile opened = read ? open_for_reading(path) : open_for_writing(path, mode[1] == 'x');
    in_use = opened != NO_FILE;
    return opened;
}

static int is_open(TextFile handle)
{
    return handle == THE_FILE && in_use;
}

Channel* channel_of_file(TextFile handle)
{
    return is_open(handle) && writing ? &file : 0;
}

int read_line(char* buffer, int limit, TextFile handle)
{
    if (!is_open(handle) || writing)
        return 0;
    return read_text_line(&reader, buffer, limit);
}

void write_text(const char* text, int length, TextFile handle)
{
    Channel* channel = channel_of_file(handle);
    if (channel != 0)
        channel_write(channel, text, length);
}

int file_failed(TextFile handle)
{
    return !is_open(handle) || file.failed || (!writing && reader.failed);
}

int close_file(TextFile handle)
{
    if (!is_open(handle))
        return 0;
    in_use = 0;
    if (!writing) {
        if (file.handle != NO_HANDLE)
            close_handle(file.handle);
        return !reader.failed;
    }
    flush_channel(&file);
    return finish_replacement(file.handle, !file.failed);
}
