// FAT entries of 12, 16 and 32 bits, through the sector cache.
#include "fat/fat_entries.h"
#include "fat/write_path.h"

uint32_t cluster_sector(const FatVolume* volume, uint32_t cluster)
{
    return volume->data_start + (cluster - 2) * volume->cluster_sectors;
}

int is_cluster(const FatVolume* volume, uint32_t cluster)
{
    return cluster >= 2 && cluster - 2 < volume->cluster_count;
}

uint32_t clusters_for(const FatVolume* volume, uint32_t size)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(size) + volume->cluster_size - 1) / volume->cluster_size);
}

uint32_t end_of_chain(const FatVolume* volume)
{
    return volume->fat_bits == 12 ? 0xFFF : volume->fat_bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// The sector of FAT number copy that holds a byte offset of the FAT.
static uint32_t fat_sector(const FatVolume* volume, uint32_t copy, uint32_t offset)
{
    return volume->fat_start + copy * volume->fat_sectors + offset / volume->sector_size;
}

// The byte offset of a cluster's entry in a FAT and the entry's width in
// bytes. A FAT12 entry takes a byte and a half, and may span two sectors,
// so entries are handled byte by byte.
static uint32_t fat_offset(const FatVolume* volume, uint32_t cluster, uint32_t* width)
{
    *width = static_cast<uint32_t>(volume->fat_bits == 12 ? 2 : volume->fat_bits / 8);
    return volume->fat_bits == 12 ? cluster + cluster / 2 : cluster * *width;
}

// The raw bytes of a cluster's entry in FAT number copy, lowest first.
static int get_fat_raw(FatVolume* volume, uint32_t copy, uint32_t cluster, uint32_t* raw)
{
    uint32_t width;
    uint32_t offset = fat_offset(volume, cluster, &width);
    *raw = 0;
    for (uint32_t i = 0; i < width; i++) {
        const unsigned char* data = cached_sector(volume, fat_sector(volume, copy, offset + i));
        if (data == 0)
            return 0;
        *raw |= static_cast<uint32_t>(data[(offset + i) % volume->sector_size]) << (8 * i);
    }
    return 1;
}

int get_fat(FatVolume* volume, uint32_t cluster, uint32_t* value)
{
    uint32_t raw;
    if (!get_fat_raw(volume, 0, cluster, &raw))
        return 0;
    if (volume->fat_bits == 12)
        *value = (cluster & 1) ? raw >> 4 : raw & 0xFFF;
    else
        *value = volume->fat_bits == 32 ? raw & 0x0FFFFFFF : raw;
    return 1;
}

int set_fat(FatVolume* volume, uint32_t cluster, uint32_t value)
{
    uint32_t width;
    uint32_t offset = fat_offset(volume, cluster, &width);
    for (uint32_t copy = 0; copy < volume->fat_count; copy++) {
        // The bits around the entry stay: FAT12's neighbour, FAT32's top four.
        uint32_t raw;
        if (!get_fat_raw(volume, copy, cluster, &raw))
            return 0;
        if (volume->fat_bits == 12)
            raw = (cluster & 1) ? (raw & 0x000F) | (value & 0xFFF) << 4 : (raw & 0xF000) | (value & 0xFFF);
        else if (volume->fat_bits == 32)
            raw = (raw & 0xF0000000) | (value & 0x0FFFFFFF);
        else
            raw = value & 0xFFFF;
        for (uint32_t i = 0; i < width; i++) {
            unsigned char* data = sector_to_change(volume, fat_sector(volume, copy, offset + i));
            if (data == 0)
                return 0;
            data[(offset + i) % volume->sector_size] = static_cast<unsigned char>(raw >> (8 * i));
        }
    }
    return 1;
}

int next_cluster(FatVolume* volume, uint32_t cluster, uint32_t* next)
{
    uint32_t value;
    if (!is_cluster(volume, cluster) || !get_fat(volume, cluster, &value))
        return -1;
    uint32_t end = end_of_chain(volume);
    if (value >= (end & ~7u))
        return 0;
    if (!is_cluster(volume, value))
        return -1;
    *next = value;
    return 1;
}

// Loops are caught by keeping a mark that moves to the current cluster at
// each power of two steps: once inside a loop, the walk meets the mark
// within twice the loop's length.
int64_t chain_length(FatVolume* volume, uint32_t first)
{
    if (first == 0)
        return 0;
    uint32_t cluster = first;
    uint32_t mark = first;
    int64_t since_mark = 0;
    int64_t power = 1;
    for (int64_t count = 1; count <= static_cast<int64_t>(volume->cluster_count); count++) {
        int step = next_cluster(volume, cluster, &cluster);
        if (step <= 0)
            return step == 0 ? count : -1;
        if (cluster == mark)
            return -1;
        if (++since_mark == power) {
            mark = cluster;
            power *= 2;
            since_mark = 0;
        }
    }
    return -1;
}
