// LOWMEM.COM PARAGRAPHS PROGRAM: runs PROGRAM with no more than PARAGRAPHS
// (four hex digits) paragraphs of 16 bytes in the largest free block of
// memory, which is where DOS loads a .COM file: the rest of that block is
// taken first. Ends with PROGRAM's exit status, or with 255 and a message
// when PROGRAM could not be run.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        movw    $stack_top, %sp

        // PARAGRAPHS, then PROGRAM, from the command tail.
        call    tail_bounds
        call    skip_blanks
        call    read_hex_word
        jc      fail
        movw    %dx, wanted
        // The program's name runs to the next blank or the end.
        call    skip_blanks
        movw    %si, name
3:
        cmpw    %di, %si
        jae     4f
        cmpb    $' ', (%si)
        je      4f
        incw    %si
        jmp     3b
4:
        movb    $0, (%si)

        // INT 21h function 4Ah, resize a block: ES = its segment (this
        // program's), BX = paragraphs to keep.
        movw    $_end + 15, %bx
        shrw    $4, %bx
        movb    $0x4A, %ah
        int     $0x21
        jc      fail
        // Function 48h, allocate: BX = paragraphs. Asking for FFFFh fails
        // and gives the largest free block in BX. Taking all of it but
        // the paragraphs wanted and one for DOS's header of the rest leaves
        // the rest free.
        movw    $0xFFFF, %bx
        movb    $0x48, %ah
        int     $0x21
        subw    wanted, %bx
        jbe     5f
        decw    %bx
        jz      5f
        movb    $0x48, %ah
        int     $0x21
        jc      fail
5:
        movw    name, %dx
        movw    $empty_tail, %bx
        call    run_program
        jc      fail
        // Function 4Ch ends this one with the program's status.
        movb    $0x4C, %ah
        int     $0x21

fail:
        // Function 40h, write: BX = handle 2, CX = count, DS:DX = text.
        movb    $0x40, %ah
        movw    $2, %bx
        movw    $message_end - message, %cx
        movw    $message, %dx
        int     $0x21
        movw    $0x4CFF, %ax
        int     $0x21

message:
        .ascii  "LOWMEM: the program could not be run\r\n"
message_end:

empty_tail:
        .byte   0, 0x0D

        .bss
wanted:
        .space  2
name:
        .space  2
        .balign 2
        .space  512
stack_top:

        .section .note.GNU-stack, "", @progbits
