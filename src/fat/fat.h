// FAT12, FAT16 and FAT32 volumes on a block source: a file of the root
// directory found and read, and replaced by a new version in a change that
// is never half done. No system call, no heap: fixed buffers, and every
// result a plain integer.
#pragma once

#include <stdint.h>

#include "fat/block_source.h"

// Results of the engine's calls.
enum FatResult {
    FAT_OK = 0,
    FAT_BAD,             // no FAT volume, or one that contradicts itself
    FAT_IO,              // the block source failed a read, write or flush
    FAT_READ_ONLY,       // the volume was mounted for reading only
    FAT_NO_FILE,         // no such file in the root directory
    FAT_FILE_READ_ONLY,  // the file has the read-only attribute
    FAT_FULL,            // not enough free clusters for the new text
    FAT_ROOT_FULL,       // no free entry in the root directory for a new file
    FAT_TOO_BIG          // the new text is longer than FAT_MAX_TEXT
};

// The largest sector FAT allows, the sectors the cache keeps, the longest
// text a new version may have and so the most clusters it can take (a
// cluster is at least one 512-byte sector).
const int FAT_MAX_SECTOR = 4096;
const int FAT_CACHE_SECTORS = 8;
const int FAT_MAX_TEXT = 32768;
const int FAT_MAX_CLUSTERS = FAT_MAX_TEXT / 512;

struct FatCacheSlot {
    int used;
    int dirty;
    uint32_t sector;     // sector number within the volume
    uint32_t last_use;
    unsigned char data[FAT_MAX_SECTOR];
};

struct FatVolume {
    const BlockSource* source;
    int writable;
    uint64_t start;            // byte offset of the volume in the source
    uint64_t size;             // bytes of the volume: its total sectors
    uint32_t sector_size;
    uint32_t cluster_sectors;
    uint32_t cluster_size;
    uint32_t total_sectors;
    uint32_t fat_start;        // first sector of the first FAT
    uint32_t fat_sectors;      // sectors of one FAT
    uint32_t fat_count;
    uint32_t root_start;       // FAT12/16: first sector of the fixed root
    uint32_t root_entries;     // FAT12/16: entries of the fixed root
    uint32_t root_cluster;     // FAT32: first cluster of the root
    uint32_t data_start;       // first sector of cluster 2
    uint32_t cluster_count;    // clusters 2 .. cluster_count + 1 exist
    int fat_bits;              // 12, 16 or 32
    uint32_t info_sector;      // FAT32: the FSInfo sector, 0 when unusable
    int step;                  // the step of a change under way (write_path.h)
    int last_step;             // the latest step begun on this mount
    FatCacheSlot cache[FAT_CACHE_SECTORS];
    uint32_t clock;
    uint64_t bytes_read;       // bytes of the source read and written since
    uint64_t bytes_written;    // the mount, for tests and benchmarks
};

// A file of the root directory, or the free entry where a new one would go.
struct FatFile {
    int exists;
    char name[11];             // the 8.3 name as stored, padded with spaces
    uint64_t entry;            // volume byte offset of the directory entry; 0: none
    uint32_t first_cluster;
    uint32_t size;
    unsigned char attributes;
    uint32_t position;         // reading: bytes read so far
    uint32_t cluster;          // reading: the cluster holding position
};

// The date and time a change stamps on the file, as DIR_WrtDate and
// DIR_WrtTime hold them.
struct FatStamp {
    uint16_t date;
    uint16_t time;
};

// A new version of a file, held whole until it is written.
struct FatWriter {
    FatVolume* volume;
    FatFile file;
    FatStamp stamp;
    uint32_t length;
    int too_big;
    unsigned char text[FAT_MAX_TEXT];
};

// Finds the FAT volume on source and reads its layout: at the byte offset
// *offset when offset is given; else a bare volume at the start, or the
// first primary partition of a FAT type in an MBR there. A volume mounted
// with writable may be changed; the caller keeps source for as long as the
// volume is in use. Gives FAT_OK, FAT_BAD or FAT_IO.
int mount_volume(FatVolume* volume, const BlockSource* source, const uint64_t* offset, int writable);

// Looks for an 8.3 name such as "CONFIG.SYS", in any letter case, among the
// files of the root directory; deleted entries, long-name entries, the
// volume label and directories are passed over. Gives FAT_OK with file
// ready for read_file; FAT_NO_FILE with file holding the name and the free
// entry a new file would take (entry 0 when the root has none); FAT_BAD for
// a root or a file whose chain is broken, loops or is too short for its
// size; or FAT_IO. Only FAT_NO_FILE means the file is not there.
int find_root_file(FatVolume* volume, const char* name, FatFile* file);

// Reads the next bytes of a file found by find_root_file into buffer. Gives
// the count read, 0 at the end, or -1 on a read error or a cluster chain that
// does not hold the file's size.
int read_file(FatVolume* volume, FatFile* file, unsigned char* buffer, int size);

// Starts a new version of file, as find_root_file left it: the file's next
// text when it exists, a new file when it does not, stamped with stamp
// (and a new file created at it). Gives FAT_OK,
// FAT_READ_ONLY (mounted for reading), FAT_FILE_READ_ONLY or FAT_ROOT_FULL.
// Nothing is written until finish_new.
int start_new_version(FatVolume* volume, const FatFile* file, FatStamp stamp, FatWriter* writer);

// Adds bytes to the new version. Gives 1, or 0 once the text would be longer
// than FAT_MAX_TEXT.
int write_new(FatWriter* writer, const unsigned char* data, int size);

// With complete, puts the new version in place in the steps of write_path.h,
// each on the medium before the next starts, so that the file is whole, old
// or new, whatever moment the process or the power is cut at. Without
// complete, nothing is written. Gives FAT_OK, FAT_BAD, FAT_IO, FAT_FULL or
// FAT_TOO_BIG; every refusal comes before the first write, and FAT_IO only
// before the directory entry is written. A failure after it leaves the new
// text in place and gives FAT_OK: what is left undone (the old chain freed,
// FSInfo) costs only clusters that no file holds.
int finish_new(FatWriter* writer, int complete);
