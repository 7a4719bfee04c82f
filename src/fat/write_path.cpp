// Reading a volume's bytes, the sector cache, and the one way writes reach
// the block source (the order is set out in write_path.h).
#include <string.h>

#include "fat/write_path.h"

// Whether count bytes at offset lie inside the volume.
static int inside(const FatVolume* volume, uint64_t offset, uint32_t count)
{
    return offset <= volume->size && count <= volume->size - offset;
}

int read_volume(FatVolume* volume, uint64_t offset, void* buffer, uint32_t count)
{
    if (!inside(volume, offset, count))
        return 0;
    const BlockSource* source = volume->source;
    if (!source->read(source->context, volume->start + offset, buffer, count))
        return 0;
    volume->bytes_read += count;
    return 1;
}

// Brings the cache's copy of bytes just written up to date, so that no
// sector the cache holds differs from the medium unless it is one the open
// step changed.
static void update_cached_copy(FatVolume* volume, uint64_t offset, const unsigned char* bytes, uint32_t count)
{
    for (FatCacheSlot& slot : volume->cache) {
        if (!slot.used)
            continue;
        uint64_t first = static_cast<uint64_t>(slot.sector) * volume->sector_size;
        uint64_t from = offset > first ? offset : first;
        uint64_t to = offset + count < first + volume->sector_size ? offset + count : first + volume->sector_size;
        if (from < to)
            memcpy(slot.data + (from - first), bytes + (from - offset), static_cast<size_t>(to - from));
    }
}

// The only place a byte is written.
int write_volume(FatVolume* volume, uint64_t offset, const void* buffer, uint32_t count)
{
    if (!volume->writable || volume->step == NO_STEP || !inside(volume, offset, count))
        return 0;
    const BlockSource* source = volume->source;
    if (!source->write(source->context, volume->start + offset, buffer, count))
        return 0;
    volume->bytes_written += count;
    update_cached_copy(volume, offset, static_cast<const unsigned char*>(buffer), count);
    return 1;
}

static int write_slot(FatVolume* volume, FatCacheSlot* slot)
{
    uint64_t offset = static_cast<uint64_t>(slot->sector) * volume->sector_size;
    if (!write_volume(volume, offset, slot->data, volume->sector_size))
        return 0;
    slot->dirty = 0;
    return 1;
}

// The slot holding sector, read in when needed; a changed sector pushed out
// to make room can only be one of the open step's.
static FatCacheSlot* slot_of(FatVolume* volume, uint32_t sector)
{
    if (sector >= volume->total_sectors)
        return 0;
    FatCacheSlot* oldest = &volume->cache[0];
    FatCacheSlot* slot = 0;
    for (FatCacheSlot& s : volume->cache) {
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
    return slot;
}

const unsigned char* cached_sector(FatVolume* volume, uint32_t sector)
{
    FatCacheSlot* slot = slot_of(volume, sector);
    return slot == 0 ? 0 : slot->data;
}

unsigned char* sector_to_change(FatVolume* volume, uint32_t sector)
{
    if (!volume->writable || volume->step == NO_STEP)
        return 0;
    FatCacheSlot* slot = slot_of(volume, sector);
    if (slot == 0)
        return 0;
    slot->dirty = 1;
    return slot->data;
}

int begin_step(FatVolume* volume, int step)
{
    if (!volume->writable || volume->step != NO_STEP)
        return 0;
    for (const FatCacheSlot& slot : volume->cache) {
        if (slot.dirty)
            return 0;
    }
    if (step <= volume->last_step)
        return 0;
    volume->step = step;
    volume->last_step = step;
    return 1;
}

int end_step(FatVolume* volume, int completed)
{
    if (volume->step == NO_STEP)
        return 0;
    int ok = completed;
    for (FatCacheSlot& slot : volume->cache) {
        if (ok && slot.used && slot.dirty && !write_slot(volume, &slot))
            ok = 0;
    }
    const BlockSource* source = volume->source;
    if (ok && !source->flush(source->context))
        ok = 0;
    // What a failed step left unwritten must not reach the medium later:
    // the cached copies are dropped and read again when next needed.
    for (FatCacheSlot& slot : volume->cache) {
        if (slot.dirty)
            slot.used = slot.dirty = 0;
    }
    volume->step = NO_STEP;
    return ok;
}
