// DOS text mode on reading, the same on every platform: CR LF reads as LF,
// any other CR stays a CR, and the text ends at the first 0x1A, whatever
// follows it in the file.
#pragma once

// Reads up to size raw bytes of the file into buffer. Gives the number read,
// 0 at the end of the file, or -1 on a read error.
typedef int (*ByteFiller)(void* context, unsigned char* buffer, int size);

// A file being read: the platform's filler and the buffer it fills.
struct TextReader {
    ByteFiller fill;
    void* context;
    unsigned char* buffer;
    int size;
    int start;      // first byte not yet taken
    int end;        // end of the bytes in the buffer
    int ended;      // the text is over: end of file, 0x1A or a read error
    int failed;     // a read failed
};

void start_text_reader(TextReader* reader, ByteFiller fill, void* context,
                       unsigned char* buffer, int size);

// A reader with nothing to read: the file is there but could not be opened,
// which reads as a read error.
void fail_text_reader(TextReader* reader);

// read_line on a reader: through the next LF, at most limit - 1 characters,
// then a zero. Gives the number of characters stored, 0 when the text is over
// (the buffer is then left as it was).
int read_text_line(TextReader* reader, char* buffer, int limit);
