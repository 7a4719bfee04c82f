// Where a FAT volume's bytes live: an image file, a block device, or anything
// else that can read, write and flush bytes at an offset. The engine knows
// its volumes only through one of these.
#pragma once

#include <stdint.h>

struct BlockSource {
    void* context;     // the source's own state, passed back to each call
    uint64_t size;     // bytes the source holds

    // Each moves all count bytes at a byte offset of the source and gives 1,
    // or gives 0 having moved some, none or all of them.
    int (*read)(void* context, uint64_t offset, void* buffer, uint32_t count);
    int (*write)(void* context, uint64_t offset, const void* buffer, uint32_t count);

    // Gives 1 once every write before it is on the medium, so that it
    // outlasts a power cut; else 0.
    int (*flush)(void* context);
};
