// The partition table of a master boot record.
#pragma once

#include <stdint.h>

// Finds, in the first sector of a disk of disk_size bytes, the first primary
// partition of a FAT type. Gives 1 with its byte offset and size, 0 when the
// sector is no partition table or lists no FAT partition, -1 when a FAT
// partition lies outside the disk.
int find_fat_partition(const unsigned char first[512], uint64_t disk_size, uint64_t* start, uint64_t* size);
