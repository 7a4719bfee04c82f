// The bytes of a mounted volume: read straight from the block source or
// through a small sector cache, and written only along the write path.
//
// The write path is the order that keeps a change whole. A change reaches
// the medium in these steps, each flushed before the next begins:
//
//   1. STEP_NEW_TEXT         the new text, into clusters no file uses;
//   2. STEP_NEW_CHAIN        its chain, into every FAT; no entry points at it;
//   3. STEP_DIRECTORY_ENTRY  the file's entry, in one write of its 32 bytes:
//                            from here the file reads as the new text;
//   4. STEP_OLD_CHAIN        the old chain, now unreachable, freed;
//   5. STEP_FS_INFO          FAT32's free count and next-free hint.
//
// A cut before step 3's write leaves the old file and, at worst, clusters
// that no file holds; a cut after it, the new file and the same. Nothing is
// written outside a step, steps only go forward, and a sector the cache
// holds changed is written within the step that changed it and no other:
// the cache may write it early to make room, but end_step writes the rest
// or forgets it, and begin_step refuses while any is left.
#pragma once

#include <stdint.h>

#include "fat/fat.h"

enum ChangeStep {
    NO_STEP = 0,
    STEP_NEW_TEXT,
    STEP_NEW_CHAIN,
    STEP_DIRECTORY_ENTRY,
    STEP_OLD_CHAIN,
    STEP_FS_INFO
};

// Reads count bytes at a byte offset of the volume, all or nothing; an
// offset outside the volume fails without touching the source. Gives 1 or 0.
int read_volume(FatVolume* volume, uint64_t offset, void* buffer, uint32_t count);

// A sector of the volume through the cache, to read; 0 on a read error or a
// sector outside the volume.
const unsigned char* cached_sector(FatVolume* volume, uint32_t sector);

// The same sector to change, within a step; 0 outside one, on a volume
// mounted for reading, or on a read error.
unsigned char* sector_to_change(FatVolume* volume, uint32_t sector);

// Starts step, which must come after every step begun before on this mount.
// Gives 1, or 0 when the volume is read-only, a step is open, or step does
// not come later.
int begin_step(FatVolume* volume, int step);

// Writes count bytes at a byte offset of the volume, within a step, at once:
// the clusters of new text, and the directory entry, which must reach the
// medium in a write of its own. A sector the cache holds takes the bytes
// too. Gives 1 or 0.
int write_volume(FatVolume* volume, uint64_t offset, const void* buffer, uint32_t count);

// Ends the open step. With completed, writes the sectors it changed, then
// flushes the source, and gives 1 when all of it is on the medium, else 0.
// Without completed (a write or read of the step failed), writes nothing
// more and gives 0. Either way the step is closed, and the sectors it
// changed that were not written are forgotten, so that no later step
// writes them.
int end_step(FatVolume* volume, int completed);
