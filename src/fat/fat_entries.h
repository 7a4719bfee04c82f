// Clusters and the File Allocation Table: entries read from the first FAT,
// written to every FAT, and chains followed and measured.
#pragma once

#include <stdint.h>

#include "fat/fat.h"

// The first sector of a cluster, which the caller has checked is in range.
uint32_t cluster_sector(const FatVolume* volume, uint32_t cluster);

// Whether a number is a cluster of the data area.
int is_cluster(const FatVolume* volume, uint32_t cluster);

// Clusters a file of this many bytes takes.
uint32_t clusters_for(const FatVolume* volume, uint32_t size);

// The value that ends a chain.
uint32_t end_of_chain(const FatVolume* volume);

// Reads the FAT entry of a cluster from the first FAT. Gives 1 or 0.
int get_fat(FatVolume* volume, uint32_t cluster, uint32_t* value);

// Sets the FAT entry of a cluster in every FAT, within a step of the write
// path; FAT32's top four bits are kept. Gives 1 or 0.
int set_fat(FatVolume* volume, uint32_t cluster, uint32_t value);

// Follows a chain one step: gives 1 with next set to the following cluster,
// 0 at the end of the chain, -1 on a read error or an entry that is neither
// a cluster nor an end (free, reserved or bad).
int next_cluster(FatVolume* volume, uint32_t cluster, uint32_t* next);

// Counts the clusters of the chain from first (0: none). Gives the count, or
// -1 on a read error, a broken chain or a loop.
int64_t chain_length(FatVolume* volume, uint32_t first);
