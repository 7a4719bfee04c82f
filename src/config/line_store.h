// The line store: CONFIG.SYS held as slots of at most 199 characters each.
#pragma once

#include "config/limits.h"
#include "platform/platform.h"

// One block of slots taken in a single allocation. A slot holds one line with
// its LF, or one piece of a line too long for a slot; the LF stands in the
// slot of the last piece. Beside the slots, filled by load_config: the bytes
// each slot holds (a line may carry zero bytes, so a slot's text cannot be
// measured), and 1 where a slot carries on the line of the slot before it.
struct LineStore {
    char slot[SLOT_COUNT][SLOT_SIZE];
    unsigned char length[SLOT_COUNT];
    unsigned char continues[SLOT_COUNT];
};

// A zero-filled store, or 0 when memory is short.
LineStore* create_line_store();
void release_line_store(LineStore* store);

// Fills the store from file, slot 0 upward. Gives the number of slots filled,
// 0 to MAX_LINES, or -1 as soon as the text needs one slot more.
int load_config(TextFile file, LineStore* store);

// Writes every filled slot in order, and the line "FILES=value" before the
// slot insert_at (line_count: after the last line; -1: nowhere).
void save_config(TextFile file, const LineStore* store, int line_count, int insert_at, int value);

// A number that changes with any change to the text of the first
// line_count slots, to tell whether a file read again is the same.
uint32_t store_fingerprint(const LineStore* store, int line_count);

// Writes the whole content of a new CONFIG.SYS.
void create_config(TextFile file);
