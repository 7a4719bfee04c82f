// KEYSYNC.COM FILE: stays resident and adds one byte to FILE each time a
// program asks the BIOS to wait for a key (INT 16h function 00h or 10h),
// before the BIOS takes the call. The size of FILE is then the number of
// key reads begun so far, which a test outside the machine can watch to send
// each key only once the program is waiting for it.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        jmp     install

previous_handler:
        .word   0, 0
log_path:
        .space  80
mark:
        .byte   '*'

// The INT 16h handler. Every register and flag reaches the BIOS as the
// caller left it.
handler:
        cmpb    $0x00, %ah
        je      1f
        cmpb    $0x10, %ah
        je      1f
        ljmp    *%cs:previous_handler
1:
        pushfw
        pushw   %ax
        pushw   %bx
        pushw   %cx
        pushw   %dx
        pushw   %ds
        pushw   %cs
        popw    %ds
        // INT 21h function 3Dh, open: AL = 1 for writing, DS:DX = path.
        movw    $0x3D01, %ax
        movw    $log_path, %dx
        int     $0x21
        jc      2f
        // Function 42h, AL = 2: move to the end, CX:DX = 0 bytes past it.
        movw    %ax, %bx
        movw    $0x4202, %ax
        xorw    %cx, %cx
        xorw    %dx, %dx
        int     $0x21
        // Function 40h, write: BX = handle, CX = count, DS:DX = bytes.
        movb    $0x40, %ah
        movw    $1, %cx
        movw    $mark, %dx
        int     $0x21
        // Function 3Eh, close: BX = handle.
        movb    $0x3E, %ah
        int     $0x21
2:
        popw    %ds
        popw    %dx
        popw    %cx
        popw    %bx
        popw    %ax
        popfw
        ljmp    *%cs:previous_handler
resident_end:

install:
        cld
        // The path is the command tail without its leading blanks, cut to
        // fit.
        call    tail_bounds
        call    skip_blanks
        movw    %di, %cx
        subw    %si, %cx
        cmpw    $79, %cx
        jbe     1f
        movw    $79, %cx
1:
        movw    $log_path, %di
        rep movsb
        movb    $0, (%di)

        // INT 21h function 3Ch, create (or empty) the file: CX = attributes,
        // DS:DX = path; then function 3Eh closes it.
        movb    $0x3C, %ah
        xorw    %cx, %cx
        movw    $log_path, %dx
        int     $0x21
        jc      exit_failed
        movw    %ax, %bx
        movb    $0x3E, %ah
        int     $0x21

        movb    $0x16, %al
        movw    $handler, %dx
        movw    $previous_handler, %di
        call    hook_vector
        movw    $resident_end, %dx
        call    stay_resident

        .section .note.GNU-stack, "", @progbits
