// What the parts of the host layer share among themselves.
#pragma once

#include <limits.h>
#include <signal.h>
#include <stdint.h>

#include "platform/machine.h"

// Opens the controlling terminal as the keyboard and puts it in key-at-a-time
// mode. Gives 0, having changed nothing, when there is no terminal.
int open_keyboard();

// Ends the run on Ctrl+C, SIGTERM or SIGQUIT only once the terminal is as
// it was, no unfinished new file is left and no server holds a disk.
void catch_ending_signals();

// From now on no file can be started on any drive (open_files.cpp).
void forbid_changes();

// Gives the terminal back its settings of before. Safe in a signal handler.
void restore_terminal();

// Removes a new file that has not yet taken the place of CONFIG.SYS. Safe in
// a signal handler.
void discard_unfinished_file();

// Makes sure the three standard streams are open.
void start_streams();

// Notes the error text that machine_trouble gives.
void set_machine_trouble(const char* text);

// Reads the drive variables, once, into the table of drives; later calls
// change nothing.
void map_drives();

// Keeps a text that explains why a drive refused to be read or written (a
// server's own words), for end_machine to print once the run is over, below
// its last text and never among its prompts.
void set_drive_trouble(const char* text);

// Ends what the drive last opened keeps between opens (the server of a
// virtual machine's disk), unless a volume is mounted: called before the
// program waits for a key and at its end, so that nothing it started waits
// on the user or outlives it (volume_drive.cpp).
void end_kept_sources();

// The same from a signal handler that ends the run, whether a volume is
// mounted or not, so that nothing the run started holds a disk after it.
void end_kept_sources_on_signal();

// 1 when a mapped drive's changes stamp files with the local time.
int local_time_needed();

// Puts a standard stream in the table of open files.
struct FileMethods;
void open_standard_stream(Handle handle, const FileMethods* methods);

// Writes all count bytes to a file descriptor, going on after short writes
// and interruptions. Gives 1 when all of them were written.
int write_all(int fd, const char* bytes, int count);

// Holds off the signals that end or stop the process, while a change is
// being put in place, and lets them in again.
void hold_signals(sigset_t* old);
void release_signals(const sigset_t* old);
