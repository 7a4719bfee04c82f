// What the parts of the host layer share among themselves.
#pragma once

#include <signal.h>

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

// What the drive with this letter is mapped to, now: NOT_MAPPED, or a
// directory or a disk image (a path, or PATH@@OFFSET) in *mapping.
const int NOT_MAPPED = 0;
const int DIRECTORY_DRIVE = 1;
const int IMAGE_DRIVE = 2;
int drive_mapping(char letter, const char** mapping);

// 1 when the drive variables map some drive to a disk image.
int images_mapped();

// Files on image drives (image_drive.cpp), behind the handles below, which
// no file descriptor takes. The calls are those of machine.h.
const Handle IMAGE_FILE = -2;         // CONFIG.SYS being read
const Handle IMAGE_REPLACEMENT = -3;  // its new version being written
int open_in_image(const char* image, const char* name, Handle* handle);
int read_from_image(unsigned char* buffer, int size);
void close_image_file();
Handle start_image_replacement(const char* image, const char* name, int must_be_new);
int write_to_image(const char* bytes, int count);
int finish_image_replacement(int complete);

// Holds off the signals that end or stop the process, while a change is
// being put in place, and lets them in again.
void hold_signals(sigset_t* old);
void release_signals(const sigset_t* old);
