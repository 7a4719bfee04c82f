// Hooking an interrupt and staying resident, shared by the resident test
// helpers.

        .code16
        .text

// Points interrupt vector AL at CS:DX and stores the vector it replaces at
// DI: offset, then segment. Changes AX and BX.
        .globl  hook_vector
hook_vector:
        pushw   %es
        pushw   %ax
        // INT 21h function 35h, get vector AL: ES:BX.
        movb    $0x35, %ah
        int     $0x21
        movw    %bx, (%di)
        movw    %es, 2(%di)
        // Function 25h, set vector AL: DS:DX.
        popw    %ax
        movb    $0x25, %ah
        int     $0x21
        popw    %es
        ret

// Ends the program, keeping its memory below offset DX resident (INT 21h
// function 31h, status 0).
        .globl  stay_resident
stay_resident:
        addw    $15, %dx
        shrw    $4, %dx
        movw    $0x3100, %ax
        int     $0x21

// Ends the program with status 1 (INT 21h function 4Ch), for a helper that
// could not set itself up.
        .globl  exit_failed
exit_failed:
        movw    $0x4C01, %ax
        int     $0x21

        .section .note.GNU-stack, "", @progbits
