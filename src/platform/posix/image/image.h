// FAT12, FAT16 and FAT32 volumes inside disk images: a file in the root
// directory read, and replaced by a new version in one step that is never
// half done. Fixed buffers only; every result is a plain integer.
#pragma once

#include <stdint.h>
#include <sys/types.h>

// Results of the image calls.
enum ImageResult {
    IMAGE_OK = 0,
    IMAGE_MISSING,         // no image at that path
    IMAGE_BAD,             // not a FAT volume, or one that contradicts itself
    IMAGE_IO,              // the host failed a read, write or flush
    IMAGE_READ_ONLY,       // the image cannot be opened for writing
    IMAGE_IN_USE,          // another process (an emulator) holds a lock on it
    IMAGE_NO_FILE,         // no such file in the root directory
    IMAGE_FILE_READ_ONLY,  // the file has the read-only attribute
    IMAGE_FULL,            // not enough free clusters for the new text
    IMAGE_ROOT_FULL,       // no free entry in the root directory for a new file
    IMAGE_TOO_BIG          // the new text is longer than IMAGE_MAX_TEXT
};

// Directory entry attributes.
enum {
    IMAGE_ATTR_READ_ONLY = 0x01,
    IMAGE_ATTR_HIDDEN = 0x02,
    IMAGE_ATTR_SYSTEM = 0x04,
    IMAGE_ATTR_VOLUME = 0x08,
    IMAGE_ATTR_DIRECTORY = 0x10,
    IMAGE_ATTR_ARCHIVE = 0x20,
    IMAGE_ATTR_LONG_NAME = 0x0F
};

// The largest sector FAT allows, the sectors the cache keeps, the longest
// text a new version may have and so the most clusters it can take (a
// cluster is at least one 512-byte sector).
const int IMAGE_MAX_SECTOR = 4096;
const int IMAGE_CACHE_SECTORS = 8;
const int IMAGE_MAX_TEXT = 32768;
const int IMAGE_MAX_CLUSTERS = IMAGE_MAX_TEXT / 512;

struct ImageCacheSlot {
    int used;
    int dirty;
    uint32_t sector;     // sector number within the volume
    uint32_t last_use;
    unsigned char data[IMAGE_MAX_SECTOR];
};

struct ImageVolume {
    int fd;
    int writable;
    uint64_t start;            // byte offset of the volume in the image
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
    ImageCacheSlot cache[IMAGE_CACHE_SECTORS];
    uint32_t clock;
    uint64_t bytes_read;       // bytes of the image read and written since
    uint64_t bytes_written;    // the mount, for tests and benchmarks
};

// A file of the root directory, or the free entry where a new one would go.
struct ImageFile {
    int exists;
    char name[11];             // the 8.3 name as stored, padded with spaces
    uint64_t entry;            // volume byte offset of the directory entry; 0: none
    uint32_t first_cluster;
    uint32_t size;
    unsigned char attributes;
    uint32_t position;         // reading: bytes read so far
    uint32_t cluster;          // reading: the cluster holding position
};

// A new version of a file, held whole until it is written.
struct ImageWriter {
    ImageVolume* volume;
    ImageFile file;
    uint32_t length;
    int too_big;
    unsigned char text[IMAGE_MAX_TEXT];
};

// The system calls the engine makes, so that tests can make them fail.
struct ImageCalls {
    ssize_t (*pread)(int fd, void* buffer, size_t count, off_t offset);
    ssize_t (*pwrite)(int fd, const void* buffer, size_t count, off_t offset);
    int (*fsync)(int fd);
};
extern ImageCalls image_calls;

// Opens the FAT volume that image_name names: a path, or PATH@@OFFSET for a
// volume at that byte offset (an optional K, M or G multiplies it by 1024,
// 1024^2, 1024^3). Without an offset the image is a bare volume, or a disk with an
// MBR whose first primary partition of a FAT type is the volume. With
// for_writing the image is opened for writing and locked against other
// processes until unmount_image; an image that another process has locked,
// as QEMU does with the images it runs, gives IMAGE_IN_USE. Gives IMAGE_OK,
// IMAGE_MISSING, IMAGE_BAD, IMAGE_IO, IMAGE_READ_ONLY or IMAGE_IN_USE; on
// anything but IMAGE_OK nothing is left open.
int mount_image(ImageVolume* volume, const char* image_name, int for_writing);

// Closes the image, which also drops its lock.
void unmount_image(ImageVolume* volume);

// Looks for an 8.3 name such as "CONFIG.SYS", in any letter case, among the
// files of the root directory; deleted entries, long-name entries, the
// volume label and directories are passed over. Gives IMAGE_OK with file
// ready for read_file, IMAGE_NO_FILE with file holding the name and the free
// entry a new file would take (entry 0 when the root has none), IMAGE_BAD or
// IMAGE_IO.
int find_root_file(ImageVolume* volume, const char* name, ImageFile* file);

// Reads the next bytes of a file found by find_root_file into buffer. Gives
// the count read, 0 at the end, or -1 on a read error or a cluster chain that
// does not hold the file's size.
int read_file(ImageVolume* volume, ImageFile* file, unsigned char* buffer, int size);

// Starts a new version of file, as find_root_file left it: the file's next
// text when it exists, a new file when it does not. Gives IMAGE_OK,
// IMAGE_READ_ONLY (mounted for reading), IMAGE_FILE_READ_ONLY or
// IMAGE_ROOT_FULL. Nothing is written until finish_new.
int start_new_version(ImageVolume* volume, const ImageFile* file, ImageWriter* writer);

// Adds bytes to the new version. Gives 1, or 0 once the text would be longer
// than IMAGE_MAX_TEXT.
int write_new(ImageWriter* writer, const unsigned char* data, int size);

// With complete, puts the new version in place: the text goes into free
// clusters the old file does not use, then the new chain into every FAT, then
// the file's directory entry is switched in one write, then the old chain is
// freed; each step reaches the disk before the next starts, so the file is
// whole, old or new, whatever moment the process is stopped at. Without
// complete, nothing is written. Gives IMAGE_OK, IMAGE_BAD, IMAGE_IO,
// IMAGE_FULL or IMAGE_TOO_BIG; every refusal comes before the first write,
// and IMAGE_IO only before the directory entry is written. A failure after
// it leaves the new text in place and gives IMAGE_OK: what is left undone
// (the old chain freed, FSInfo) costs only clusters that no file holds.
int finish_new(ImageWriter* writer, int complete);
