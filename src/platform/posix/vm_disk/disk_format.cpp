// Magic bytes of the disk formats QEMU writes, as each format's own
// documents place them.
#include <string.h>

#include "platform/posix/vm_disk/disk_format.h"

// Reads four bytes with the first as the highest; bytes 00 00 00 03 give 3, as the qcow2 version
// field at byte 4 would hold for version 3.
static uint32_t big_endian32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0]) << 24 | static_cast<uint32_t>(at[1]) << 16 |
           static_cast<uint32_t>(at[2]) << 8 | at[3];
}

// The mirror of big_endian32: the first byte is the lowest, the order in which the VDI signature
// at 0x40 is compared.
static uint32_t little_endian32(const unsigned char* at)
{
    return static_cast<uint32_t>(at[3]) << 24 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[1]) << 8 | at[0];
}

static int starts_with(const unsigned char* bytes, int size, const char* magic, int length)
{
    // The size test comes first, so a head shorter than the magic is never compared past its end.
    return size >= length && memcmp(bytes, magic, static_cast<size_t>(length)) == 0;
}

// Whether text occurs in the first size bytes.
static int contains(const unsigned char* bytes, int size, const char* text)
{
    int length = static_cast<int>(strlen(text));
    // A text longer than size makes no pass at all, and the answer is 0.
    for (int at = 0; at + length <= size; at++) {
        if (memcmp(bytes + at, text, static_cast<size_t>(length)) == 0)
            return 1;
    }
    return 0;
}

// qcow2: "QFI\xfb", the version (2 or 3; 1 is the older qcow) and, at byte
// 32, the encryption method (0: none).
static int qcow_format(const unsigned char* head, int size)
{
    // The encryption field at byte 32 ends at byte 36; a shorter head is taken as raw sectors.
    if (size < 36)
        return NO_VM_FORMAT;
    uint32_t version = big_endian32(head + 4);
    if (version != 2 && version != 3)
        return REFUSED_OLD_QCOW;
    return big_endian32(head + 32) != 0 ? REFUSED_ENCRYPTED : FORMAT_QCOW2;
}

// A sparse VMDK extent: "KDMV", and at byte 77 the compression algorithm,
// which only streamOptimized images use.
static int sparse_vmdk_format(const unsigned char* head, int size)
{
    // Bytes 77 and 78 must both be present; either one nonzero marks a compressed extent.
    if (size < 79)
        return NO_VM_FORMAT;
    return head[77] != 0 || head[78] != 0 ? REFUSED_STREAM_OPTIMIZED : FORMAT_VMDK;
}

int is_descriptor(const unsigned char* head, int head_size)
{
    return starts_with(head, head_size, "# Disk DescriptorFile", 21);
}

int disk_format(const unsigned char* head, int head_size)
{
    // Prefix checks come first; VDI is tried last, needing 0x44 bytes to read its signature at
    // 0x40.
    if (starts_with(head, head_size, "QFI\xfb", 4))
        return qcow_format(head, head_size);
    if (starts_with(head, head_size, "QED\0", 4))
        return FORMAT_QED;
    if (starts_with(head, head_size, "KDMV", 4))
        return sparse_vmdk_format(head, head_size);
    // A descriptor is refused when "streamOptimized" occurs anywhere in the bytes read, up to
    // FORMAT_HEAD_SIZE.
    if (is_descriptor(head, head_size))
        return contains(head, head_size, "streamOptimized") ? REFUSED_STREAM_OPTIMIZED : FORMAT_VMDK;
    if (starts_with(head, head_size, "vhdxfile", 8))
        return FORMAT_VHDX;
    if (starts_with(head, head_size, "conectix", 8))
        return FORMAT_VPC;
    if (head_size >= 0x44 && little_endian32(head + 0x40) == 0xBEDA107F)
        return FORMAT_VDI;
    return NO_VM_FORMAT;
}

const char* format_driver(int format)
{
    // Indexed by DiskFormat; raw and the refused formats fall outside the test and give 0, so only
    // formats this code writes get a driver.
    static const char* const drivers[] = {0, "qcow2", "qed", "vmdk", "vdi", "vhdx", "vpc"};
    return format > NO_VM_FORMAT && format < FIRST_REFUSED ? drivers[format] : 0;
}

const char* format_name(int format)
{
    // Covers the refused formats too, in enum order; any other value gives "unknown".
    static const char* const names[] = {"raw", "qcow2", "QED", "VMDK", "VDI", "VHDX", "VHD",
                                        "qcow (version 1)", "encrypted qcow2", "streamOptimized VMDK"};
    return format >= NO_VM_FORMAT && format <= REFUSED_STREAM_OPTIMIZED ? names[format] : "unknown";
}
