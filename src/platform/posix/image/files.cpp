// Files of a FAT volume's root directory: found by their 8.3 name, read
// along their cluster chain, and replaced by a new version written beside
// the old one and switched in with one write of the directory entry.
#include <string.h>
#include <time.h>

#include "platform/posix/image/volume.h"

// A directory holds at most 65536 entries of 32 bytes; a root chain longer
// than that loops.
static const uint32_t MAX_DIRECTORY_ENTRIES = 65536;
static const uint32_t ENTRY_SIZE = 32;

// Places in the FSInfo sector: its three signatures, the free cluster count
// and the cluster to start the next search for a free one at.
static const uint32_t INFO_LEAD = 0x41615252;
static const uint32_t INFO_STRUCT = 0x61417272;
static const uint32_t INFO_TRAIL = 0xAA550000;
static const uint32_t INFO_UNKNOWN = 0xFFFFFFFF;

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
static int next_root_entry(ImageVolume* volume, RootCursor* cursor, uint64_t* offset)
{
    if (volume->fat_bits != 32) {
        if (cursor->entry >= volume->root_entries)
            return 0;
        *offset = static_cast<uint64_t>(volume->root_start) * volume->sector_size +
                  static_cast<uint64_t>(cursor->entry) * ENTRY_SIZE;
    } else {
        uint32_t per_cluster = volume->cluster_size / ENTRY_SIZE;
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
                  (cursor->entry % per_cluster) * ENTRY_SIZE;
    }
    cursor->entry++;
    return 1;
}

// The 32 bytes of the directory entry at a volume byte offset, in the cache.
static unsigned char* entry_at(ImageVolume* volume, uint64_t offset)
{
    uint64_t sector = offset / volume->sector_size;
    if (sector >= volume->total_sectors)
        return 0;
    unsigned char* data = cached_sector(volume, static_cast<uint32_t>(sector), 0);
    return data == 0 ? 0 : data + offset % volume->sector_size;
}

static uint32_t entry_cluster(const ImageVolume* volume, const unsigned char* entry)
{
    return get16(entry + 26) | (volume->fat_bits == 32 ? get16(entry + 20) << 16 : 0);
}

static int same_name(const unsigned char* entry, const char stored[11])
{
    for (int i = 0; i < 11; i++) {
        if (upper(static_cast<char>(entry[i])) != stored[i])
            return 0;
    }
    return 1;
}

// Clusters a file of this many bytes takes.
static uint32_t clusters_for(const ImageVolume* volume, uint32_t size)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(size) + volume->cluster_size - 1) / volume->cluster_size);
}

// Counts the clusters of the chain from first (0: none). Gives the count, or
// -1 on a read error, a broken chain or a loop. Loops are caught by keeping
// a mark that moves to the current cluster at each power of two steps: once
// inside a loop, the walk meets the mark within twice the loop's length.
static int64_t chain_length(ImageVolume* volume, uint32_t first)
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

int find_root_file(ImageVolume* volume, const char* name, ImageFile* file)
{
    memset(file, 0, sizeof *file);
    if (!short_name(name, file->name))
        return IMAGE_NO_FILE;
    RootCursor cursor = {0, 0};
    uint64_t offset;
    int step;
    while ((step = next_root_entry(volume, &cursor, &offset)) == 1) {
        const unsigned char* entry = entry_at(volume, offset);
        if (entry == 0)
            return IMAGE_IO;
        if (entry[0] == 0x00 || entry[0] == 0xE5) {
            if (file->entry == 0)
                file->entry = offset;
            if (entry[0] == 0x00)
                break;
            continue;
        }
        unsigned attributes = entry[11];
        if ((attributes & 0x3F) == IMAGE_ATTR_LONG_NAME ||
            (attributes & (IMAGE_ATTR_VOLUME | IMAGE_ATTR_DIRECTORY)) != 0 || !same_name(entry, file->name))
            continue;
        file->exists = 1;
        file->entry = offset;
        file->first_cluster = entry_cluster(volume, entry);
        file->size = get32(entry + 28);
        file->attributes = static_cast<unsigned char>(attributes);
        if (file->first_cluster != 0 && !is_cluster(volume, file->first_cluster))
            return IMAGE_BAD;
        // The chain must end, and hold the size.
        int64_t clusters = chain_length(volume, file->first_cluster);
        if (clusters < 0 || clusters < static_cast<int64_t>(clusters_for(volume, file->size)))
            return IMAGE_BAD;
        return IMAGE_OK;
    }
    if (step < 0)
        return IMAGE_BAD;
    return IMAGE_NO_FILE;
}

int read_file(ImageVolume* volume, ImageFile* file, unsigned char* buffer, int size)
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

int start_new_version(ImageVolume* volume, const ImageFile* file, ImageWriter* writer)
{
    if (!volume->writable)
        return IMAGE_READ_ONLY;
    if (file->exists && (file->attributes & IMAGE_ATTR_READ_ONLY) != 0)
        return IMAGE_FILE_READ_ONLY;
    if (!file->exists && file->entry == 0)
        return IMAGE_ROOT_FULL;
    writer->volume = volume;
    writer->file = *file;
    writer->length = 0;
    writer->too_big = 0;
    return IMAGE_OK;
}

int write_new(ImageWriter* writer, const unsigned char* data, int size)
{
    if (writer->too_big || size < 0)
        return 0;
    if (static_cast<uint32_t>(size) > IMAGE_MAX_TEXT - writer->length) {
        writer->too_big = 1;
        return 0;
    }
    memcpy(writer->text + writer->length, data, static_cast<size_t>(size));
    writer->length += static_cast<uint32_t>(size);
    return 1;
}

// The FSInfo sector of a FAT32 volume, when it has a valid one, else 0.
static unsigned char* info_sector(ImageVolume* volume)
{
    if (volume->info_sector == 0)
        return 0;
    unsigned char* info = cached_sector(volume, volume->info_sector, 0);
    if (info == 0 || get32(info) != INFO_LEAD || get32(info + 484) != INFO_STRUCT ||
        get32(info + 508) != INFO_TRAIL)
        return 0;
    return info;
}

// Picks count free clusters, searching from FSInfo's hint on FAT32 and from
// the first cluster otherwise, round the volume once. Gives IMAGE_OK,
// IMAGE_FULL or IMAGE_IO.
static int pick_free_clusters(ImageVolume* volume, uint32_t count, uint32_t* clusters)
{
    uint32_t cluster = 2;
    const unsigned char* info = info_sector(volume);
    if (info != 0 && is_cluster(volume, get32(info + 492)))
        cluster = get32(info + 492);
    uint32_t found = 0;
    for (uint32_t looked = 0; found < count && looked < volume->cluster_count; looked++) {
        uint32_t value;
        if (!get_fat(volume, cluster, &value))
            return IMAGE_IO;
        if (value == 0)
            clusters[found++] = cluster;
        cluster = cluster - 1 == volume->cluster_count ? 2 : cluster + 1;
    }
    return found == count ? IMAGE_OK : IMAGE_FULL;
}

// Now as a DOS date and time, in local time.
static void dos_now(uint32_t* date, uint32_t* time_of_day)
{
    time_t now = time(0);
    struct tm local;
    if (localtime_r(&now, &local) == 0 || local.tm_year < 80) {
        *date = (0 << 9) | (1 << 5) | 1;
        *time_of_day = 0;
        return;
    }
    uint32_t year = static_cast<uint32_t>(local.tm_year - 80);
    if (year > 127)
        year = 127;
    *date = year << 9 | static_cast<uint32_t>(local.tm_mon + 1) << 5 | static_cast<uint32_t>(local.tm_mday);
    *time_of_day = static_cast<uint32_t>(local.tm_hour) << 11 | static_cast<uint32_t>(local.tm_min) << 5 |
                   static_cast<uint32_t>(local.tm_sec / 2);
}

// The directory entry that points at the new text: the old entry with its
// name, attributes, creation time and long-name link kept, or a new one.
static void make_entry(const ImageWriter* writer, const unsigned char* old, uint32_t first, unsigned char* entry)
{
    uint32_t date, time_of_day;
    dos_now(&date, &time_of_day);
    if (writer->file.exists) {
        memcpy(entry, old, ENTRY_SIZE);
    } else {
        memset(entry, 0, ENTRY_SIZE);
        memcpy(entry, writer->file.name, 11);
        put16(entry + 14, time_of_day);
        put16(entry + 16, date);
        put16(entry + 18, date);
    }
    entry[11] = static_cast<unsigned char>(entry[11] | IMAGE_ATTR_ARCHIVE);
    put16(entry + 20, writer->volume->fat_bits == 32 ? first >> 16 : 0);
    put16(entry + 22, time_of_day);
    put16(entry + 24, date);
    put16(entry + 26, first & 0xFFFF);
    put32(entry + 28, writer->length);
}

// Checks that the directory entry is still the one find_root_file saw.
static int entry_unchanged(ImageWriter* writer, const unsigned char* entry)
{
    const ImageFile* file = &writer->file;
    if (!file->exists)
        return entry[0] == 0x00 || entry[0] == 0xE5;
    return same_name(entry, file->name) && entry_cluster(writer->volume, entry) == file->first_cluster &&
           get32(entry + 28) == file->size;
}

static int flushed(ImageVolume* volume)
{
    return flush_sectors(volume) && sync_volume(volume);
}

// After the switch to a new chain of count clusters: frees the old chain
// of old_clusters from first, then brings FSInfo's free count and hint up to
// date. It stops at the first read, write or flush that fails, so that the
// free count is never lowered for clusters that were not freed.
static void release_old_chain(ImageVolume* volume, uint32_t first, int64_t old_clusters, const uint32_t* clusters,
                              uint32_t count)
{
    // 4. The old chain, now unreachable, freed.
    uint32_t cluster = first;
    for (int64_t i = 0; i < old_clusters; i++) {
        uint32_t next = 0;
        if (next_cluster(volume, cluster, &next) < 0 || !set_fat(volume, cluster, 0))
            return;
        cluster = next;
    }
    if (old_clusters > 0 && !flushed(volume))
        return;

    // 5. FSInfo's free count and hint follow what changed.
    unsigned char* info = info_sector(volume);
    if (info != 0 && (old_clusters > 0 || count > 0)) {
        info = cached_sector(volume, volume->info_sector, 1);
        if (info == 0)
            return;
        uint32_t free_count = get32(info + 488);
        if (free_count != INFO_UNKNOWN) {
            int64_t now_free = static_cast<int64_t>(free_count) + old_clusters - static_cast<int64_t>(count);
            free_count = now_free < 0 || now_free > static_cast<int64_t>(volume->cluster_count) ? INFO_UNKNOWN
                                                                            : static_cast<uint32_t>(now_free);
            put32(info + 488, free_count);
        }
        if (count > 0)
            put32(info + 492, clusters[count - 1]);
        flushed(volume);
    }
}

int finish_new(ImageWriter* writer, int complete)
{
    if (!complete)
        return IMAGE_OK;
    if (writer->too_big)
        return IMAGE_TOO_BIG;
    ImageVolume* volume = writer->volume;
    const ImageFile* file = &writer->file;

    // Everything is checked before the first write.
    const unsigned char* cached = entry_at(volume, file->entry);
    if (cached == 0)
        return IMAGE_IO;
    unsigned char old[ENTRY_SIZE];
    memcpy(old, cached, ENTRY_SIZE);
    if (!entry_unchanged(writer, old))
        return IMAGE_BAD;
    int64_t old_clusters = chain_length(volume, file->exists ? file->first_cluster : 0);
    if (old_clusters < 0 || old_clusters < static_cast<int64_t>(clusters_for(volume, file->size)))
        return IMAGE_BAD;
    uint32_t count = clusters_for(volume, writer->length);
    uint32_t clusters[IMAGE_MAX_CLUSTERS];
    static_assert(IMAGE_MAX_TEXT / 512 <= IMAGE_MAX_CLUSTERS, "a cluster is at least 512 bytes");
    int picked = pick_free_clusters(volume, count, clusters);
    if (picked != IMAGE_OK)
        return picked;

    // 1. The text, into clusters nothing uses.
    for (uint32_t i = 0; i < count; i++) {
        uint32_t at = i * volume->cluster_size;
        uint32_t length = writer->length - at < volume->cluster_size ? writer->length - at : volume->cluster_size;
        uint64_t offset = static_cast<uint64_t>(cluster_sector(volume, clusters[i])) * volume->sector_size;
        if (!write_volume(volume, offset, writer->text + at, length))
            return IMAGE_IO;
    }
    if (count > 0 && !sync_volume(volume))
        return IMAGE_IO;

    // 2. Its chain, in every FAT; no directory entry points at it yet.
    for (uint32_t i = 0; i < count; i++) {
        if (!set_fat(volume, clusters[i], i + 1 < count ? clusters[i + 1] : end_of_chain(volume)))
            return IMAGE_IO;
    }
    if (count > 0 && !flushed(volume))
        return IMAGE_IO;

    // 3. The directory entry, in one write of its 32 bytes. Once it is
    // written the file reads as the new text: the change is made, and a
    // failure after it costs no more than clusters no file holds, so it is
    // no failed change. If the entry's flush fails, the disk may still hold
    // the old entry, so the old chain stays allocated.
    unsigned char entry[ENTRY_SIZE];
    make_entry(writer, old, count > 0 ? clusters[0] : 0, entry);
    if (!write_volume(volume, file->entry, entry, ENTRY_SIZE))
        return IMAGE_IO;
    unsigned char* in_cache = entry_at(volume, file->entry);
    if (in_cache != 0)
        memcpy(in_cache, entry, ENTRY_SIZE);
    if (sync_volume(volume))
        release_old_chain(volume, file->exists ? file->first_cluster : 0, old_clusters, clusters, count);
    return IMAGE_OK;
}
