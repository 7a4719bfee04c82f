// Files of a FAT volume's root directory: found by their 8.3 name and read
// along their cluster chain.
#include <string.h>

#include "fat/directory.h"
#include "fat/fat_entries.h"
#include "fat/layout.h"
#include "fat/write_path.h"

// A directory holds at most 65536 entries; a root chain longer than that
// loops.
static const uint32_t MAX_DIRECTORY_ENTRIES = 65536;

static char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Turns "CONFIG.SYS" into the stored form "CONFIG  SYS". Gives 1, or 0 for a
// name that is not 8.3.
static int short_name(const char* name, char stored[11])
{
    memset(stored, ' ', 11);
    int length = 0;
    for (; *name != '\0' && *name != '.'; name++) {
        if (length == 8)
            return 0;
        stored[length++] = upper(*name);
    }
    if (length == 0)
        return 0;
    if (*name == '.') {
        name++;
        for (length = 0; *name != '\0'; name++) {
            if (length == 3 || *name == '.')
                return 0;
            stored[8 + length++] = upper(*name);
        }
    }
    return 1;
}

struct RootCursor {
    uint32_t entry;
    uint32_t cluster;
};

// Gives 1 with the volume byte offset of the root directory's next entry, 0
// after its last entry, -1 on a read error or a root chain that is broken or
// too long.
static int next_root_entry(FatVolume* volume, RootCursor* cursor, uint64_t* offset)
{
    if (volume->fat_bits != 32) {
        if (cursor->entry >= volume->root_entries)
            return 0;
        *offset = static_cast<uint64_t>(volume->root_start) * volume->sector_size +
                  static_cast<uint64_t>(cursor->entry) * DIR_ENTRY_SIZE;
    } else {
        uint32_t per_cluster = volume->cluster_size / DIR_ENTRY_SIZE;
        if (cursor->entry == 0) {
            cursor->cluster = volume->root_cluster;
        } else if (cursor->entry % per_cluster == 0) {
            if (cursor->entry >= MAX_DIRECTORY_ENTRIES)
                return -1;
            int step = next_cluster(volume, cursor->cluster, &cursor->cluster);
            if (step <= 0)
                return step;
        }
        *offset = static_cast<uint64_t>(cluster_sector(volume, cursor->cluster)) * volume->sector_size +
                  (cursor->entry % per_cluster) * DIR_ENTRY_SIZE;
    }
    cursor->entry++;
    return 1;
}

const unsigned char* entry_at(FatVolume* volume, uint64_t offset)
{
    uint64_t sector = offset / volume->sector_size;
    if (sector >= volume->total_sectors)
        return 0;
    const unsigned char* data = cached_sector(volume, static_cast<uint32_t>(sector));
    return data == 0 ? 0 : data + offset % volume->sector_size;
}

uint32_t entry_cluster(const FatVolume* volume, const unsigned char* entry)
{
    return get16(entry + DIR_FstClusLO) | (volume->fat_bits == 32 ? get16(entry + DIR_FstClusHI) << 16 : 0);
}

int same_name(const unsigned char* entry, const char stored[11])
{
    for (int i = 0; i < 11; i++) {
        if (upper(static_cast<char>(entry[DIR_Name + i])) != stored[i])
            return 0;
    }
    return 1;
}

int find_root_file(FatVolume* volume, const char* name, FatFile* file)
{
    memset(file, 0, sizeof *file);
    if (!short_name(name, file->name))
        return FAT_NO_FILE;
    RootCursor cursor = {0, 0};
    uint64_t offset;
    int step;
    while ((step = next_root_entry(volume, &cursor, &offset)) == 1) {
        const unsigned char* entry = entry_at(volume, offset);
        if (entry == 0)
            return FAT_IO;
        if (entry[DIR_Name] == DIR_LAST || entry[DIR_Name] == DIR_FREE) {
            if (file->entry == 0)
                file->entry = offset;
            if (entry[DIR_Name] == DIR_LAST)
                break;
            continue;
        }
        unsigned attributes = entry[DIR_Attr];
        if ((attributes & 0x3F) == ATTR_LONG_NAME || (attributes & (ATTR_VOLUME_ID | ATTR_DIRECTORY)) != 0 ||
            !same_name(entry, file->name))
            continue;
        file->exists = 1;
        file->entry = offset;
        file->first_cluster = entry_cluster(volume, entry);
        file->size = get32(entry + DIR_FileSize);
        file->attributes = static_cast<unsigned char>(attributes);
        if (file->first_cluster != 0 && !is_cluster(volume, file->first_cluster))
            return FAT_BAD;
        // The chain must end, and hold the size.
        int64_t clusters = chain_length(volume, file->first_cluster);
        if (clusters < 0 || clusters < static_cast<int64_t>(clusters_for(volume, file->size)))
            return FAT_BAD;
        return FAT_OK;
    }
    if (step < 0)
        return FAT_BAD;
    return FAT_NO_FILE;
}

int read_file(FatVolume* volume, FatFile* file, unsigned char* buffer, int size)
{
    if (!file->exists || size < 0)
        return -1;
    uint32_t done = 0;
    uint32_t wanted = static_cast<uint32_t>(size);
    while (done < wanted && file->position < file->size) {
        uint32_t within = file->position % volume->cluster_size;
        if (file->position == 0)
            file->cluster = file->first_cluster;
        else if (within == 0 && next_cluster(volume, file->cluster, &file->cluster) != 1)
            return -1;
        uint32_t count = volume->cluster_size - within;
        if (count > file->size - file->position)
            count = file->size - file->position;
        if (count > wanted - done)
            count = wanted - done;
        uint64_t offset = static_cast<uint64_t>(cluster_sector(volume, file->cluster)) * volume->sector_size + within;
        if (!read_volume(volume, offset, buffer + done, count))
            return -1;
        done += count;
        file->position += count;
    }
    return static_cast<int>(done);
}
