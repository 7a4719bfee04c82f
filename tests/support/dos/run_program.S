// Running another program and taking its exit status, shared by the test
// helpers that start the program under test.

        .code16
        .text

// Runs the program whose path is at DX with the command tail at BX (its
// length, its text, CR) through INT 21h function 4B00h. Carry set when DOS
// could not run it; else AL is its exit status (function 4Dh). DOS 2 keeps
// no register over function 4Bh, not even the stack, so SS, SP, DS and ES
// come back from CS here. Once the program has ended, Ctrl+Break is
// ignored: one that ended the program may still be pending for the next
// DOS call, and it must not end this helper too. The vector goes straight
// into the table, since a DOS call could meet the break first.
        .globl  run_program
run_program:
        movw    %bx, tail_pointer
        movw    %cs, tail_pointer + 2
        movw    %cs, fcb_pointer + 2
        movw    %cs, fcb_pointer + 6
        movw    %sp, saved_sp
        // ES:BX = parameter block: environment 0 for a copy of this one,
        // then far pointers to the command tail and two FCBs.
        movw    $parameters, %bx
        movw    $0x4B00, %ax
        int     $0x21
        movw    %cs, %bx
        movw    %bx, %ss
        movw    %cs:saved_sp, %sp
        movw    %bx, %ds
        movw    %bx, %es
        jc      1f
        pushw   %ds
        xorw    %bx, %bx
        movw    %bx, %ds
        movw    $break_ignored, 0x23 * 4
        movw    %cs, 0x23 * 4 + 2
        popw    %ds
        movb    $0x4D, %ah
        int     $0x21
        clc
1:
        ret

break_ignored:
        iretw

        .data
parameters:
        .word   0
tail_pointer:
        .word   0, 0
fcb_pointer:
        .word   fcb, 0, fcb, 0
fcb:
        .byte   0
        .ascii  "           "
        .space  4
saved_sp:
        .word   0

        .section .note.GNU-stack, "", @progbits
