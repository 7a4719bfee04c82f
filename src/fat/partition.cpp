// The first FAT partition of an MBR: four entries of 16 bytes, each with a
// boot flag, a type, and its first sector and sector count in 512-byte
// sectors.
#include "fat/layout.h"
#include "fat/partition.h"

// The FAT types, and their hidden forms.
static int is_fat_type(unsigned type)
{
    static const unsigned char types[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E,
                                          0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E};
    for (unsigned char t : types) {
        if (t == type)
            return 1;
    }
    return 0;
}

static const unsigned char* partition_entry(const unsigned char* first, int index)
{
    return first + MBR_PartitionTable + MBR_PARTITION_ENTRY_SIZE * index;
}

int find_fat_partition(const unsigned char first[512], uint64_t disk_size, uint64_t* start, uint64_t* size)
{
    if (first[BS_Signature] != 0x55 || first[BS_Signature + 1] != 0xAA)
        return 0;
    for (int i = 0; i < 4; i++) {
        unsigned char boot = partition_entry(first, i)[PT_BootIndicator];
        if (boot != 0x00 && boot != 0x80)
            return 0;
    }
    uint64_t disk_sectors = disk_size / 512;
    for (int i = 0; i < 4; i++) {
        const unsigned char* entry = partition_entry(first, i);
        if (!is_fat_type(entry[PT_SystemId]))
            continue;
        uint64_t first_sector = get32(entry + PT_RelativeSectors);
        uint64_t count = get32(entry + PT_TotalSectors);
        if (first_sector == 0 || count == 0 || first_sector > disk_sectors || count > disk_sectors - first_sector)
            return -1;
        *start = first_sector * 512;
        *size = count * 512;
        return 1;
    }
    return 0;
}
