// SFTCOUNT.COM: how many files DOS allows open at once (the FILES value in
// effect), read from the kernel's own system file tables and proved by
// taking every free entry in them. It ends with that number as its exit
// status and shows one line on handle 2:
//
//   System file tables: 5+15 = 20 entries; 3 in use, 17 free
//
// INT 21h function 52h gives the List of Lists; the far pointer at its
// offset 4 leads to the first table. Each table starts with a far pointer to
// the next (offset FFFFh ends the chain) and a word, its count of entries;
// the entries follow. The sum of the counts is the value in effect. Entries
// in use are those whose handle count (the first word of an entry; a byte
// in DOS 2) is not zero.
//
// The check: the program raises its own handle limit (INT 21h function 67h,
// DOS 3.30 on) and opens NUL until DOS answers "too many open files" with
// room left in the program's handle table; each open takes one free entry.
// Where the handle table fills first, the newest handle is taken out of it
// and its entry kept open for the end, which makes room for the next open.
// Entries in use before plus the opens must be the sum, and once the opens
// are done every entry must be in use. Everything opened is closed again.
//
// A sum is at least 3 (CON, AUX and PRN stay open on the standard handles),
// so the statuses 0 to 2 say what went wrong, with a line that says it too:
//   0  the counts disagree
//   1  the tables cannot be read, or a DOS call failed
//   2  the sum is over 255, more entries than a handle can name (the
//      tables are wrong, and their entries are not read)

        .code16
        .section .text.start, "ax"
        .globl  _start

STATUS_DISAGREE = 0
STATUS_FAILED = 1
STATUS_TOO_LARGE = 2

// Bounds that only a damaged chain or a runaway loop can reach.
MAX_BLOCKS = 64
MAX_SHOWN_BLOCKS = 16
MAX_OPENS = 1024
TOO_MANY_OPEN_FILES = 4

_start:
        cld
        movw    $stack_top, %sp
        // DOS loads only the file: the counters and marks start at zero here.
        movw    $__bss_start, %di
        movw    $_end, %cx
        subw    %di, %cx
        xorb    %al, %al
        rep stosb

        // INT 21h function 4Ah, resize this program's block (ES) to BX
        // paragraphs: the rest is where DOS puts a larger handle table.
        movw    $_end + 15, %bx
        shrw    $4, %bx
        movb    $0x4A, %ah
        int     $0x21
        jc      dos_failed

        call    dos_version
        call    choose_layout

        call    walk_tables
        jc      unreadable
        movw    %ax, total
        movw    %dx, total + 2
        movw    %bp, blocks
        movw    in_use_now, %ax
        movw    %ax, in_use
        // A handle table names at most 255 entries; a kernel that claims
        // more has its tables wrong, and opening them all proves nothing.
        cmpw    $0, total + 2
        jne     too_large
        cmpw    $255, total
        ja      too_large

        call    raise_handle_limit
        jc      dos_failed
        call    find_handle_table
        call    take_free_entries
        jc      dos_failed_after_opens

        // With every entry taken, every entry must show in use.
        call    walk_tables
        jc      unreadable_after_opens
        movw    in_use_now, %ax
        movw    %ax, in_use_after
        call    give_back_entries

        movw    in_use, %ax
        addw    opened, %ax
        cmpw    total, %ax
        jne     disagree
        movw    total, %ax
        cmpw    in_use_after, %ax
        jne     disagree
        movb    %al, status
        movw    $no_text, %si
        jmp     report

disagree:
        movb    $STATUS_DISAGREE, status
        movw    $disagree_text, %si
        jmp     report
too_large:
        movb    $STATUS_TOO_LARGE, status
        movw    $too_large_text, %si
        jmp     report
unreadable_after_opens:
        call    give_back_entries
unreadable:
        movb    $STATUS_FAILED, status
        movw    $unreadable_text, %si
        jmp     report
dos_failed_after_opens:
        call    give_back_entries
dos_failed:
        movb    $STATUS_FAILED, status
        movw    $dos_failed_text, %si

// Shows the line (the counts, then the text at SI, which ends in CR LF) on
// handle 2 and ends with the status.
report:
        pushw   %si
        movw    $line, %di
        movw    $heading, %si
        call    copy_text
        // Each table's count, joined by "+".
        xorw    %bx, %bx
1:
        cmpw    blocks, %bx
        jae     3f
        cmpw    $MAX_SHOWN_BLOCKS, %bx
        jae     2f
        testw   %bx, %bx
        jz      4f
        movb    $'+', %al
        stosb
4:
        shlw    $1, %bx
        movw    block_counts(%bx), %ax
        shrw    $1, %bx
        xorw    %dx, %dx
        call    put_number
        incw    %bx
        jmp     1b
2:
        movw    $more_blocks_text, %si
        call    copy_text
3:
        movw    $equals_text, %si
        call    copy_text
        movw    total, %ax
        movw    total + 2, %dx
        call    put_number
        movw    $entries_text, %si
        call    copy_text
        movw    in_use, %ax
        xorw    %dx, %dx
        call    put_number
        movw    $in_use_text, %si
        call    copy_text
        movw    opened, %ax
        xorw    %dx, %dx
        call    put_number
        movw    $free_text, %si
        call    copy_text
        popw    %si
        call    copy_text
        // INT 21h function 40h, write: BX = handle, CX = count, DS:DX = bytes.
        movw    %di, %cx
        subw    $line, %cx
        movw    $line, %dx
        movw    $2, %bx
        movb    $0x40, %ah
        int     $0x21
        // Function 4Ch, end with the status in AL.
        movb    status, %al
        movb    $0x4C, %ah
        int     $0x21

// The DOS version that the kernel's tables follow, major in AL and minor in
// AH: the true version where DOS gives it (INT 21h AX=3306h, DOS 5 on: BL
// major, BH minor), since a kernel may report another to programs; else
// the one function 30h reports (AL major, AH minor).
dos_version:
        movw    $0x3306, %ax
        xorw    %bx, %bx
        int     $0x21
        cmpb    $0xFF, %al
        je      1f
        cmpb    $5, %bl
        jb      1f
        movw    %bx, %ax
        ret
1:
        movb    $0x30, %ah
        int     $0x21
        ret

// Sets the size of a table entry and the mask of its handle count for the
// version in AX, and whether function 67h is there (DOS 3.30 on). Entries
// are 28h bytes in DOS 2 (the count a byte), 38h in DOS 3.0, 35h in DOS 3.1
// to 3.3x, 3Bh from DOS 4 on.
choose_layout:
        xchgb   %al, %ah
        movw    $0x3B, entry_size
        cmpb    $4, %ah
        jae     2f
        movw    $0x28, entry_size
        movw    $0x00FF, count_mask
        cmpb    $3, %ah
        jb      2f
        movw    $0xFFFF, count_mask
        movw    $0x35, entry_size
        testb   %al, %al
        jnz     2f
        movw    $0x38, entry_size
2:
        cmpw    $0x031E, %ax
        jb      3f
        movb    $1, has_handle_count
3:
        ret

// Walks the chain of tables. Gives the sum of their counts in DX:AX, the
// number of tables in BP, each table's count in block_counts and the
// entries in use in in_use_now; carry set when the chain cannot be right (no
// first table, a loop, a sum of zero). The entries of a table that claims
// more than 255 are not read: no handle could name them, and its memory may
// be anything.
walk_tables:
        pushw   %es
        movw    $0, in_use_now
        // INT 21h function 52h: ES:BX = the List of Lists.
        movb    $0x52, %ah
        int     $0x21
        lesw    %es:4(%bx), %di
        movw    %es, %ax
        testw   %ax, %ax
        jz      9f
        cmpw    $0xFFFF, %ax
        je      9f
        xorw    %ax, %ax
        xorw    %dx, %dx
        xorw    %bp, %bp
1:
        cmpw    $0xFFFF, %di
        je      5f
        incw    %bp
        cmpw    $MAX_BLOCKS, %bp
        ja      9f
        movw    %es:4(%di), %cx
        addw    %cx, %ax
        adcw    $0, %dx
        cmpw    $MAX_SHOWN_BLOCKS, %bp
        ja      2f
        movw    %bp, %bx
        shlw    $1, %bx
        movw    %cx, block_counts - 2(%bx)
2:
        cmpw    $255, %cx
        ja      4f
        leaw    6(%di), %si
        jcxz    4f
3:
        movw    %es:(%si), %bx
        andw    count_mask, %bx
        jz      6f
        incw    in_use_now
6:
        addw    entry_size, %si
        loop    3b
4:
        lesw    %es:(%di), %di
        jmp     1b
5:
        movw    %ax, %cx
        orw     %dx, %cx
        jz      9f
        popw    %es
        clc
        ret
9:
        popw    %es
        stc
        ret

// INT 21h function 67h, set handle count: BX = handles (255, the most a
// handle table can name; an odd number, which even the first DOS 3.30
// sizes right). Carry set when DOS refuses.
raise_handle_limit:
        cmpb    $0, has_handle_count
        je      1f
        movw    $255, %bx
        movb    $0x67, %ah
        int     $0x21
        ret
1:
        clc
        ret

// Where this program's handle table is: DOS 3 keeps its size at offset 32h
// of the program segment prefix and a far pointer to it at 34h (function
// 67h moves it); DOS 2 has the 20 bytes at 18h.
find_handle_table:
        movw    $0x18, handle_table
        movw    %cs, handle_table + 2
        movw    $20, handle_table_size
        cmpw    $0x00FF, count_mask
        je      1f
        movw    0x34, %ax
        movw    %ax, handle_table
        movw    0x36, %ax
        movw    %ax, handle_table + 2
        movw    0x32, %ax
        movw    %ax, handle_table_size
1:
        ret

// Opens NUL (INT 21h function 3Dh, AL = 0 to read, DS:DX = name) until DOS
// answers "too many open files" (AX = 4) with room left in the handle
// table. Counts the opens in opened; carry set on any other failure.
take_free_entries:
        movw    $0xFFFF, newest
1:
        cmpw    $MAX_OPENS, opened
        jae     9f
        movw    $0x3D00, %ax
        movw    $nul_name, %dx
        int     $0x21
        jc      2f
        incw    opened
        movw    %ax, newest
        movw    %ax, %bx
        cmpw    $256, %bx
        jae     9f
        movb    $1, mine(%bx)
        jmp     1b
2:
        cmpw    $TOO_MANY_OPEN_FILES, %ax
        jne     9f
        call    handle_table_has_room
        jnc     8f
        // The handle table is full: the newest handle leaves it, and its
        // entry stays open until give_back_entries.
        movw    newest, %bx
        cmpw    $0xFFFF, %bx
        je      9f
        movw    kept_count, %si
        cmpw    $MAX_OPENS, %si
        jae     9f
        pushw   %es
        lesw    handle_table, %di
        movb    %es:(%bx,%di), %al
        movb    %al, kept(%si)
        movb    $0xFF, %es:(%bx,%di)
        popw    %es
        incw    kept_count
        movb    $0, mine(%bx)
        movw    %bx, kept_slot
        movw    $0xFFFF, newest
        jmp     1b
8:
        clc
        ret
9:
        stc
        ret

// Carry set when every place of the handle table holds a handle (FFh marks
// a free place).
handle_table_has_room:
        pushw   %es
        lesw    handle_table, %di
        movw    handle_table_size, %cx
        movb    $0xFF, %al
        repne scasb
        popw    %es
        je      1f
        stc
        ret
1:
        clc
        ret

// Closes what take_free_entries opened (INT 21h function 3Eh, BX =
// handle): the handles in the table, then each kept entry, put back in a
// free place of the table to be closed like any other.
give_back_entries:
        xorw    %bx, %bx
1:
        cmpb    $0, mine(%bx)
        je      2f
        movb    $0, mine(%bx)
        movb    $0x3E, %ah
        int     $0x21
2:
        incw    %bx
        cmpw    $256, %bx
        jb      1b
        xorw    %si, %si
3:
        cmpw    kept_count, %si
        jae     4f
        pushw   %es
        lesw    handle_table, %di
        movw    kept_slot, %bx
        movb    kept(%si), %al
        movb    %al, %es:(%bx,%di)
        popw    %es
        movb    $0x3E, %ah
        int     $0x21
        incw    %si
        jmp     3b
4:
        movw    $0, kept_count
        ret

// Copies the zero-ended text at SI to DI, leaving DI past it.
copy_text:
        lodsb
        testb   %al, %al
        jz      1f
        stosb
        jmp     copy_text
1:
        ret

// Writes DX:AX in decimal at DI, leaving DI past it. Changes AX, CX and
// DX.
put_number:
        pushw   %bx
        pushw   %si
        movw    $10, %bx
        xorw    %cx, %cx
1:
        // The high word divided first; its remainder leads the low word's
        // division.
        movw    %ax, %si
        movw    %dx, %ax
        xorw    %dx, %dx
        divw    %bx
        xchgw   %ax, %si
        divw    %bx
        pushw   %dx
        incw    %cx
        movw    %si, %dx
        movw    %ax, %si
        orw     %dx, %si
        jnz     1b
2:
        popw    %ax
        addb    $'0', %al
        stosb
        loop    2b
        popw    %si
        popw    %bx
        ret

nul_name:
        .asciz  "NUL"
heading:
        .asciz  "System file tables: "
more_blocks_text:
        .asciz  "+..."
equals_text:
        .asciz  " = "
entries_text:
        .asciz  " entries; "
in_use_text:
        .asciz  " in use, "
free_text:
        .asciz  " free"
no_text:
        .asciz  "\r\n"
disagree_text:
        .asciz  "; the counts disagree\r\n"
too_large_text:
        .asciz  "; over 255\r\n"
unreadable_text:
        .asciz  "; the tables cannot be read\r\n"
dos_failed_text:
        .asciz  "; a DOS call failed\r\n"

        .data
entry_size:
        .word   0x3B
count_mask:
        .word   0xFFFF
has_handle_count:
        .byte   0

        .bss
        .balign 2
total:
        .space  4
in_use_now:
        .space  2
in_use:
        .space  2
in_use_after:
        .space  2
blocks:
        .space  2
opened:
        .space  2
newest:
        .space  2
kept_count:
        .space  2
kept_slot:
        .space  2
handle_table:
        .space  4
handle_table_size:
        .space  2
status:
        .space  2
block_counts:
        .space  2 * MAX_SHOWN_BLOCKS
mine:
        .space  256
kept:
        .space  MAX_OPENS
line:
        .space  256
        .balign 2
        .space  512
stack_top:

        .section .note.GNU-stack, "", @progbits
