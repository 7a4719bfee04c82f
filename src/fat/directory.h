// The root directory: its entries in order, and what an entry says.
#pragma once

#include <stdint.h>

#include "fat/fat.h"

// The 32 bytes of the directory entry at a volume byte offset, through the
// cache; 0 on a read error.
const unsigned char* entry_at(FatVolume* volume, uint64_t offset);

// The first cluster an entry names.
uint32_t entry_cluster(const FatVolume* volume, const unsigned char* entry);

// Whether an entry carries the stored 8.3 name, in any letter case.
int same_name(const unsigned char* entry, const char stored[11]);
