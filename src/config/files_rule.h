// The FILES rule: what must change in a configuration file so that every
// kernel that reads it allows at least FILES_TARGET files on every boot
// choice it offers, and never fewer than before.
#pragma once

#include "config/kernels.h"
#include "config/line_store.h"

// How a line is changed.
enum LineChange {
    KEEP_LINE,
    NEW_LINE,       // the whole line becomes "FILES=n"
    NEW_VALUE       // only the value's text becomes n: keyword, marks and
                    // everything after the value stay
};

// The change to one file, worked out from the store: a change per line (in
// the slot the line begins in), and at most one "FILES=n" line added.
struct FilesPlan {
    unsigned char change[SLOT_COUNT];  // a LineChange
    unsigned char reader[SLOT_COUNT];  // NEW_VALUE: the reader whose value it is
    int value;                         // the value every changed and added line gets
    int insert_at;                     // the slot the added line goes before:
                                       // line_count for the end of a file
                                       // with no FILES line, no block and no
                                       // jump; -1 for none
};

// What plan_files_change found.
enum PlanResult {
    NOTHING_TO_CHANGE,  // every reader already allows enough files
    CHANGE_PLANNED,
    NO_SAFE_CHANGE      // no change of lines keeps every reader's count
};

// Works out plan for the file in store (line_count slots) as the readers in
// the bit set readers (1 << Reader) read it. Gives a PlanResult.
int plan_files_change(const LineStore* store, int line_count, unsigned readers, FilesPlan* plan);

// Puts the plan's changed lines into the store's slots, ready for
// save_config.
void apply_files_plan(LineStore* store, int line_count, const FilesPlan* plan);
