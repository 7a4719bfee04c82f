// What the parts of the DOS layer share: the one way to call an interrupt.
#pragma once

#include <stdint.h>

#include "platform/machine.h"

// The registers an interrupt takes and gives. flags is only given back.
struct Registers {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
    uint16_t flags;
};

const uint16_t CARRY_FLAG = 0x0001;
const uint16_t ZERO_FLAG = 0x0040;

// Loads AX, BX, CX, DX, SI and DI from in, raises interrupt vector and stores
// the registers and flags it leaves in out (which may be in). DS and ES stay
// the program's own segment, as every call here expects. Written in start.S.
extern "C" __attribute__((regparm(3))) void intcall(uint8_t vector, const Registers* in,
                                                     Registers* out);

// Readies regs for a call of function ax: every other register goes in as 0.
// One routine for all calls keeps the program small.
void prepare_call(Registers* regs, uint16_t ax);

// INT 21h with the function in AH of regs.ax; gives 1 when DOS reports
// success (carry clear) and 0 when it reports an error code in AX.
inline int dos_call(Registers* regs)
{
    intcall(0x21, regs, regs);
    return (regs->flags & CARRY_FLAG) == 0;
}

// DOS error codes for a name that is not there (INT 21h functions 3Dh, 41h,
// 43h): no such file, no such directory, no such drive.
const uint16_t DOS_FILE_NOT_FOUND = 2;
const uint16_t DOS_PATH_NOT_FOUND = 3;
const uint16_t DOS_ACCESS_DENIED = 5;
const uint16_t DOS_INVALID_DRIVE = 15;

// DOS's version as major * 256 + minor (INT 21h function 30h), noted by the
// start-up in start.S, in .data, which its clearing of .bss leaves alone.
extern "C" uint16_t dos_version;

// Holds Ctrl+Break and Ctrl+C off (the program's own INT 23h handler, which
// lets DOS carry on) until release_break gives DOS's handling back. Written
// in start.S.
extern "C" void hold_break();
extern "C" void release_break();

// Reads sector 0 of drive (0 for A:) into 512 bytes at buffer, with no
// critical-error question; gives 1 when it could. Written in start.S.
extern "C" __attribute__((regparm(3))) int read_first_sector(uint8_t drive, void* buffer);
