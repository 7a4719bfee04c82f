// Reading lines of a DOS text file from any source of raw bytes.
#include "platform/text_reader.h"

static const int END_OF_TEXT = 0x1A;

static int next_text_byte(TextReader* reader)
{
    // Only the 0x1A sets ended. At the end of the file the source is asked again on each call and
    // gives -1 each time.
    if (reader->ended)
        return -1;
    int c = reader->next_raw_byte(reader->context, 1);
    if (c == END_OF_TEXT) {
        reader->ended = 1;
        return -1;
    }
    // The byte after a CR is only looked at. When it is LF it is then taken, so CR LF yields a
    // single LF and any other CR stays a CR.
    if (c == '\r' && reader->next_raw_byte(reader->context, 0) == '\n')
        return reader->next_raw_byte(reader->context, 1);
    return c;
}

int read_text_line(TextReader* reader, char* buffer, int limit)
{
    int count = 0;
    while (count < limit - 1) {
        int c = next_text_byte(reader);
        if (c < 0)
            break;
        buffer[count++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (count > 0)
        buffer[count] = '\0';
    return count;
}
