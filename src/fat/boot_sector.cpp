// Mounting a volume: where it starts on the source, and its boot sector
// checked, every field against the others and against the room it has.
#include <string.h>

#include "fat/fat_entries.h"
#include "fat/layout.h"
#include "fat/partition.h"

static int power_of_two(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// Checks the boot sector of a volume of at most room bytes and fills in the
// volume's layout. Gives 1 for a FAT volume that is consistent with itself
// and fits in room, else 0. The FAT type follows from the cluster count
// alone, as FAT requires: below 4085 FAT12, below 65525 FAT16, else FAT32.
static int read_boot_sector(FatVolume* volume, const unsigned char* boot, uint64_t room)
{
    if (boot[BS_jmpBoot] != 0xEB && boot[BS_jmpBoot] != 0xE9)
        return 0;
    uint32_t sector_size = get16(boot + BPB_BytsPerSec);
    uint32_t cluster_sectors = boot[BPB_SecPerClus];
    uint32_t reserved = get16(boot + BPB_RsvdSecCnt);
    uint32_t fat_count = boot[BPB_NumFATs];
    uint32_t root_entries = get16(boot + BPB_RootEntCnt);
    uint32_t total = get16(boot + BPB_TotSec16) != 0 ? get16(boot + BPB_TotSec16) : get32(boot + BPB_TotSec32);
    uint32_t media = boot[BPB_Media];
    int fat32_layout = get16(boot + BPB_FATSz16) == 0;
    uint32_t fat_sectors = fat32_layout ? get32(boot + BPB_FATSz32) : get16(boot + BPB_FATSz16);

    if (sector_size < 512 || sector_size > FAT_MAX_SECTOR || !power_of_two(sector_size))
        return 0;
    if (!power_of_two(cluster_sectors) || reserved == 0 || fat_count == 0 || fat_sectors == 0)
        return 0;
    if (media != 0xF0 && media < 0xF8)
        return 0;
    if (fat32_layout != (root_entries == 0))
        return 0;
    if (static_cast<uint64_t>(total) * sector_size > room)
        return 0;
    uint32_t root_sectors = (root_entries * DIR_ENTRY_SIZE + sector_size - 1) / sector_size;
    uint64_t data_start = reserved + static_cast<uint64_t>(fat_count) * fat_sectors + root_sectors;
    if (data_start >= total)
        return 0;
    uint32_t clusters = static_cast<uint32_t>((total - data_start) / cluster_sectors);
    int bits = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
    if ((bits == 32) != fat32_layout || clusters == 0 || clusters > 0x0FFFFFF5)
        return 0;
    uint64_t entries = static_cast<uint64_t>(clusters) + 2;
    uint64_t fat_bytes = bits == 12 ? (entries * 3 + 1) / 2 : entries * static_cast<uint32_t>(bits / 8);
    if (fat_bytes > static_cast<uint64_t>(fat_sectors) * sector_size)
        return 0;

    volume->sector_size = sector_size;
    volume->cluster_sectors = cluster_sectors;
    volume->cluster_size = sector_size * cluster_sectors;
    volume->total_sectors = total;
    volume->size = static_cast<uint64_t>(total) * sector_size;
    volume->fat_start = reserved;
    volume->fat_sectors = fat_sectors;
    volume->fat_count = fat_count;
    volume->root_start = reserved + fat_count * fat_sectors;
    volume->root_entries = root_entries;
    volume->data_start = static_cast<uint32_t>(data_start);
    volume->cluster_count = clusters;
    volume->fat_bits = bits;
    volume->root_cluster = 0;
    volume->info_sector = 0;
    if (bits == 32) {
        volume->root_cluster = get32(boot + BPB_RootClus);
        if (!is_cluster(volume, volume->root_cluster))
            return 0;
        uint32_t info = get16(boot + BPB_FSInfo);
        if (info >= 1 && info < reserved)
            volume->info_sector = info;
    }
    return volume->cluster_size <= 65536;
}

// Reads the 512 bytes at a byte offset of the source.
static int read_first_sector(FatVolume* volume, uint64_t offset, unsigned char sector[512])
{
    const BlockSource* source = volume->source;
    if (!source->read(source->context, offset, sector, 512))
        return 0;
    volume->bytes_read += 512;
    return 1;
}

int mount_volume(FatVolume* volume, const BlockSource* source, const uint64_t* offset, int writable)
{
    // An empty cache and no step begun (NO_STEP is 0).
    memset(volume, 0, sizeof *volume);
    volume->source = source;
    uint64_t start = offset != 0 ? *offset : 0;
    unsigned char first[512];
    if (start >= source->size || source->size - start < sizeof first)
        return FAT_BAD;
    if (!read_first_sector(volume, start, first))
        return FAT_IO;
    if (!read_boot_sector(volume, first, source->size - start)) {
        // Without an offset, the first sector may be an MBR instead.
        uint64_t size;
        if (offset != 0 || find_fat_partition(first, source->size, &start, &size) != 1)
            return FAT_BAD;
        unsigned char boot[512];
        if (!read_first_sector(volume, start, boot))
            return FAT_IO;
        if (!read_boot_sector(volume, boot, size))
            return FAT_BAD;
    }
    volume->start = start;
    volume->writable = writable;
    return FAT_OK;
}
