// A handle with a buffer in front of it, for the console streams and the
// file being written: each LF goes out as CR LF where the handle wants it.
#pragma once

#include "platform/machine.h"

const int CHANNEL_BUFFER_SIZE = 512;

struct Channel {
    Handle handle;
    int cr_lf;      // each LF is written as CR LF
    int failed;     // a write came short or gave an error
    int end;        // bytes held
    char buffer[CHANNEL_BUFFER_SIZE];
};

void open_channel(Channel* channel, Handle handle, int cr_lf);

// Adds length characters, writing out each full buffer.
void channel_write(Channel* channel, const char* text, int length);
void channel_put(Channel* channel, char c);

// Writes out what the channel holds; a write that fails marks it failed.
void flush_channel(Channel* channel);

// No text file open, as at the program's start.
void start_text_files();

// The channel of a text file open for writing, or 0 when file is none.
Channel* channel_of_file(TextFile file);
