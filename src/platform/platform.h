// The one way out to the machine: the DOS and BIOS services the program uses.
// Each implementation (posix/ for a host, dos/ for real DOS) provides all of them.
#pragma once

#include <stdint.h>

// Drive number: 1 is A:, 2 is B:, 3 is C: and so on up to 26 for Z:; 0 is no drive.
typedef uint16_t DriveNumber;
const DriveNumber NO_DRIVE = 0;
const DriveNumber DRIVE_A = 1;
const DriveNumber DRIVE_B = 2;      // the last diskette drive
const DriveNumber DRIVE_C = 3;      // the first hard disk
const DriveNumber DRIVE_COUNT = 26; // A: to Z:

// The letter of a drive, shown and typed: the character 64 + its number, so
// A for 1 and '@' for no drive.
inline char drive_letter(DriveNumber drive)
{
    return static_cast<char>('@' + drive);
}

// BIOS key word: scan code in the high byte, character code in the low byte.
typedef uint16_t KeyCode;
const KeyCode KEY_ESC = 0x011B;
const KeyCode KEY_ENTER = 0x1C0D;

// An open text file, or a standard stream as a place to print to.
typedef int TextFile;
const TextFile NO_FILE = -1;
const TextFile STANDARD_OUTPUT = 1;
const TextFile STANDARD_ERROR = 2;

// Prepares the streams and the keyboard. Gives 1 when the program can run;
// otherwise it has printed why not and gives 0.
int start_platform();

// The current drive (INT 21h function 19h).
DriveNumber get_current_drive();

// Asks for drive to become current (INT 21h function 0Eh) and gives the number
// of logical drives. A refused drive leaves the current one as it was; read it
// back to learn whether the selection took. Touches no medium.
unsigned set_current_drive(DriveNumber drive);

// 1 when a key word waits in the keyboard buffer (INT 16h function 01h), else 0.
// Never waits and removes nothing.
int key_waiting();

// Waits for a key and removes it (INT 16h function 00h). A key word of 0 comes
// back as 0xFFFF.
KeyCode read_key();

// Prints format with its %s, %d and %c values to the standard error or
// output stream or to a file opened for writing. On the console the text is
// shown on return.
void print_formatted(TextFile stream, const char* format, ...);

// Formats like print_formatted into buffer, cut to size - 1 characters and
// always terminated. Gives the number of characters stored.
int format_text(char* buffer, int size, const char* format, ...);

// Writes one character to the standard output stream, at once on the console.
void put_char(char c);

// Opens "X:\NAME" as a text file: mode "r" an existing file for reading, mode
// "w" a file to be written in place of the existing one or created, mode "wx"
// a file to be created where there is none. One file is open at a time.
//
// With "r", NO_FILE means that no file by that name is there, and nothing
// else. A file that may be there but cannot be read (its directory cannot be
// listed, it cannot be opened, it is no regular file, its drive has no disk
// or an unsound one) comes back open, with file_failed already 1 and
// read_line giving 0 at once; close_file then gives 0. So an unreadable file
// is never taken for a missing one, which the run would go on to create in
// its place.
//
// With "w" and "wx", NO_FILE means the new file could not be started (with
// "wx", also that a file is there), and nothing was written. A file opened
// for writing takes its place only when close_file succeeds, and with "wx"
// only while no file has appeared there meanwhile.
//
// Any mode but these three, or a second file while one is open, gives
// NO_FILE.
TextFile open_text_file(const char* path, const char* mode);

// Reads through the next line end, at most limit - 1 characters, and stores a
// zero after them. CR LF reads as LF and 0x1A ends the text. Gives the number
// of characters stored (which may include zero bytes), or 0 when the text has
// ended or a read failed; file_failed tells the two apart.
int read_line(char* buffer, int limit, TextFile file);

// Writes length bytes of text, each LF as CR LF.
void write_text(const char* text, int length, TextFile file);

// 1 once a read or a write on file has failed, or when file was opened for
// reading but could not be read; else 0. Also 1 for a file that is not open.
int file_failed(TextFile file);

// Finishes and closes file. For a file opened for writing, gives 1 when
// everything written reached the disk and the new file now stands in the
// file's place; on 0 the file there is as it was before. For a file opened
// for reading, gives 0 when a read failed or it could not be read at all.
int close_file(TextFile file);

// A replacement of "X:\NAME" that was cut short between the deletion of the
// old file and the renaming of the new one leaves no X:\NAME and the new file
// beside it under a temporary name of its own. For an X:\NAME found missing,
// gives 1 with that file's path, "X:\" and its name, in leftover, or 0 when
// there is none.
const int LEFTOVER_PATH_SIZE = 16;  // "X:\" and an 8.3 name, and a zero
int find_leftover(const char* path, char leftover[LEFTOVER_PATH_SIZE]);

// Gives the leftover the name path, where no file may be, and writes the
// change to the disk. Gives 1 when the file now stands at path.
int restore_leftover(const char* leftover, const char* path);

// One zero-filled block of size bytes, or 0 when memory is short.
void* allocate_zeroed(unsigned size);
void release_memory(void* block);

// Writes out what the output streams still hold and ends the process with
// the low 8 bits of status as its exit code (INT 21h function 4Ch).
[[noreturn]] void end_process(int status);
