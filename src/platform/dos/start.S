// Start-up of VARNELT.COM, and intcall, the one routine through which the
// program raises every DOS and BIOS interrupt once it runs. (The checks at
// the very start raise INT 21h themselves: they must work on any processor
// and before the program has a stack of its own.)
//
// DOS loads a .COM file at offset 100h of a segment that CS, DS, ES and SS all
// name, right after the program segment prefix (PSP). The C++ code is 32-bit
// code run in real mode (g++ -m16): it addresses memory through 32-bit
// registers, so their upper halves, ESP's above all, must be zero.

        .code16

// After an interrupt: BIOSes, DOS kernels and resident programs may come
// back with the direction flag set or DS and ES changed; the compiled code
// relies on neither. In a .COM file CS names the program's one segment.
// (8086 instructions only: the start-up uses it before the processor check.)
        .macro  c_environment_back
        cld
        pushw   %cs
        popw    %ds
        pushw   %cs
        popw    %es
        .endm

        .section .text.start, "ax"
        .globl  _start
_start:
        // INT 21h function 30h: DOS version, major in AL. DOS 1 has no such
        // function and gives AL 0; it has no function 4Ch either, so the
        // program ends there through INT 20h, printing nothing.
        movb    $0x30, %ah
        int     $0x21
        c_environment_back
        // Noted for the DOS layer as major * 256 + minor (AH holds the minor).
        xchgb   %al, %ah
        movw    %ax, dos_version
        xchgb   %al, %ah
        cmpb    $2, %al
        jae     1f
        int     $0x20
1:
        // Everything after this check runs 32-bit instructions, so an 8086
        // or 80286 must stop here (with 8086 instructions only). FLAGS bits
        // 12 to 15 cannot be cleared on an 8086 or 80186; in real mode an
        // 80286 cannot set bits 12 to 14 (IOPL and NT); a 386 can do both.
        pushfw
        pushfw
        popw    %ax
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      no_386
        orw     $0x7000, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        popfw
        testw   $0x7000, %ax
        jnz     2f
no_386:
        // INT 21h function 40h, write: BX = handle 2, CX = count, DS:DX =
        // text; function 4Ch ends the process with status 1 in AL.
        movb    $0x40, %ah
        movw    $2, %bx
        movw    $no_386_text_end - no_386_text, %cx
        movw    $no_386_text, %dx
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21
no_386_text:
        .ascii  "Varnelt needs an 80386 processor or later\r\n"
no_386_text_end:
2:
        // Word 2 of the PSP is the segment just past the memory DOS gave the
        // program. The program keeps to its own 64 KiB segment: the top of
        // its memory is that segment's end or the end of the block, whichever
        // comes first. The stack starts there. It starts no other program,
        // so it has no need to give the rest of the block back to DOS.
        movw    2, %ax
        movw    %cs, %bx
        subw    %bx, %ax
        movl    $0x10000, %edx
        cmpw    $0x1000, %ax
        jae     3f
        movzwl  %ax, %edx
        shll    $4, %edx
3:
        // A block that holds the file but not its data and a stack: clearing
        // .bss would write over the memory after the block, which DOS keeps
        // its own records in.
        cmpl    $__memory_needed, %edx
        jae     4f
        movb    $0x40, %ah
        movw    $2, %bx
        movw    $no_memory_text_end - no_memory_text, %cx
        movw    $no_memory_text, %dx
        int     $0x21
        movw    $0x4C01, %ax
        int     $0x21
no_memory_text:
        .ascii  "\r\nerror: while memory allocation\r\n"
no_memory_text_end:
4:
        // The bytes of .bss are not in the file; DOS leaves whatever was in
        // memory there.
        movw    $__bss_start, %di
        movw    $_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        leal    -4(%edx), %esp
        movl    %edx, memory_top

        xorl    %eax, %eax
        xorl    %ebx, %ebx
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        xorl    %esi, %esi
        xorl    %edi, %edi
        xorl    %ebp, %ebp
        // main ends the process itself; should it return, its status ends it.
        calll   main
        movb    $0x4C, %ah
        int     $0x21

// The PSP's second half, from 80h on: the command tail, which DOS writes
// there, and the disk transfer area that DOS gives a program at its start,
// where a directory search leaves the file it found. The tail is read
// before any search.
        .globl  command_tail_in_prefix
        .set    command_tail_in_prefix, 0x80
        .globl  found_file
        .set    found_file, 0x80

// void intcall(uint8_t vector, const Registers* in, Registers* out), with the
// arguments in EAX, EDX and ECX (regparm 3). The Registers layout is AX, BX,
// CX, DX, SI, DI, then FLAGS, 16 bits each. The vector is written into the
// INT instruction itself; the jump after the write makes the processor fetch
// the changed instruction instead of one it read ahead.
        .text
        .globl  intcall
intcall:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   %ecx
        movb    %al, 4f+1
        jmp     3f
3:
        movw    %dx, %si
        movw    0(%si), %ax
        movw    2(%si), %bx
        movw    4(%si), %cx
        movw    6(%si), %dx
        movw    10(%si), %di
        movw    8(%si), %si
4:
        int     $0x00
        pushfw
        c_environment_back
        pushw   %bx
        movl    4(%esp), %ebx
        movw    %ax, 0(%bx)
        popw    2(%bx)
        movw    %cx, 4(%bx)
        movw    %dx, 6(%bx)
        movw    %si, 8(%bx)
        movw    %di, 10(%bx)
        popw    12(%bx)
        popl    %ecx
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

// void hold_break(), void release_break(): from a change's start to its end,
// Ctrl+Break and Ctrl+C must not end the program between deleting the old
// file and renaming the new one. DOS calls INT 23h when it sees one; a
// handler that returns with IRET tells DOS to carry on with the call it was
// making. release_break gives back the handler that was there before.
        .globl  hold_break
hold_break:
        pushl   %ebx
        // INT 21h function 35h, get vector AL: ES:BX. DS may come back
        // changed too, hence CS for the program's own data.
        movw    $0x3523, %ax
        int     $0x21
        movw    %bx, %cs:break_previous
        movw    %es, %cs:break_previous + 2
        movw    %cs, %ax
        movw    $break_ignored, %dx
        calll   set_break_vector
        movb    $1, break_held
        popl    %ebx
        retl

        .globl  release_break
release_break:
        cmpb    $0, break_held
        je      1f
        movb    $0, break_held
        movw    break_previous, %dx
        movw    break_previous + 2, %ax
        calll   set_break_vector
1:
        retl

// Points the INT 23h vector at AX:DX (INT 21h function 25h, DS:DX), and
// comes back with the C environment whole.
set_break_vector:
        movw    %ax, %ds
        movw    $0x2523, %ax
        int     $0x21
        c_environment_back
        retl

break_ignored:
        iretw

// int read_first_sector(uint8_t drive, void* buffer), regparm 3: reads
// sector 0 of drive (0 for A:) into the 512 bytes at buffer with INT 25h,
// absolute disk read, in the form every DOS from 2.0 on takes for a
// diskette. It never brings up DOS's critical-error question: an error only
// sets the carry flag. Gives 1 when the sector was read, else 0.
        .globl  read_first_sector
read_first_sector:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movw    %dx, %bx
        movw    $1, %cx
        xorw    %dx, %dx
        int     $0x25
        // The carry flag is the answer; the flags INT 25h leaves on the
        // stack are not.
        sbbl    %eax, %eax
        popw    %cx
        c_environment_back
        incl    %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .data
        .globl  dos_version
dos_version:
        .word   0

        .bss
        .balign 4
break_previous:
        .long   0
break_held:
        .byte   0
        .balign 4
        .globl  memory_top
// The offset just past the memory this program may use: 10000h for a whole
// segment.
memory_top:
        .long   0

        .section .note.GNU-stack, "", @progbits
