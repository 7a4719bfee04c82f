// Drives, the BIOS keyboard, the standard handles and the end of the
// process, all through DOS and the BIOS.
#include "platform/dos/dos.h"

// The DOS console starts a new line only at CR LF.
const int CONSOLE_TAKES_CR_LF = 1;

__attribute__((noinline)) void prepare_call(Registers* regs, uint16_t ax)
{
    *regs = Registers();
    regs->ax = ax;
}

int start_machine()
{
    return 1;
}

// Nothing stops a DOS program from starting or its keyboard from answering.
const char* machine_trouble()
{
    return "";
}

// INT 21h function 4400h, IOCTL get device information: BX = handle; DX
// bit 7 set for a character device.
int is_device(Handle handle)
{
    Registers regs;
    prepare_call(&regs, 0x4400);
    regs.bx = static_cast<uint16_t>(handle);
    return dos_call(&regs) && (regs.dx & 0x80) != 0;
}

// INT 21h function 19h, get current drive: AL = drive, 0 for A:.
DriveNumber get_current_drive()
{
    Registers regs;
    prepare_call(&regs, 0x1900);
    dos_call(&regs);
    return static_cast<DriveNumber>((regs.ax & 0xFF) + 1);
}

// INT 21h function 0Eh, select drive: DL = drive, 0 for A:; AL = number of
// logical drives. DOS reads no medium for it.
unsigned set_current_drive(DriveNumber drive)
{
    Registers regs;
    prepare_call(&regs, 0x0E00);
    regs.dx = static_cast<uint16_t>((drive - 1) & 0xFF);
    dos_call(&regs);
    return regs.ax & 0xFF;
}

// INT 16h function 01h, check for a key: ZF clear when a key word waits; the
// word stays in the buffer.
int key_waiting()
{
    Registers regs;
    prepare_call(&regs, 0x0100);
    intcall(0x16, &regs, &regs);
    return (regs.flags & ZERO_FLAG) == 0;
}

// INT 16h function 00h, read a key: waits, removes the key, AX = key word.
int read_key_word()
{
    Registers regs;
    prepare_call(&regs, 0x0000);
    intcall(0x16, &regs, &regs);
    return regs.ax;
}

// INT 21h function 40h, write to a handle: BX = handle, CX = count, DS:DX =
// the bytes; AX = bytes written. Fewer than asked means the disk is full.
int write_bytes(Handle handle, const char* bytes, int count)
{
    Registers regs;
    prepare_call(&regs, 0x4000);
    regs.bx = static_cast<uint16_t>(handle);
    regs.cx = static_cast<uint16_t>(count);
    regs.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(bytes));
    return dos_call(&regs) && regs.ax == count;
}

// INT 21h function 4Ch, terminate with return code: AL = exit code.
void end_machine(int status)
{
    Registers regs;
    prepare_call(&regs, static_cast<uint16_t>(0x4C00 | (status & 0xFF)));
    dos_call(&regs);
    __builtin_unreachable();
}
