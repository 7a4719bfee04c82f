// DOS text mode on reading, the same on every platform: CR LF reads as LF,
// any other CR stays a CR, and the text ends at the first 0x1A, whatever
// follows it in the file.
#pragma once

// Gives the file's next byte, taking it or only looking at it; -1 at the end
// of the file or on a read error.
typedef int (*RawByteSource)(void* context, int consume);

struct TextReader {
    RawByteSource next_raw_byte;
    void* context;
    int ended;   // the 0x1A was met
};

// read_line on a reader: through the next LF, at most limit - 1 characters,
// then a zero. Gives the number of characters stored, 0 when the text is over
// (the buffer is then left as it was).
int read_text_line(TextReader* reader, char* buffer, int limit);
