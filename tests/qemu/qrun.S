// QRUN.COM [/D] PROGRAM [ARGUMENTS]: runs PROGRAM (a full path) with
// ARGUMENTS as its command tail, then hands its exit status out of the
// machine. It first notes the status in low memory (word 0000:04F4 becomes
// 100h plus the status), so that a test outside can read the screen while
// the machine still shows it; then it waits for one key and writes the
// status to QEMU's exit device at port F4h, which ends QEMU with status * 2
// + 1. Nothing of this touches a disk after PROGRAM has ended.
//
// With /D, every INT 21h and INT 16h call that PROGRAM makes comes back with
// the direction flag set and DS and ES pointing elsewhere (ES stays for
// function 35h, which gives a vector in ES:BX), as some BIOSes, kernels and
// resident programs leave them; word 0000:04FC counts those calls. PROGRAM
// is told by its code segment, learnt from its first call, which for the
// program under test is INT 21h function 30h.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        movw    $stack_top, %sp

        call    tail_bounds
        call    skip_blanks
        // /D: interrupts that come back dirty.
        movw    %di, %cx
        subw    %si, %cx
        cmpw    $3, %cx
        jb      3f
        cmpw    $0x442F, (%si)          // "/D"
        jne     3f
        cmpb    $' ', 2(%si)
        jne     3f
        movb    $1, dirty
        addw    $2, %si
        call    skip_blanks
3:
        // PROGRAM runs to the next blank; the rest of the tail is its own.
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

        cmpb    $0, dirty
        je      4f
        movb    $0x16, %al
        movw    $dirty_keyboard, %dx
        movw    $previous_keyboard, %di
        call    hook_vector
        movb    $0x21, %al
        movw    $dirty_dos, %dx
        movw    $previous_dos, %di
        call    hook_vector
4:
        movw    name, %dx
        movw    $child_tail, %bx
        call    run_program
        // The hooks stay: nothing but PROGRAM's own code segment is dirtied,
        // and it has ended.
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

// The hooks of /D. The caller's flags, IP and CS lie on the stack as the
// INT left them; the call goes on to the handler that was there before, as
// an interrupt, and comes back here with its results.
dirty_dos:
        movb    %ah, %cs:function
        // The program's first call names its code segment.
        cmpw    $0, %cs:program_segment
        jne     1f
        cmpb    $0x30, %ah
        jne     1f
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        movw    4(%bp), %ax
        movw    %ax, %cs:program_segment
        popw    %ax
        popw    %bp
1:
        pushfw
        lcall   *%cs:previous_dos
        jmp     dirty_return

dirty_keyboard:
        pushfw
        lcall   *%cs:previous_keyboard
        pushfw
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        movw    $0, %ax
        jmp     dirty_results

// The results are in the registers and flags: returns them, dirtied when
// the caller is the program. Only a DOS call gets ES changed, and not
// function 35h's. (The kernel may call INT 16h inside a DOS call; that
// call leaves the DOS call's function as it was.)
dirty_return:
        pushfw
        pushw   %bp
        movw    %sp, %bp
        pushw   %ax
        movw    $1, %ax
        cmpb    $0x35, %cs:function
        jne     dirty_results
        movw    $0, %ax
dirty_results:
        // AX: whether to change ES. BP + 2: the results' flags; BP + 4 and
        // + 6: the caller's IP and CS.
        pushw   %bx
        movw    6(%bp), %bx
        cmpw    %cs:program_segment, %bx
        jne     2f
        pushw   %ds
        xorw    %bx, %bx
        movw    %bx, %ds
        incw    0x4FC
        popw    %ds
        movw    $0x0040, %bx
        testw   %ax, %ax
        jz      1f
        movw    %bx, %es
1:
        movw    %bx, %ds
        orw     $0x0400, 2(%bp)
2:
        popw    %bx
        popw    %ax
        popw    %bp
        popfw
        lret    $2

previous_dos:
        .word   0, 0
previous_keyboard:
        .word   0, 0
program_segment:
        .word   0
function:
        .byte   0
dirty:
        .byte   0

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
