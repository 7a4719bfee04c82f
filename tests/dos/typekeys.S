// TYPEKEYS.COM WORD...: puts each BIOS key word, written as four hex digits,
// into the keyboard buffer (INT 16h function 05h), as if typed before the
// next program starts. Ends with status 0, or 1 when a word does not fit.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        // The command tail: its length at 80h, its text from 81h.
        movb    0x80, %cl
        xorb    %ch, %ch
        movw    $0x81, %si
        addw    %si, %cx
        movw    %cx, %di                // end of the text
next_word:
        cmpw    %di, %si
        jae     done
        lodsb
        cmpb    $' ', %al
        je      next_word
        decw    %si
        // Four hex digits into CX.
        xorw    %dx, %dx
        movb    $4, %bl
1:
        cmpw    %di, %si
        jae     fail
        lodsb
        subb    $'0', %al
        cmpb    $9, %al
        jbe     2f
        andb    $0xDF, %al              // a to f as A to F
        subb    $'A' - '0' - 10, %al
        cmpb    $10, %al
        jb      fail
        cmpb    $15, %al
        ja      fail
2:
        shlw    $4, %dx
        orb     %al, %dl
        decb    %bl
        jnz     1b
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
