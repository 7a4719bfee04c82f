// A new version of a root directory file, written beside the old one and
// switched in with one write of the directory entry, along the write path.
#include <string.h>

#include "fat/directory.h"
#include "fat/fat_entries.h"
#include "fat/layout.h"
#include "fat/write_path.h"

int start_new_version(FatVolume* volume, const FatFile* file, FatStamp stamp, FatWriter* writer)
{
    if (!volume->writable)
        return FAT_READ_ONLY;
    if (file->exists && (file->attributes & ATTR_READ_ONLY) != 0)
        return FAT_FILE_READ_ONLY;
    if (!file->exists && file->entry == 0)
        return FAT_ROOT_FULL;
    writer->volume = volume;
    writer->file = *file;
    writer->stamp = stamp;
    writer->length = 0;
    writer->too_big = 0;
    return FAT_OK;
}

int write_new(FatWriter* writer, const unsigned char* data, int size)
{
    if (writer->too_big || size < 0)
        return 0;
    if (static_cast<uint32_t>(size) > FAT_MAX_TEXT - writer->length) {
        writer->too_big = 1;
        return 0;
    }
    memcpy(writer->text + writer->length, data, static_cast<size_t>(size));
    writer->length += static_cast<uint32_t>(size);
    return 1;
}

// The FSInfo sector of a FAT32 volume, when it has a valid one, else 0.
static const unsigned char* info_sector(FatVolume* volume)
{
    if (volume->info_sector == 0)
        return 0;
    const unsigned char* info = cached_sector(volume, volume->info_sector);
    if (info == 0 || get32(info + FSI_LeadSig) != FSI_LEAD_SIGNATURE ||
        get32(info + FSI_StrucSig) != FSI_STRUCT_SIGNATURE || get32(info + FSI_TrailSig) != FSI_TRAIL_SIGNATURE)
        return 0;
    return info;
}

// Picks count free clusters, searching from FSInfo's hint on FAT32 and from
// the first cluster otherwise, round the volume once. Gives FAT_OK,
// FAT_FULL or FAT_IO.
static int pick_free_clusters(FatVolume* volume, uint32_t count, uint32_t* clusters)
{
    uint32_t cluster = 2;
    const unsigned char* info = info_sector(volume);
    if (info != 0 && is_cluster(volume, get32(info + FSI_Nxt_Free)))
        cluster = get32(info + FSI_Nxt_Free);
    uint32_t found = 0;
    for (uint32_t looked = 0; found < count && looked < volume->cluster_count; looked++) {
        uint32_t value;
        if (!get_fat(volume, cluster, &value))
            return FAT_IO;
        if (value == 0)
            clusters[found++] = cluster;
        cluster = cluster - 1 == volume->cluster_count ? 2 : cluster + 1;
    }
    return found == count ? FAT_OK : FAT_FULL;
}

// The directory entry that points at the new text: the old entry with its
// name, attributes, creation time and long-name link kept, or a new one.
static void make_entry(const FatWriter* writer, const unsigned char* old, uint32_t first, unsigned char* entry)
{
    FatStamp stamp = writer->stamp;
    if (writer->file.exists) {
        memcpy(entry, old, DIR_ENTRY_SIZE);
    } else {
        memset(entry, 0, DIR_ENTRY_SIZE);
        memcpy(entry + DIR_Name, writer->file.name, 11);
        put16(entry + DIR_CrtTime, stamp.time);
        put16(entry + DIR_CrtDate, stamp.date);
        put16(entry + DIR_LstAccDate, stamp.date);
    }
    entry[DIR_Attr] = static_cast<unsigned char>(entry[DIR_Attr] | ATTR_ARCHIVE);
    put16(entry + DIR_FstClusHI, writer->volume->fat_bits == 32 ? first >> 16 : 0);
    put16(entry + DIR_WrtTime, stamp.time);
    put16(entry + DIR_WrtDate, stamp.date);
    put16(entry + DIR_FstClusLO, first & 0xFFFF);
    put32(entry + DIR_FileSize, writer->length);
}

// Checks that the directory entry is still the one find_root_file saw.
static int entry_unchanged(FatWriter* writer, const unsigned char* entry)
{
    const FatFile* file = &writer->file;
    if (!file->exists)
        return entry[DIR_Name] == DIR_LAST || entry[DIR_Name] == DIR_FREE;
    return same_name(entry, file->name) && entry_cluster(writer->volume, entry) == file->first_cluster &&
           get32(entry + DIR_FileSize) == file->size;
}

// Step 1: the text, into the clusters picked for it.
static int write_new_text(FatWriter* writer, const uint32_t* clusters, uint32_t count)
{
    FatVolume* volume = writer->volume;
    if (!begin_step(volume, STEP_NEW_TEXT))
        return 0;
    int ok = 1;
    for (uint32_t i = 0; ok && i < count; i++) {
        uint32_t at = i * volume->cluster_size;
        uint32_t length = writer->length - at < volume->cluster_size ? writer->length - at : volume->cluster_size;
        uint64_t offset = static_cast<uint64_t>(cluster_sector(volume, clusters[i])) * volume->sector_size;
        ok = write_volume(volume, offset, writer->text + at, length);
    }
    return end_step(volume, ok);
}

// Step 2: their chain, in every FAT.
static int write_new_chain(FatVolume* volume, const uint32_t* clusters, uint32_t count)
{
    if (!begin_step(volume, STEP_NEW_CHAIN))
        return 0;
    int ok = 1;
    for (uint32_t i = 0; ok && i < count; i++)
        ok = set_fat(volume, clusters[i], i + 1 < count ? clusters[i + 1] : end_of_chain(volume));
    return end_step(volume, ok);
}

// Step 3: the directory entry, in one write of its 32 bytes. Gives 1 once
// it is on the medium, 0 when it was never written, and -1 when it was
// written but the flush failed, so that the medium may hold either entry.
static int switch_entry(FatVolume* volume, uint64_t offset, const unsigned char* entry)
{
    if (!begin_step(volume, STEP_DIRECTORY_ENTRY))
        return 0;
    int written = write_volume(volume, offset, entry, DIR_ENTRY_SIZE);
    if (end_step(volume, written))
        return 1;
    return written ? -1 : 0;
}

// Steps 4 and 5, after the switch to a new chain of count clusters: the old
// chain of old_clusters from first freed, then FSInfo's free count and hint
// brought up to date. It stops at the first read, write or flush that fails,
// so that the free count is never lowered for clusters that were not freed.
static void release_old_chain(FatVolume* volume, uint32_t first, int64_t old_clusters, const uint32_t* clusters,
                              uint32_t count)
{
    if (old_clusters > 0) {
        if (!begin_step(volume, STEP_OLD_CHAIN))
            return;
        int ok = 1;
        uint32_t cluster = first;
        for (int64_t i = 0; ok && i < old_clusters; i++) {
            uint32_t next = 0;
            ok = next_cluster(volume, cluster, &next) >= 0 && set_fat(volume, cluster, 0);
            cluster = next;
        }
        if (!end_step(volume, ok))
            return;
    }

    if (info_sector(volume) == 0 || (old_clusters == 0 && count == 0) || !begin_step(volume, STEP_FS_INFO))
        return;
    unsigned char* info = sector_to_change(volume, volume->info_sector);
    if (info != 0) {
        uint32_t free_count = get32(info + FSI_Free_Count);
        if (free_count != FSI_UNKNOWN) {
            int64_t now_free = static_cast<int64_t>(free_count) + old_clusters - static_cast<int64_t>(count);
            free_count = now_free < 0 || now_free > static_cast<int64_t>(volume->cluster_count)
                             ? FSI_UNKNOWN
                             : static_cast<uint32_t>(now_free);
            put32(info + FSI_Free_Count, free_count);
        }
        if (count > 0)
            put32(info + FSI_Nxt_Free, clusters[count - 1]);
    }
    end_step(volume, info != 0);
}

int finish_new(FatWriter* writer, int complete)
{
    if (!complete)
        return FAT_OK;
    if (writer->too_big)
        return FAT_TOO_BIG;
    FatVolume* volume = writer->volume;
    const FatFile* file = &writer->file;

    // Everything is checked before the first write.
    const unsigned char* cached = entry_at(volume, file->entry);
    if (cached == 0)
        return FAT_IO;
    unsigned char old[DIR_ENTRY_SIZE];
    memcpy(old, cached, DIR_ENTRY_SIZE);
    if (!entry_unchanged(writer, old))
        return FAT_BAD;
    int64_t old_clusters = chain_length(volume, file->exists ? file->first_cluster : 0);
    if (old_clusters < 0 || old_clusters < static_cast<int64_t>(clusters_for(volume, file->size)))
        return FAT_BAD;
    uint32_t count = clusters_for(volume, writer->length);
    uint32_t clusters[FAT_MAX_CLUSTERS];
    static_assert(FAT_MAX_TEXT / 512 <= FAT_MAX_CLUSTERS, "a cluster is at least 512 bytes");
    int picked = pick_free_clusters(volume, count, clusters);
    if (picked != FAT_OK)
        return picked;

    if (count > 0 && (!write_new_text(writer, clusters, count) || !write_new_chain(volume, clusters, count)))
        return FAT_IO;

    // Once the entry is written the file reads as the new text: the change
    // is made, and a failure after it costs no more than clusters no file
    // holds, so it is no failed change. If the entry's flush fails, the
    // medium may still hold the old entry, so the old chain stays allocated.
    unsigned char entry[DIR_ENTRY_SIZE];
    make_entry(writer, old, count > 0 ? clusters[0] : 0, entry);
    int switched = switch_entry(volume, file->entry, entry);
    if (switched == 0)
        return FAT_IO;
    if (switched > 0)
        release_old_chain(volume, file->exists ? file->first_cluster : 0, old_clusters, clusters, count);
    return FAT_OK;
}
