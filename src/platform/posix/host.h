// What the parts of the host layer share among themselves.
#pragma once

#include <stddef.h>

#include "platform/platform.h"

// Writes all of data to fd, going on after short writes and interruptions.
// Gives 1 on success, 0 on failure.
int write_all(int fd, const char* data, size_t length);

// Opens the controlling terminal as the keyboard and puts it in key-at-a-time
// mode. Gives 0, having changed nothing, when there is no terminal.
int open_keyboard();

// Gives the terminal back its settings of before. Safe in a signal handler.
void restore_terminal();

// Removes a new file that has not yet taken the place of CONFIG.SYS. Safe in
// a signal handler.
void discard_unfinished_file();

// Decides whether echoes go out at once (a terminal) or at the end.
void start_streams();

// Adds one character to a file opened for writing, LF as CR LF.
void file_put_char(TextFile file, char c);

// Reads the drive variables.
void map_drives();

// The directory of the drive with this letter, or 0 when it is not mapped.
const char* drive_directory(char letter);
