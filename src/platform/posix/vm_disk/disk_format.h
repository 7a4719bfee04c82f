// The disk formats of virtual machines, told by their own magic bytes.
#pragma once

#include <stdint.h>

enum DiskFormat {
    NO_VM_FORMAT = 0,   // raw sectors: a raw image, a fixed VHD, anything else
    FORMAT_QCOW2,
    FORMAT_QED,
    FORMAT_VMDK,
    FORMAT_VDI,
    FORMAT_VHDX,
    FORMAT_VPC,         // a dynamic or differencing VHD
    // Formats QEMU knows that we do not write, from here on.
    FIRST_REFUSED,
    REFUSED_OLD_QCOW = FIRST_REFUSED,   // qcow version 1
    REFUSED_ENCRYPTED,                  // an encrypted qcow2
    REFUSED_STREAM_OPTIMIZED            // a streamOptimized VMDK, read-only in QEMU
};

// How many bytes from the start of a disk disk_format looks at: the first
// FORMAT_MAGIC_SIZE tell every format apart, but for a VMDK descriptor,
// whose text is read up to FORMAT_HEAD_SIZE.
const int FORMAT_MAGIC_SIZE = 80;
const int FORMAT_HEAD_SIZE = 4096;

// 1 when the first bytes of a disk begin a VMDK descriptor, which
// disk_format needs up to FORMAT_HEAD_SIZE bytes of.
int is_descriptor(const unsigned char* head, int head_size);

// The format of a disk from its first head_size bytes (as many as it has, up
// to FORMAT_HEAD_SIZE). A fixed VHD, raw sectors with a footer at the end,
// is NO_VM_FORMAT: it is read and written as a raw image.
int disk_format(const unsigned char* head, int head_size);

// The name of the QEMU block driver for a format we write, or 0.
const char* format_driver(int format);

// The name of a format as users know it, for messages.
const char* format_name(int format);
