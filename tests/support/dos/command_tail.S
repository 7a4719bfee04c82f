// Reading the command tail of a .COM program, shared by the test helpers:
// its length is the byte at 80h of the PSP and its text starts at 81h.

        .code16
        .text

// Sets SI to the tail's first character and DI just past its last.
// Changes CX.
        .globl  tail_bounds
tail_bounds:
        movb    0x80, %cl
        xorb    %ch, %ch
        movw    $0x81, %si
        movw    %si, %di
        addw    %cx, %di
        ret

// Moves SI past blanks, no further than DI.
        .globl  skip_blanks
skip_blanks:
        cmpw    %di, %si
        jae     1f
        cmpb    $' ', (%si)
        jne     1f
        incw    %si
        jmp     skip_blanks
1:
        ret

// Reads four hex digits from SI into DX and moves SI past them. Carry set
// when there are not four before DI. Changes AX and BL.
        .globl  read_hex_word
read_hex_word:
        xorw    %dx, %dx
        movb    $4, %bl
1:
        cmpw    %di, %si
        jae     3f
        lodsb
        subb    $'0', %al
        cmpb    $9, %al
        jbe     2f
        andb    $0xDF, %al              // a to f as A to F
        subb    $'A' - '0' - 10, %al
        cmpb    $10, %al
        jb      3f
        cmpb    $15, %al
        ja      3f
2:
        shlw    $4, %dx
        orb     %al, %dl
        decb    %bl
        jnz     1b
        clc
        ret
3:
        stc
        ret

        .section .note.GNU-stack, "", @progbits
