// PCSYNC.COM [FROM CALL ACTION]: stays resident and keeps count, in the
// inter-application area of low memory (0000:04F0, which neither DOS nor the
// BIOS uses), of what a test outside the machine must know to keep in step
// with a run:
//
//   04F0h  word  key reads begun: INT 16h function 00h or 10h, counted before
//                the BIOS takes the call, so that n means the n-th read waits
//   04F2h  word  key checks: INT 16h function 01h or 11h (DOS's own
//                questions poll the keyboard before they read)
//   04F6h  word  INT 21h calls made since the key reads begun reached FROM
//   04F8h  word  keys taken: key reads that have ended with a key
//   04FAh  word  the key reads begun when the last key was taken
//   04FEh  word  5643h once it is installed
//
// (QRUN.COM notes the exit status at 04F4h and counts its dirtied calls at
// 04FCh; this program clears those too.)
//
// With FROM, CALL (four hex digits each) and ACTION, it also acts at INT 21h
// call number CALL counted from there, before DOS takes that call:
// C cuts the power (writes 7Fh to the exit device at port F4h, so QEMU ends
// at once with status 255, losing whatever DOS holds in memory); B presses
// Ctrl+C (puts the key word 2E03h into the keyboard buffer, where DOS looks
// for it when BREAK is on); E types Enter (1C0Dh) ahead of whatever the
// program asks next.

        .code16
        .section .text.start, "ax"
        .globl  _start
_start:
        jmp     install

KEY_READS = 0x4F0
KEY_CHECKS = 0x4F2
DOS_CALLS = 0x4F6
KEYS_TAKEN = 0x4F8
READS_AT_TAKE = 0x4FA
INSTALLED_AT = 0x4FE
INSTALLED = 0x5643

previous_keyboard:
        .word   0, 0
previous_dos:
        .word   0, 0
from_read:
        .word   0xFFFF
act_at:
        .word   0
action:
        .byte   0

keyboard_handler:
        cmpb    $0x00, %ah
        je      read
        cmpb    $0x10, %ah
        je      read
        cmpb    $0x01, %ah
        je      1f
        cmpb    $0x11, %ah
        jne     2f
1:
        pushw   %ds
        pushw   %bx
        xorw    %bx, %bx
        movw    %bx, %ds
        incw    KEY_CHECKS
        popw    %bx
        popw    %ds
2:
        ljmp    *%cs:previous_keyboard
read:
        pushw   %ds
        pushw   %bx
        xorw    %bx, %bx
        movw    %bx, %ds
        incw    KEY_READS
        popw    %bx
        popw    %ds
        // The BIOS's own handler, called as an interrupt would call it.
        pushfw
        lcall   *%cs:previous_keyboard
        pushw   %ds
        pushw   %bx
        xorw    %bx, %bx
        movw    %bx, %ds
        incw    KEYS_TAKEN
        movw    KEY_READS, %bx
        movw    %bx, READS_AT_TAKE
        popw    %bx
        popw    %ds
        iretw

dos_handler:
        pushw   %ds
        pushw   %ax
        pushw   %cx
        xorw    %ax, %ax
        movw    %ax, %ds
        movw    KEY_READS, %ax
        cmpw    %cs:from_read, %ax
        jb      9f
        incw    DOS_CALLS
        movw    DOS_CALLS, %ax
        cmpw    %cs:act_at, %ax
        jne     9f
        cmpb    $'C', %cs:action
        jne     1f
        movb    $0x7F, %al
        outb    %al, $0xF4
1:
        movw    $0x2E03, %cx
        cmpb    $'B', %cs:action
        je      2f
        movw    $0x1C0D, %cx
        cmpb    $'E', %cs:action
        jne     9f
2:
        // INT 16h function 05h, store a key word: CX = the word.
        movb    $0x05, %ah
        pushfw
        lcall   *%cs:previous_keyboard
9:
        popw    %cx
        popw    %ax
        popw    %ds
        ljmp    *%cs:previous_dos
resident_end:

install:
        cld
        call    tail_bounds
        call    skip_blanks
        cmpw    %di, %si
        jae     1f
        call    read_hex_word
        jc      exit_failed
        movw    %dx, from_read
        call    skip_blanks
        call    read_hex_word
        jc      exit_failed
        movw    %dx, act_at
        call    skip_blanks
        cmpw    %di, %si
        jae     exit_failed
        movb    (%si), %al
        andb    $0xDF, %al
        movb    %al, action
1:
        // The counters start at zero.
        pushw   %es
        xorw    %ax, %ax
        movw    %ax, %es
        movw    $KEY_READS, %di
        movw    $8, %cx
        rep stosw
        movw    $INSTALLED, %es:INSTALLED_AT
        popw    %es

        movb    $0x16, %al
        movw    $keyboard_handler, %dx
        movw    $previous_keyboard, %di
        call    hook_vector
        movb    $0x21, %al
        movw    $dos_handler, %dx
        movw    $previous_dos, %di
        call    hook_vector
        movw    $resident_end, %dx
        call    stay_resident

        .section .note.GNU-stack, "", @progbits
