// The program's fixed numbers. Nothing changes them at run time.
#pragma once

#include "platform/platform.h"

const int MAX_DRIVES = 26;          // drive entries, A: to Z:
static_assert(MAX_DRIVES == DRIVE_COUNT);

const int SLOT_COUNT = 101;         // slots in the line store
const int SLOT_SIZE = 201;          // bytes per slot
const int MAX_LINES = 100;          // most slots a loaded file may fill
const int LINE_READ_LIMIT = 200;    // per read, terminator included: 199 characters
const int WORK_BUFFER_SIZE = 202;   // the path, the line copy and each scratch buffer

const int FILES_TARGET = 15;        // least FILES value accepted, and the value written

// The one slot past MAX_LINES takes the read that shows a file too long.
static_assert(SLOT_COUNT == MAX_LINES + 1);
// A read, its terminator included, fits a slot, and its count a byte.
static_assert(LINE_READ_LIMIT <= SLOT_SIZE);
static_assert(LINE_READ_LIMIT - 1 <= 255);
// The line copy and the scratch buffers take a whole slot with its zero.
static_assert(WORK_BUFFER_SIZE >= SLOT_SIZE);
// The path "X:\CONFIG.SYS" and its zero fit the path buffer.
static_assert(WORK_BUFFER_SIZE >= 14);
// The FILES line written, "FILES=15" and a line end, fits a slot; the value
// has two digits.
static_assert(FILES_TARGET >= 10 && FILES_TARGET <= 99 && 9 + 1 <= SLOT_SIZE);
