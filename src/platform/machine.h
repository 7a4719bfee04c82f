// What each platform writes: DOS's and the BIOS's services at the level of
// bytes and handles. Everything above the bytes (formatting, text mode on
// reading and writing, the one open text file, the key word rules) is in
// text/ and written once, on top of these.
//
// A platform also provides, as platform.h states them, get_current_drive,
// set_current_drive, key_waiting, find_leftover, restore_leftover,
// allocate_zeroed and release_memory.
#pragma once

#include "platform/platform.h"

// A DOS file handle, or whatever the platform uses in its place.
typedef int Handle;
const Handle NO_HANDLE = -1;
const Handle OUTPUT_HANDLE = 1; // standard output: the key echoes
const Handle ERROR_HANDLE = 2;  // standard error: every text

// 1 where the console wants each LF as CR LF (DOS), 0 where LF alone starts
// a new line (a terminal). Files always take CR LF.
extern const int CONSOLE_TAKES_CR_LF;

// Prepares the standard handles, the drives and the keyboard. Gives 1 when
// the program can run; otherwise 0, and machine_trouble says why.
int start_machine();

// The error text for the failure that start_machine or read_key_word gave.
const char* machine_trouble();

// 1 when handle is a character device such as the console; 0 for a file
// or a handle that is not open.
int is_device(Handle handle);

// Waits for a key and removes it (INT 16h function 00h). Gives the key word
// as the keyboard gives it, 0 included, or KEYBOARD_GONE when no key can
// ever come.
const int KEYBOARD_GONE = -1;
int read_key_word();

// Writes count bytes to a standard handle or to a replacement's new file.
// Gives 1 when all of them were written, else 0; a replacement that was
// refused bytes must be finished as incomplete.
int write_bytes(Handle handle, const char* bytes, int count);

// Opens the file "X:\NAME" for reading. Gives FILE_OPENED with its handle,
// FILE_MISSING when no file by that name is there, or FILE_UNREADABLE when
// one may be there but cannot be read, which the caller must not mistake
// for a missing file.
const int FILE_OPENED = 1;
const int FILE_MISSING = 0;
const int FILE_UNREADABLE = -1;
int open_existing(const char* path, Handle* handle);

// Reads up to size bytes of a file open_existing opened. Gives the number
// read, 0 at the end of the file, or -1 on a read error (or a handle that is
// no such file). Where a directory entry gives the file's size apart from
// its data (DOS, a FAT image), reads that end before that size are a read
// error.
int read_bytes(Handle handle, unsigned char* buffer, int size);

// Closes a file opened for reading.
void close_handle(Handle handle);

// Starts a new file that is to take the place of "X:\NAME": one that
// replaces the file there, or with must_be_new one where there is none. The
// file's content goes in with write_bytes. Gives NO_HANDLE when it cannot
// be started (or with must_be_new, when a file is there).
Handle start_replacement(const char* path, int must_be_new);

// Ends a replacement. When complete, the new file takes its place, at once
// and whole, and with must_be_new only while no other file has appeared
// there; otherwise it is removed and the old file stays. Gives 1 when the
// new file now stands in place with everything written on the disk.
int finish_replacement(Handle handle, int complete);

// Ends the process with the low 8 bits of status as its exit code
// (INT 21h function 4Ch), once handles and terminal are put back.
[[noreturn]] void end_machine(int status);
