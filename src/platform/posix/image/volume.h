// What the parts of the image engine share: the image's bytes, the sector
// cache and the FAT entries.
#pragma once

#include <stdint.h>

#include "platform/posix/image/image.h"

// Little-endian fields of the on-disk structures.
uint32_t get16(const unsigned char* at);
uint32_t get32(const unsigned char* at);
void put16(unsigned char* at, uint32_t value);
void put32(unsigned char* at, uint32_t value);

// Reads or writes count bytes at a byte offset of the volume, all or
// nothing; an offset outside the volume fails without a system call.
// Give 1 or 0.
int read_volume(ImageVolume* volume, uint64_t offset, void* buffer, uint32_t count);
int write_volume(ImageVolume* volume, uint64_t offset, const void* buffer, uint32_t count);

// Flushes the image to the disk. Gives 1 or 0.
int sync_volume(ImageVolume* volume);

// A sector of the volume through the cache, or 0 on an error or a sector
// outside the volume. Marking it dirty makes flush_sectors write it.
unsigned char* cached_sector(ImageVolume* volume, uint32_t sector, int dirty);

// Writes every dirty sector of the cache. Gives 1 or 0.
int flush_sectors(ImageVolume* volume);

// The first sector of a cluster, which the caller has checked is in range.
uint32_t cluster_sector(const ImageVolume* volume, uint32_t cluster);

// Whether a number is a cluster of the data area.
int is_cluster(const ImageVolume* volume, uint32_t cluster);

// Reads the FAT entry of a cluster from the first FAT. Gives 1 or 0.
int get_fat(ImageVolume* volume, uint32_t cluster, uint32_t* value);

// Sets the FAT entry of a cluster in every FAT, through the cache; FAT32's
// top four bits are kept. Gives 1 or 0.
int set_fat(ImageVolume* volume, uint32_t cluster, uint32_t value);

// The value that ends a chain.
uint32_t end_of_chain(const ImageVolume* volume);

// Follows a chain one step: gives 1 with next set to the following cluster,
// 0 at the end of the chain, -1 on a read error or an entry that is neither
// a cluster nor an end (free, reserved or bad).
int next_cluster(ImageVolume* volume, uint32_t cluster, uint32_t* next);
