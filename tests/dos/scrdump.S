// SCRDUMP.COM FILE: writes the text of the 80x25 colour text screen (the
// character bytes at B800:0000) to FILE, one line of 80 characters and CR LF
// per row. Ends with status 0, or 1 when the file could not be written.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        cld
        // Every other byte of video memory is a character; the rest are
        // colours.
        movw    $screen, %di
        xorw    %si, %si
        pushw   %ds
        movw    $0xB800, %ax
        movw    %ax, %ds
        movw    $25, %dx
1:
        movw    $80, %cx
2:
        lodsb
        stosb
        incw    %si
        loop    2b
        movw    $0x0A0D, %ax
        stosw
        decw    %dx
        jnz     1b
        popw    %ds

        // The file name is the command tail without its leading blanks.
        call    tail_bounds
        call    skip_blanks
        movb    $0, (%di)
        movw    %si, %dx
        // INT 21h function 3Ch, create file: CX = attributes, DS:DX = name;
        // AX = handle.
        movb    $0x3C, %ah
        xorw    %cx, %cx
        int     $0x21
        jc      fail
        // Function 40h, write: BX = handle, CX = count, DS:DX = bytes.
        movw    %ax, %bx
        movb    $0x40, %ah
        movw    $25 * 82, %cx
        movw    $screen, %dx
        int     $0x21
        jc      fail
        cmpw    $25 * 82, %ax
        jne     fail
        // Function 3Eh, close: BX = handle.
        movb    $0x3E, %ah
        int     $0x21
        jc      fail
        // Function 4Ch, end with the status in AL.
        movw    $0x4C00, %ax
        int     $0x21
fail:
        movw    $0x4C01, %ax
        int     $0x21

        .bss
screen:
        .space  25 * 82

        .section .note.GNU-stack, "", @progbits
