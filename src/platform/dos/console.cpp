// Drives, the BIOS keyboard, standard output and standard error, and the end
// of the process, all through DOS and the BIOS.
#include <stdarg.h>

#include "platform/dos/dos.h"
#include "platform/format.h"

static Channel output;          // handle 1: the key echoes
static Channel error_output;    // handle 2: every text
static int output_is_device;

int start_platform()
{
    output.handle = 1;
    error_output.handle = 2;
    // INT 21h function 4400h, IOCTL get device information: BX = handle; DX
    // bit 7 set for a character device. On the console each echo goes out at
    // once; into a file they wait until the end.
    Registers regs = {};
    regs.ax = 0x4400;
    regs.bx = 1;
    output_is_device = dos_call(&regs) && (regs.dx & 0x80) != 0;
    return 1;
}

// INT 21h function 19h, get current drive: AL = drive, 0 for A:.
DriveNumber get_current_drive()
{
    Registers regs = {};
    regs.ax = 0x1900;
    dos_call(&regs);
    return static_cast<DriveNumber>((regs.ax & 0xFF) + 1);
}

// INT 21h function 0Eh, select drive: DL = drive, 0 for A:; AL = number of
// logical drives. DOS reads no medium for it.
unsigned set_current_drive(DriveNumber drive)
{
    Registers regs = {};
    regs.ax = 0x0E00;
    regs.dx = static_cast<uint16_t>((drive - 1) & 0xFF);
    dos_call(&regs);
    return regs.ax & 0xFF;
}

// INT 16h function 01h, check for a key: ZF clear when a key word waits; the
// word stays in the buffer.
int key_waiting()
{
    Registers regs = {};
    regs.ax = 0x0100;
    intcall(0x16, &regs, &regs);
    return (regs.flags & ZERO_FLAG) == 0;
}

// INT 16h function 00h, read a key: waits, removes the key, AX = key word.
KeyCode read_key()
{
    Registers regs = {};
    regs.ax = 0x0000;
    intcall(0x16, &regs, &regs);
    return regs.ax == 0 ? 0xFFFF : regs.ax;
}

// INT 21h function 40h, write to a handle: BX = handle, CX = count, DS:DX =
// the bytes; AX = bytes written. Fewer than asked means the disk is full.
void flush_channel(Channel* channel)
{
    if (channel->end == 0)
        return;
    Registers regs = {};
    regs.ax = 0x4000;
    regs.bx = channel->handle;
    regs.cx = channel->end;
    regs.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(channel->buffer));
    if (!dos_call(&regs) || regs.ax != channel->end)
        channel->failed = 1;
    channel->end = 0;
}

static void put_byte(Channel* channel, char c)
{
    if (channel->end == CHANNEL_BUFFER_SIZE)
        flush_channel(channel);
    channel->buffer[channel->end++] = c;
}

void channel_put(Channel* channel, char c)
{
    if (c == '\n')
        put_byte(channel, '\r');
    put_byte(channel, c);
}

void put_char(char c)
{
    channel_put(&output, c);
    if (output_is_device)
        flush_channel(&output);
}

static void put_error_char(void*, char c)
{
    channel_put(&error_output, c);
}

static void put_file_char(void* context, char c)
{
    file_put(*static_cast<TextFile*>(context), c);
}

void print_formatted(TextFile stream, const char* format, ...)
{
    va_list values;
    va_start(values, format);
    if (stream == STANDARD_ERROR) {
        format_to(put_error_char, 0, format, values);
        flush_channel(&error_output);
    } else {
        format_to(put_file_char, &stream, format, values);
    }
    va_end(values);
}

// INT 21h function 4Ch, terminate with return code: AL = exit code.
void end_process(int status)
{
    flush_channel(&output);
    Registers regs = {};
    regs.ax = static_cast<uint16_t>(0x4C00 | (status & 0xFF));
    dos_call(&regs);
    __builtin_unreachable();
}
