// The program's fixed numbers. Nothing changes them at run time.
#pragma once

const int MAX_DRIVES = 26;          // drive entries, A: to Z:

const int SLOT_COUNT = 101;         // slots in the line store
const int SLOT_SIZE = 201;          // bytes per slot
const int MAX_LINES = 100;          // most slots a loaded file may fill
const int LINE_READ_LIMIT = 200;    // per read, terminator included: 199 characters
const int WORK_BUFFER_SIZE = 202;   // the path, the line copy and each scratch buffer

const int FILES_TARGET = 15;        // least FILES value accepted, and the value written
