// What a run over disks named on the command line needs of the host beyond
// platform.h: no keyboard, each disk mapped to a drive in turn, and the
// run's texts kept to be said in one line per disk.
#pragma once

#include "platform/platform.h"

// Has start_platform ready the machine without a keyboard, for a run that
// asks no one. With read_only, no file can be started on any drive:
// nothing is written.
void start_unattended(int read_only);

// 1 when disk is a name a drive can be mapped to (PATH, or PATH@@OFFSET
// with an offset that can be); looks at nothing but the name.
int is_disk_name(const char* disk);

// Maps drive to disk (a directory, or a disk image as PATH or PATH@@OFFSET),
// in place of what it was. Gives DISK_MAPPED, or DISK_NOT_FOUND when
// nothing is at its path: a drive mapped so would be one with no disk in
// it, whose missing files a run would offer to create.
enum DiskMapping { DISK_NOT_FOUND, DISK_MAPPED };
int map_disk(DriveNumber drive, const char* disk);

// The texts the run prints to standard error from now on are kept instead;
// take_kept_texts gives those kept since it was last called, and forgets
// them.
void keep_error_texts();
const char* take_kept_texts();

// What explains the last disk's refusal (a server's own words), copied into
// text, or an empty text; then forgotten.
const char* take_drive_trouble(char* text, int size);

// What erases, on a terminal, the line the cursor is on.
const char ERASE_LINE[] = "\r\033[K";

// Tells whether standard error, a terminal, shows a line now that must not
// outlive the run (its progress): a run ended by a signal erases it first.
void note_line_shown(int shown);

// Ends what the last disk keeps open (the server of a virtual machine's
// disk): a disk is let go before the next is taken.
void end_disk();
