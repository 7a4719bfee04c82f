// The console side of the platform, written once over any machine: start,
// texts to standard error, echoes (and a help) to standard output, keys, the
// end.
#include <stdarg.h>

#include "platform/text/channel.h"
#include "platform/text/format.h"

// The status of a run that cannot go on: the program's error status.
static const int TROUBLE_STATUS = 1;

static Channel output;          // the key echoes, a help
static Channel error_output;    // every text
static int output_is_device;    // on the console each echo goes out at once

static void print_trouble()
{
    print_formatted(STANDARD_ERROR, "%s", machine_trouble());
}

int start_platform()
{
    open_channel(&output, OUTPUT_HANDLE, CONSOLE_TAKES_CR_LF);
    open_channel(&error_output, ERROR_HANDLE, CONSOLE_TAKES_CR_LF);
    start_text_files();
    if (!start_machine()) {
        print_trouble();
        return 0;
    }
    output_is_device = is_device(OUTPUT_HANDLE);
    return 1;
}

void put_char(char c)
{
    channel_put(&output, c);
    if (output_is_device)
        flush_channel(&output);
}

static void put_in_channel(void* channel, char c)
{
    channel_put(static_cast<Channel*>(channel), c);
}

static Channel* channel_of(TextFile stream)
{
    if (stream == STANDARD_ERROR)
        return &error_output;
    if (stream == STANDARD_OUTPUT)
        return &output;
    return channel_of_file(stream);
}

// A text for a standard stream goes out in one piece, where it fits the
// buffer.
void print_formatted(TextFile stream, const char* format, ...)
{
    Channel* channel = channel_of(stream);
    if (channel == 0)
        return;
    va_list values;
    va_start(values, format);
    format_to(put_in_channel, channel, format, values);
    va_end(values);
    if (stream == STANDARD_ERROR || stream == STANDARD_OUTPUT)
        flush_channel(channel);
}

KeyCode read_key()
{
    int key = read_key_word();
    if (key == KEYBOARD_GONE) {
        print_trouble();
        end_process(TROUBLE_STATUS);
    }
    // A key word of 0 would read as no key at all.
    return key == 0 ? 0xFFFF : static_cast<KeyCode>(key);
}

void end_process(int status)
{
    flush_channel(&output);
    end_machine(status);
}
