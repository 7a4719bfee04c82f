// What the parts of the host layer share among themselves.
#pragma once

#include "platform/machine.h"

// Opens the controlling terminal as the keyboard and puts it in key-at-a-time
// mode. Gives 0, having changed nothing, when there is no terminal.
int open_keyboard();

// Gives the terminal back its settings of before. Safe in a signal handler.
void restore_terminal();

// Removes a new file that has not yet taken the place of CONFIG.SYS. Safe in
// a signal handler.
void discard_unfinished_file();

// Makes sure the three standard streams are open.
void start_streams();

// Notes the error text that machine_trouble gives.
void set_machine_trouble(const char* text);

// Reads the drive variables.
void map_drives();

// The directory of the drive with this letter, or 0 when it is not mapped.
const char* drive_directory(char letter);
