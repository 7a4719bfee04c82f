// TYPEKEYS.COM WORD...: puts each BIOS key word, written as four hex digits,
// into the keyboard buffer (INT 16h function 05h), as if typed before the
// next program starts. Ends with status 0, or 1 when a word does not fit.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        call    tail_bounds
next_word:
        call    skip_blanks
        cmpw    %di, %si
        jae     done
        call    read_hex_word
        jc      fail
        // INT 16h function 05h, store a key word: CX = the word; AL = 0 when
        // it went into the buffer.
        movw    %dx, %cx
        movb    $0x05, %ah
        int     $0x16
        testb   %al, %al
        jnz     fail
        jmp     next_word
done:
        movw    $0x4C00, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21

        .section .note.GNU-stack, "", @progbits
