// Reading lines of a DOS text file from any platform's raw bytes.
#include "platform/text/text_reader.h"

static const int END_OF_TEXT = 0x1A;

void start_text_reader(TextReader* reader, ByteFiller fill, void* context,
                       unsigned char* buffer, int size)
{
    reader->fill = fill;
    reader->context = context;
    reader->buffer = buffer;
    reader->size = size;
    reader->start = 0;
    reader->end = 0;
    reader->ended = 0;
    reader->failed = 0;
}

void fail_text_reader(TextReader* reader)
{
    // The filler is null and the size is 0. Setting ended keeps raw_byte from ever calling that
    // filler.
    start_text_reader(reader, 0, 0, 0, 0);
    reader->ended = 1;
    reader->failed = 1;
}

// The next raw byte, taken or only looked at; -1 once the text is over.
static int raw_byte(TextReader* reader, int take)
{
    // The buffer is refilled only once every byte in it has been taken, so a refill that restarts
    // at 0 overwrites nothing unread.
    if (reader->start == reader->end) {
        if (reader->ended)
            return -1;
        int got = reader->fill(reader->context, reader->buffer, reader->size);
        if (got <= 0) {
            reader->ended = 1;
            // A fill of 0 is a clean end of file; a negative fill also ends the text but marks
            // failed.
            reader->failed = got < 0;
            return -1;
        }
        reader->start = 0;
        reader->end = got;
    }
    int c = reader->buffer[reader->start];
    if (take)
        reader->start++;
    return c;
}

int read_text_line(TextReader* reader, char* buffer, int limit)
{
    int count = 0;
    while (count < limit - 1) {
        int c = raw_byte(reader, 1);
        if (c < 0)
            break;
        if (c == END_OF_TEXT) {
            reader->ended = 1;
            // Every byte after the 0x1A is dropped. Since ended is set, raw_byte gives -1 from now
            // on without filling again.
            reader->start = reader->end;
            break;
        }
        // The peek may itself refill the buffer when the CR was its last byte, so a CR LF split
        // across two fills still reads as one LF. A lone CR is stored and the line goes on.
        if (c == '\r' && raw_byte(reader, 0) == '\n')
            c = raw_byte(reader, 1);
        buffer[count++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    // With limit 1 or at the end of the text nothing is stored, and the buffer is left as it was.
    if (count > 0)
        buffer[count] = '\0';
    return count;
}
