/* Lays out a DOS .COM file: one segment, loaded at offset 100h after the
   program segment prefix, code first, the start-up at its very start. Only
   the bytes up to the end of .data are in the file; .bss, the line store
   and the stack follow it in memory. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The file may be no larger than this (13 KiB: the program outgrew 12 KiB
   with its command line and help), and image, data and stack must fit the
   64 KiB segment. */
COM_SIZE_LIMIT = 13312;
STACK_RESERVE = 4096;

SECTIONS
{
    . = 0x100;
    .text : {
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : {
        *(.rodata .rodata.*)
    }
    .data : {
        *(.data .data.*)
    }
    __image_end = .;
    .bss : {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(4);
        _end = .;
    }
    /* Nothing runs global constructors here. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.got .got.plt)
    }
}

/* The least memory the program starts in: its data and a stack. */
__memory_needed = _end + STACK_RESERVE;

ASSERT(SIZEOF(.init_array) == 0, "a global object needs a constructor, which DOS would never run")
ASSERT(__image_end - 0x100 <= COM_SIZE_LIMIT, "the .COM file is larger than its size limit")
ASSERT(_end + STACK_RESERVE <= 0x10000, "program data and stack do not fit one 64 KiB segment")
