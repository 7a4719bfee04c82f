// Opening a FAT volume inside an image: its name parsed, the file opened and
// locked, the partition table and boot sector checked against the image's
// size; then the volume's bytes, a small sector cache and the FAT entries.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/posix/image/volume.h"

ImageCalls image_calls = {pread, pwrite, fsync};

uint32_t get16(const unsigned char* at)
{
    return static_cast<uint32_t>(at[0] | at[1] << 8);
}

uint32_t get32(const unsigned char* at)
{
    return get16(at) | get16(at + 2) << 16;
}

void put16(unsigned char* at, uint32_t value)
{
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
}

void put32(unsigned char* at, uint32_t value)
{
    put16(at, value);
    put16(at + 2, value >> 16);
}

// Whether count bytes at offset lie inside the volume.
static int inside(const ImageVolume* volume, uint64_t offset, uint32_t count)
{
    return offset <= volume->size && count <= volume->size - offset;
}

// Reads count bytes at a byte offset of the image itself.
static int read_image(ImageVolume* volume, uint64_t offset, void* buffer, uint32_t count)
{
    unsigned char* to = static_cast<unsigned char*>(buffer);
    while (count > 0) {
        ssize_t got = image_calls.pread(volume->fd, to, count, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        volume->bytes_read += static_cast<uint64_t>(got);
        to += got;
        offset += static_cast<uint64_t>(got);
        count -= static_cast<uint32_t>(got);
    }
    return 1;
}

int read_volume(ImageVolume* volume, uint64_t offset, void* buffer, uint32_t count)
{
    if (!inside(volume, offset, count))
        return 0;
    return read_image(volume, volume->start + offset, buffer, count);
}

int write_volume(ImageVolume* volume, uint64_t offset, const void* buffer, uint32_t count)
{
    if (!volume->writable || !inside(volume, offset, count))
        return 0;
    const unsigned char* from = static_cast<const unsigned char*>(buffer);
    offset += volume->start;
    while (count > 0) {
        ssize_t put = image_calls.pwrite(volume->fd, from, count, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return 0;
        volume->bytes_written += static_cast<uint64_t>(put);
        from += put;
        offset += static_cast<uint64_t>(put);
        count -= static_cast<uint32_t>(put);
    }
    return 1;
}

int sync_volume(ImageVolume* volume)
{
    return image_calls.fsync(volume->fd) == 0;
}

static int write_slot(ImageVolume* volume, ImageCacheSlot* slot)
{
    uint64_t offset = static_cast<uint64_t>(slot->sector) * volume->sector_size;
    if (!write_volume(volume, offset, slot->data, volume->sector_size))
        return 0;
    slot->dirty = 0;
    return 1;
}

unsigned char* cached_sector(ImageVolume* volume, uint32_t sector, int dirty)
{
    if (sector >= volume->total_sectors)
        return 0;
    ImageCacheSlot* oldest = &volume->cache[0];
    ImageCacheSlot* slot = 0;
    for (ImageCacheSlot& s : volume->cache) {
        if (s.used && s.sector == sector) {
            slot = &s;
            break;
        }
        if (!s.used || (oldest->used && s.last_use < oldest->last_use))
            oldest = &s;
    }
    if (slot == 0) {
        if (oldest->used && oldest->dirty && !write_slot(volume, oldest))
            return 0;
        oldest->used = 0;
        uint64_t offset = static_cast<uint64_t>(sector) * volume->sector_size;
        if (!read_volume(volume, offset, oldest->data, volume->sector_size))
            return 0;
        oldest->used = 1;
        oldest->dirty = 0;
        oldest->sector = sector;
        slot = oldest;
    }
    slot->last_use = ++volume->clock;
    slot->dirty |= dirty;
    return slot->data;
}

int flush_sectors(ImageVolume* volume)
{
    for (ImageCacheSlot& slot : volume->cache) {
        if (slot.used && slot.dirty && !write_slot(volume, &slot))
            return 0;
    }
    return 1;
}

uint32_t cluster_sector(const ImageVolume* volume, uint32_t cluster)
{
    return volume->data_start + (cluster - 2) * volume->cluster_sectors;
}

int is_cluster(const ImageVolume* volume, uint32_t cluster)
{
    return cluster >= 2 && cluster - 2 < volume->cluster_count;
}

uint32_t end_of_chain(const ImageVolume* volume)
{
    return volume->fat_bits == 12 ? 0xFFF : volume->fat_bits == 16 ? 0xFFFF : 0x0FFFFFFF;
}

// The byte of FAT number copy at a byte offset of the FAT, through the cache.
static unsigned char* fat_byte(ImageVolume* volume, uint32_t copy, uint32_t offset, int dirty)
{
    uint32_t sector = volume->fat_start + copy * volume->fat_sectors + offset / volume->sector_size;
    unsigned char* data = cached_sector(volume, sector, dirty);
    return data == 0 ? 0 : data + offset % volume->sector_size;
}

// The byte offset of a cluster's entry in a FAT and the entry's width in
// bytes. A FAT12 entry takes a byte and a half, and may span two sectors,
// so entries are handled byte by byte.
static uint32_t fat_offset(const ImageVolume* volume, uint32_t cluster, uint32_t* width)
{
    *width = static_cast<uint32_t>(volume->fat_bits == 12 ? 2 : volume->fat_bits / 8);
    return volume->fat_bits == 12 ? cluster + cluster / 2 : cluster * *width;
}

// The raw bytes of a cluster's entry in FAT number copy, lowest first.
static int get_fat_raw(ImageVolume* volume, uint32_t copy, uint32_t cluster, uint32_t* raw)
{
    uint32_t width;
    uint32_t offset = fat_offset(volume, cluster, &width);
    *raw = 0;
    for (uint32_t i = 0; i < width; i++) {
        unsigned char* byte = fat_byte(volume, copy, offset + i, 0);
        if (byte == 0)
            return 0;
        *raw |= static_cast<uint32_t>(*byte) << (8 * i);
    }
    return 1;
}

int get_fat(ImageVolume* volume, uint32_t cluster, uint32_t* value)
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

int set_fat(ImageVolume* volume, uint32_t cluster, uint32_t value)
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
            unsigned char* byte = fat_byte(volume, copy, offset + i, 1);
            if (byte == 0)
                return 0;
            *byte = static_cast<unsigned char>(raw >> (8 * i));
        }
    }
    return 1;
}

int next_cluster(ImageVolume* volume, uint32_t cluster, uint32_t* next)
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

// Reads a decimal byte offset with an optional K, M or G after it. Gives 1,
// or 0 for anything else or an offset that does not fit in 62 bits.
static int parse_offset(const char* text, uint64_t* offset)
{
    uint64_t value = 0;
    if (*text == '\0')
        return 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value >> 40)
            return 0;
    }
    if (*text == 'K' || *text == 'k')
        value <<= 10, text++;
    else if (*text == 'M' || *text == 'm')
        value <<= 20, text++;
    else if (*text == 'G' || *text == 'g')
        value <<= 30, text++;
    *offset = value;
    return *text == '\0';
}

// Opens the image file. A mount for writing asks for a file it can write.
static int open_image(ImageVolume* volume, const char* image_name, int for_writing, uint64_t* offset,
                      int* has_offset)
{
    char path[4096];
    const char* at = strstr(image_name, "@@");
    size_t length = at != 0 ? static_cast<size_t>(at - image_name) : strlen(image_name);
    if (length == 0 || length >= sizeof path)
        return IMAGE_MISSING;
    memcpy(path, image_name, length);
    path[length] = '\0';
    *has_offset = at != 0;
    *offset = 0;
    if (at != 0 && !parse_offset(at + 2, offset))
        return IMAGE_BAD;

    volume->fd = open(path, (for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    if (volume->fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return IMAGE_MISSING;
        if (for_writing && (errno == EACCES || errno == EROFS || errno == EPERM ||
                            errno == ETXTBSY))
            return IMAGE_READ_ONLY;
        return IMAGE_IO;
    }
    struct stat status;
    if (fstat(volume->fd, &status) != 0)
        return IMAGE_IO;
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode))
        return IMAGE_BAD;
    return IMAGE_OK;
}

// Refuses an image that another process has locked, then locks all of it.
// QEMU marks each image it has open with shared OFD locks on single bytes
// (from byte 100 for the uses it makes, from 200 for the uses it forbids
// others); any lock at all conflicts with a write lock over the whole file.
// Where the file system has no OFD locks nobody can hold one, so the mount
// goes on unlocked.
static int lock_image(int fd)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return errno == EINVAL || errno == ENOLCK ? IMAGE_OK : IMAGE_IO;
    if (lock.l_type != F_UNLCK)
        return IMAGE_IN_USE;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return IMAGE_IN_USE;
        return errno == EINVAL || errno == ENOLCK ? IMAGE_OK : IMAGE_IO;
    }
    return IMAGE_OK;
}

static int power_of_two(uint32_t value)
{
    return value != 0 && (value & (value - 1)) == 0;
}

// Checks the boot sector of a volume of at most room bytes and fills in the
// volume's layout. Gives 1 for a FAT volume that is consistent with itself
// and fits in room, else 0. The FAT type follows from the cluster count
// alone, as FAT requires: below 4085 FAT12, below 65525 FAT16, else FAT32.
static int read_boot_sector(ImageVolume* volume, const unsigned char* boot, uint64_t room)
{
    if (boot[0] != 0xEB && boot[0] != 0xE9)
        return 0;
    uint32_t sector_size = get16(boot + 11);
    uint32_t cluster_sectors = boot[13];
    uint32_t reserved = get16(boot + 14);
    uint32_t fat_count = boot[16];
    uint32_t root_entries = get16(boot + 17);
    uint32_t total = get16(boot + 19) != 0 ? get16(boot + 19) : get32(boot + 32);
    uint32_t media = boot[21];
    uint32_t fat_sectors = get16(boot + 22) != 0 ? get16(boot + 22) : get32(boot + 36);
    int fat32_layout = get16(boot + 22) == 0;

    if (sector_size < 512 || sector_size > IMAGE_MAX_SECTOR || !power_of_two(sector_size))
        return 0;
    if (!power_of_two(cluster_sectors) || reserved == 0 || fat_count == 0 || fat_sectors == 0)
        return 0;
    if (media != 0xF0 && media < 0xF8)
        return 0;
    if (fat32_layout != (root_entries == 0))
        return 0;
    if (static_cast<uint64_t>(total) * sector_size > room)
        return 0;
    uint32_t root_sectors = (root_entries * 32 + sector_size - 1) / sector_size;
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
        volume->root_cluster = get32(boot + 44);
        if (!is_cluster(volume, volume->root_cluster))
            return 0;
        uint32_t info = get16(boot + 48);
        if (info >= 1 && info < reserved)
            volume->info_sector = info;
    }
    return volume->cluster_size <= 65536;
}

static int is_fat_partition(unsigned type)
{
    static const unsigned char types[] = {0x01, 0x04, 0x06, 0x0B, 0x0C, 0x0E,
                                          0x11, 0x14, 0x16, 0x1B, 0x1C, 0x1E};
    for (unsigned char t : types) {
        if (t == type)
            return 1;
    }
    return 0;
}

// Finds the volume in an image of image_size bytes: at the given offset, at
// the start for a bare volume, or in the first FAT partition of an MBR.
static int find_volume(ImageVolume* volume, uint64_t image_size, uint64_t offset, int has_offset)
{
    unsigned char first[512];
    if (offset >= image_size || image_size - offset < sizeof first)
        return IMAGE_BAD;
    volume->size = image_size - offset;
    if (!read_image(volume, offset, first, sizeof first))
        return IMAGE_IO;
    if (read_boot_sector(volume, first, image_size - offset)) {
        volume->start = offset;
        return IMAGE_OK;
    }
    if (has_offset || first[510] != 0x55 || first[511] != 0xAA)
        return IMAGE_BAD;

    // A partition table: four entries of 16 bytes from byte 446, each with a
    // boot flag (0x00 or 0x80), a type and its first sector and sector count
    // in 512-byte sectors.
    uint64_t disk_sectors = image_size / 512;
    for (int i = 0; i < 4; i++) {
        const unsigned char* entry = first + 446 + 16 * i;
        if (entry[0] != 0x00 && entry[0] != 0x80)
            return IMAGE_BAD;
    }
    for (int i = 0; i < 4; i++) {
        const unsigned char* entry = first + 446 + 16 * i;
        if (!is_fat_partition(entry[4]))
            continue;
        uint64_t start = get32(entry + 8);
        uint64_t count = get32(entry + 12);
        if (start == 0 || count == 0 || start > disk_sectors || count > disk_sectors - start)
            return IMAGE_BAD;
        unsigned char boot[512];
        if (!read_image(volume, start * 512, boot, sizeof boot))
            return IMAGE_IO;
        if (!read_boot_sector(volume, boot, count * 512))
            return IMAGE_BAD;
        volume->start = start * 512;
        return IMAGE_OK;
    }
    return IMAGE_BAD;
}

int mount_image(ImageVolume* volume, const char* image_name, int for_writing)
{
    memset(volume, 0, sizeof *volume);
    volume->fd = -1;
    uint64_t offset;
    int has_offset;
    int result = open_image(volume, image_name, for_writing, &offset, &has_offset);
    if (result == IMAGE_OK && for_writing)
        result = lock_image(volume->fd);
    off_t end = -1;
    if (result == IMAGE_OK) {
        end = lseek(volume->fd, 0, SEEK_END);
        if (end < 0)
            result = IMAGE_IO;
    }
    if (result == IMAGE_OK)
        result = find_volume(volume, static_cast<uint64_t>(end), offset, has_offset);
    if (result != IMAGE_OK) {
        unmount_image(volume);
        return result;
    }
    volume->writable = for_writing;
    return IMAGE_OK;
}

void unmount_image(ImageVolume* volume)
{
    if (volume->fd >= 0)
        close(volume->fd);
    volume->fd = -1;
    volume->writable = 0;
}
