// QRUN.COM PROGRAM [ARGUMENTS]: runs PROGRAM (a full path) with ARGUMENTS as
// its command tail, then hands its exit status out of the machine. It first
// notes the status in low memory (word 0000:04F4 becomes 100h plus the
// status), so that a test outside can read the screen while the machine
// still shows it; then it waits for one key and writes the status to QEMU's
// exit device at port F4h, which ends QEMU with status * 2 + 1. Nothing of
// this touches a disk after PROGRAM has ended.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        movw    $stack_top, %sp

        // PROGRAM runs to the next blank; the rest of the tail is its own.
        call    tail_bounds
        call    skip_blanks
        movw    %si, name
1:
        cmpw    %di, %si
        jae     2f
        cmpb    $' ', (%si)
        je      2f
        incw    %si
        jmp     1b
2:
        // The child's tail: its length, the text (from the blank on), CR.
        movw    %di, %cx
        subw    %si, %cx
        movb    %cl, child_tail
        pushw   %si
        pushw   %di
        movw    $child_tail + 1, %di
        rep movsb
        movb    $0x0D, (%di)
        popw    %di
        popw    %si
        movb    $0, (%si)

        // INT 21h function 4Ah, resize this program's block (ES) to BX
        // paragraphs, so that the rest is free for PROGRAM.
        movw    $_end + 15, %bx
        shrw    $4, %bx
        movb    $0x4A, %ah
        int     $0x21
        jc      fail

        movw    name, %dx
        movw    $child_tail, %bx
        call    run_program
        jnc     done
fail:
        movb    $0x7E, %al
done:
        xorb    %ah, %ah
        movb    %al, status
        pushw   %ds
        xorw    %bx, %bx
        movw    %bx, %ds
        incb    %ah
        movw    %ax, 0x4F4
        popw    %ds
        // INT 16h function 00h: wait for the key that says the screen has
        // been read.
        xorb    %ah, %ah
        int     $0x16
        movb    status, %al
        outb    %al, $0xF4
        // Without the exit device, end as a program would.
        movb    $0x4C, %ah
        int     $0x21

        .bss
name:
        .space  2
status:
        .space  2
child_tail:
        .space  130
        .balign 2
        .space  512
stack_top:

        .section .note.GNU-stack, "", @progbits
