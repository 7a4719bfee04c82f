// The one line that says what came of a disk: its name, then the run's
// texts, each line of them a part of the one line.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Room for the name and every text a run may print.
const size_t DISK_LINE_SIZE = 34 * 1024;

// Copies text into shown, cut to size, each control character (which would
// move the cursor, ring, or end a line early) as '?'.
void printable(const char* text, char* shown, size_t size);

// "DISK: TEXT; TEXT\n" into line: the run's texts without their empty
// lines, a full stop at the end of a part, or the drive the disk stood in
// for ("C:\CONFIG.SYS" is "CONFIG.SYS" of the disk).
void say_disk_line(const char* disk, const char* texts, char* line, size_t size);

// Each line of trouble (what a server said of the disk) on stream, after
// the disk's name.
void say_disk_trouble(const char* disk, const char* trouble, FILE* stream);
