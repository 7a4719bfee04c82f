// Formatting for print_formatted and format_text, shared by every platform.
#include "platform/text/format.h"

#include "platform/platform.h"

static void put_decimal(FormatSink sink, void* context, int value)
{
    char digits[12];
    int count = 0;
    // Work with the negative magnitude, which holds the most negative int too.
    int rest = value < 0 ? value : -value;
    do {
        // C++ division truncates toward zero, so rest % 10 is 0 or negative and '0' minus it is
        // the digit. For -123 the digits are stored as '3', '2', '1', then sent after the '-' in
        // reverse, giving "-123".
        digits[count++] = static_cast<char>('0' - rest % 10);
        rest /= 10;
    } while (rest != 0);
    if (value < 0)
        sink(context, '-');
    while (count > 0)
        sink(context, digits[--count]);
}

void format_to(FormatSink sink, void* context, const char* format, va_list values)
{
    for (const char* p = format; *p != '\0'; p++) {
        if (*p != '%') {
            sink(context, *p);
            continue;
        }
        p++;
        if (*p == 's') {
            for (const char* s = va_arg(values, const char*); *s != '\0'; s++)
                sink(context, *s);
        } else if (*p == 'd') {
            put_decimal(sink, context, va_arg(values, int));
        } else if (*p == 'c') {
            // A char passed through ... arrives promoted to int, so it is read as an int and
            // narrowed back.
            sink(context, static_cast<char>(va_arg(values, int)));
        } else if (*p == '%') {
            sink(context, '%');
        } else {
            // Unknown conversion: shown as written. A lone '%' at the end stops.
            sink(context, '%');
            // p already sits on the terminator here, so returning stops the loop's p++ from
            // stepping past it.
            if (*p == '\0')
                return;
            sink(context, *p);
        }
    }
}

struct BufferSink {
    char* buffer;
    int size;
    int length;
};

static void put_in_buffer(void* context, char c)
{
    BufferSink* sink = static_cast<BufferSink*>(context);
    // One byte is kept for the terminator, and extra characters are dropped. With size 4, "hello"
    // stores "hel" and format_text returns 3, the count stored, not the full length.
    if (sink->length < sink->size - 1)
        sink->buffer[sink->length++] = c;
}

int format_text(char* buffer, int size, const char* format, ...)
{
    // A size of 0 leaves no room even for the terminator, so the buffer is left untouched.
    if (size <= 0)
        return 0;
    BufferSink sink = {buffer, size, 0};
    va_list values;
    va_start(values, format);
    format_to(put_in_buffer, &sink, format, values);
    va_end(values);
    buffer[sink.length] = '\0';
    return sink.length;
}
