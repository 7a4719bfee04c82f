// A fake machine for the core's tests: scripted key words, a drive table,
// DOS text files held in memory, captured console streams, injected faults,
// and an end of process that lands back in the test that started the run.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/platform.h"

namespace fake {

// Statuses of a guarded run that the program itself never gives.
const int STATUS_NO_MORE_KEYS = -100;   // a prompt waited for a key nobody types
const int STATUS_POLLED_FOREVER = -101; // key_waiting was asked on and on, no key read

// Everything back to a plain machine: drives A:, B: and C: with C: current
// and five drives reported, no files, no keys, no faults, empty streams; and
// the platform started, as by a program's start.
void reset();

// ---- Keyboard ----
// The keys form one queue, read in order. A key typed ahead already waits in
// the keyboard buffer (key_waiting reports it), so the next prompt's flush
// drops it; an answer is typed only once the program waits for it, so only
// read_key finds it (which reads a key word of 0 as 0xFFFF).
void type_ahead(KeyCode key);
void type_ahead(std::initializer_list<KeyCode> keys);
void press(KeyCode key);
void press(std::initializer_list<KeyCode> keys);
int keys_left();

// The key word of a plain character key as the BIOS gives it: its scan code
// in the high byte and the character in the low byte.
KeyCode key_of(char c);

// ---- Drives ----
// Which drives DOS accepts as current, the number of logical drives it
// reports for every selection, and the drive current now.
void set_drives(const std::vector<DriveNumber>& accepted, unsigned reported,
                DriveNumber current);
DriveNumber current_drive();
// Every drive that set_current_drive was asked for, in order.
const std::vector<DriveNumber>& selections();

// ---- Files, keyed by DOS path such as "C:\\CONFIG.SYS" ----
// The bytes as they lie on the disk: reading applies DOS text mode (CR LF
// reads as LF, 0x1A ends the text) and writing turns each LF into CR LF. A
// file opened for writing takes its path only when close_file succeeds.
void put_file(const std::string& path, const std::string& bytes);
bool has_file(const std::string& path);
std::string file_bytes(const std::string& path);

struct Open {
    std::string path;
    std::string mode;
};
// Every call of open_text_file, failed ones too.
const std::vector<Open>& opens();
int opens_for_writing();
int files_open_now();
int most_files_open();
// 1 when a key was read while a file stood open.
bool key_read_with_file_open();
// Bytes handed out by reads, which give at most MOST_BYTES_PER_READ at a
// time, so that lines and CR LF pairs often straddle two reads.
const int MOST_BYTES_PER_READ = 16;
size_t bytes_read();

// ---- Leftovers of changes cut short ----
// A file at leftover holding bytes, which find_leftover gives for target as
// the new file of a change to it that was cut short. find_leftover must be
// asked only of a file an open found missing; restore_leftover moves the
// file to target.
void put_leftover(const std::string& target, const std::string& leftover,
                  const std::string& bytes);

// ---- Faults ----
struct Faults {
    bool open_for_read_fails = false;
    bool open_for_write_fails = false;
    long read_fails_after = -1;    // bytes of the file read before a read fails
    long write_fails_after = -1;   // bytes that reach the file before a write fails
    bool close_fails = false;      // for a file opened for writing
    // A file with these bytes appears at the path just before the open for
    // writing, or just after it (a diskette put in while the program waits).
    const char* appears_before_write_open = nullptr;
    const char* appears_after_write_open = nullptr;
    bool allocation_fails = false;
    bool rename_fails = false;     // restore_leftover puts nothing in place
};
Faults& faults();

// ---- Memory ----
int blocks_allocated();            // every allocation that succeeded
int blocks_live();                 // not yet released
unsigned last_allocation_size();

// ---- Console streams ----
// What went to standard error, what went to standard output, and both in the
// order written, as one screen would show them.
const std::string& error_text();
const std::string& output_text();
const std::string& screen();

// The order of texts, echoes and keys taken.
struct Event {
    enum Kind { ERROR_TEXT, OUTPUT_CHAR, KEY_READ } kind;
    std::string text;   // the text, or the one character
    KeyCode key;        // the key word read, as the keyboard gave it
};
const std::vector<Event>& events();

// ---- The process ----
// Calls body, and gives the status that end_process was called with, or 0
// when body returns. end_process never returns into the program; it lands
// here instead.
int run_guarded(void (*body)(void*), void* context);

template <typename Body>
int run_guarded(Body body)
{
    return run_guarded([](void* context) { (*static_cast<Body*>(context))(); }, &body);
}

// Runs the whole program as its start-up does: run() under the guard. Gives
// run's result, or the status of an end from inside a prompt.
int run_program();

// 1 when the last guarded call ended through end_process.
bool ended_by_end_process();

}  // namespace fake
