// The disk formats of virtual machines told by their magic bytes, and the
// ones we refuse to write, from hand-made headers of each format.
#include <gtest/gtest.h>

#include <string>

#include "platform/posix/vm_disk/disk_format.h"

namespace {

// size bytes of zeros with bytes put at offset.
std::string header(size_t size, size_t offset, const std::string& bytes)
{
    std::string head(size, '\0');
    head.replace(offset, bytes.size(), bytes);
    return head;
}

std::string with(std::string head, size_t offset, const std::string& bytes)
{
    head.replace(offset, bytes.size(), bytes);
    return head;
}

struct FormatCase {
    const char* name;
    std::string head;
    int format;
};

const std::string QCOW3 = header(512, 0, std::string("QFI\xfb\0\0\0\x03", 8));
const std::string VMDK_SPARSE = header(512, 0, "KDMV");
const std::string FAT_BOOT_SECTOR = with(header(512, 0, "\xeb\x3c\x90MSDOS5.0"), 510, "\x55\xaa");

const FormatCase CASES[] = {
    {"qcow2 version 3", QCOW3, FORMAT_QCOW2},
    {"qcow2 version 2", header(512, 0, std::string("QFI\xfb\0\0\0\x02", 8)), FORMAT_QCOW2},
    {"qcow version 1", header(512, 0, std::string("QFI\xfb\0\0\0\x01", 8)), REFUSED_OLD_QCOW},
    {"encrypted qcow2 (AES)", with(QCOW3, 32, std::string("\0\0\0\x01", 4)), REFUSED_ENCRYPTED},
    {"encrypted qcow2 (LUKS)", with(QCOW3, 32, std::string("\0\0\0\x02", 4)), REFUSED_ENCRYPTED},
    {"qcow2 cut short", std::string("QFI\xfb\0\0\0\x03", 8), NO_VM_FORMAT},
    {"QED", header(512, 0, std::string("QED\0", 4)), FORMAT_QED},
    {"sparse VMDK", VMDK_SPARSE, FORMAT_VMDK},
    {"streamOptimized VMDK (deflate)", with(VMDK_SPARSE, 77, "\x01"), REFUSED_STREAM_OPTIMIZED},
    {"VMDK descriptor", header(512, 0, "# Disk DescriptorFile\nversion=1\ncreateType=\"monolithicFlat\"\n"),
     FORMAT_VMDK},
    {"streamOptimized VMDK descriptor",
     header(512, 0, "# Disk DescriptorFile\nversion=1\ncreateType=\"streamOptimized\"\n"), REFUSED_STREAM_OPTIMIZED},
    {"VHDX", header(512, 0, "vhdxfile"), FORMAT_VHDX},
    {"dynamic VHD", header(512, 0, "conectix"), FORMAT_VPC},
    {"VDI", header(512, 0x40, "\x7f\x10\xda\xbe"), FORMAT_VDI},
    // Raw sectors, a fixed VHD among them, are no format of their own.
    {"FAT boot sector", FAT_BOOT_SECTOR, NO_VM_FORMAT},
    {"fixed VHD (footer only at the end)", FAT_BOOT_SECTOR, NO_VM_FORMAT},
    {"VDI signature elsewhere", header(512, 0x44, "\x7f\x10\xda\xbe"), NO_VM_FORMAT},
    {"empty", "", NO_VM_FORMAT},
};

TEST(DiskFormat, IsToldByMagicBytes)
{
    for (const FormatCase& c : CASES) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(disk_format(reinterpret_cast<const unsigned char*>(c.head.data()), static_cast<int>(c.head.size())),
                  c.format);
    }
}

// QEMU is always told the format; a refused one has no driver to be given.
TEST(DiskFormat, DriverOnlyForFormatsWeWrite)
{
    const char* const drivers[] = {"qcow2", "qed", "vmdk", "vdi", "vhdx", "vpc"};
    for (int format = FORMAT_QCOW2; format <= FORMAT_VPC; format++)
        EXPECT_STREQ(format_driver(format), drivers[format - FORMAT_QCOW2]);
    for (int format : {NO_VM_FORMAT, REFUSED_OLD_QCOW, REFUSED_ENCRYPTED, REFUSED_STREAM_OPTIMIZED})
        EXPECT_EQ(format_driver(format), nullptr) << format_name(format);
}

}  // namespace
