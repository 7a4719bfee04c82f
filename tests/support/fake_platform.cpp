// The fake machine behind the core's tests: the services of machine.h, below
// the text layer that every platform shares.
#include "fake_platform.h"

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <map>

#include "app/run.h"
#include "config/limits.h"
#include "platform/machine.h"

namespace fake {
namespace {

struct ScriptedKey {
    KeyCode key;
    bool ahead;
};

struct OpenFile {
    std::string path;
    bool writing = false;
    bool creating = false;   // "wx": replaces no file
    bool failed = false;      // writing: a write failed
    size_t position = 0;      // reading: next byte of the disk bytes
    std::string disk;         // reading: the file as it was opened
    std::string written;      // writing: the bytes for the disk
};

// Polls of key_waiting in a row without a key read that count as a program
// that waits by polling instead of reading.
const int POLL_LIMIT = 10000;

struct Machine {
    std::deque<ScriptedKey> keys;
    int polls_in_a_row = 0;

    bool accepted[MAX_DRIVES + 1] = {};
    unsigned reported = 0;
    DriveNumber current = 0;
    std::vector<DriveNumber> selections;

    std::map<std::string, std::string> disk;
    std::map<std::string, std::string> leftovers;   // target: leftover's path
    std::map<Handle, OpenFile> open;
    Handle next_handle = 10;
    std::vector<Open> opens;
    int most_open = 0;
    bool key_read_with_file_open = false;
    size_t bytes_read = 0;

    Faults faults;

    int allocated = 0;
    std::vector<void*> live;
    unsigned last_size = 0;

    std::string error;
    std::string output;
    std::string screen;
    std::vector<Event> events;

    jmp_buf* guard = nullptr;
    int end_status = 0;
    bool ended = false;
};

Machine machine;

[[noreturn]] void end_run(int status)
{
    if (machine.guard == nullptr) {
        fprintf(stderr, "fake platform: the process ended (status %d) outside run_guarded\n",
                status);
        abort();
    }
    machine.end_status = status;
    machine.ended = true;
    longjmp(*machine.guard, 1);
}

OpenFile* lookup(Handle handle)
{
    auto found = machine.open.find(handle);
    return found == machine.open.end() ? nullptr : &found->second;
}

Handle add_open_file(const OpenFile& file)
{
    Handle handle = machine.next_handle++;
    machine.open[handle] = file;
    int open_now = static_cast<int>(machine.open.size());
    if (open_now > machine.most_open)
        machine.most_open = open_now;
    return handle;
}

}  // namespace

void reset()
{
    for (void* block : machine.live)
        free(block);
    machine = Machine();
    set_drives({1, 2, 3}, 5, 3);
    // The text layer starts over too, as at a program's start.
    start_platform();
}

void type_ahead(KeyCode key)
{
    machine.keys.push_back({key, true});
}

void type_ahead(std::initializer_list<KeyCode> keys)
{
    for (KeyCode key : keys)
        type_ahead(key);
}

void press(KeyCode key)
{
    machine.keys.push_back({key, false});
}

void press(std::initializer_list<KeyCode> keys)
{
    for (KeyCode key : keys)
        press(key);
}

int keys_left()
{
    return static_cast<int>(machine.keys.size());
}

KeyCode key_of(char c)
{
    // Scan codes of the US keyboard, by character.
    static const char* const rows[] = {
        "\x02" "1!", "\x03" "2@", "\x04" "3#", "\x05" "4$", "\x06" "5%", "\x07" "6^",
        "\x08" "7&", "\x09" "8*", "\x0A" "9(", "\x0B" "0)", "\x0C" "-_", "\x0D" "=+",
        "\x10" "qQ", "\x11" "wW", "\x12" "eE", "\x13" "rR", "\x14" "tT", "\x15" "yY",
        "\x16" "uU", "\x17" "iI", "\x18" "oO", "\x19" "pP", "\x1A" "[{", "\x1B" "]}",
        "\x1E" "aA", "\x1F" "sS", "\x20" "dD", "\x21" "fF", "\x22" "gG", "\x23" "hH",
        "\x24" "jJ", "\x25" "kK", "\x26" "lL", "\x27" ";:", "\x28" "'\"", "\x29" "`~",
        "\x2B" "\\|", "\x2C" "zZ", "\x2D" "xX", "\x2E" "cC", "\x2F" "vV", "\x30" "bB",
        "\x31" "nN", "\x32" "mM", "\x33" ",<", "\x34" ".>", "\x35" "/?", "\x39" "  ",
    };
    for (const char* row : rows) {
        if (row[1] == c || row[2] == c)
            return static_cast<KeyCode>(static_cast<unsigned char>(row[0]) << 8 |
                                        static_cast<unsigned char>(c));
    }
    fprintf(stderr, "fake platform: no key for character %d\n", c);
    abort();
}

void set_drives(const std::vector<DriveNumber>& accepted, unsigned reported,
                DriveNumber current)
{
    for (bool& drive : machine.accepted)
        drive = false;
    for (DriveNumber drive : accepted)
        machine.accepted[drive] = true;
    machine.reported = reported;
    machine.current = current;
}

DriveNumber current_drive()
{
    return machine.current;
}

const std::vector<DriveNumber>& selections()
{
    return machine.selections;
}

void put_file(const std::string& path, const std::string& bytes)
{
    machine.disk[path] = bytes;
}

bool has_file(const std::string& path)
{
    return machine.disk.count(path) != 0;
}

std::string file_bytes(const std::string& path)
{
    auto found = machine.disk.find(path);
    return found == machine.disk.end() ? std::string() : found->second;
}

void put_leftover(const std::string& target, const std::string& leftover,
                  const std::string& bytes)
{
    machine.leftovers[target] = leftover;
    machine.disk[leftover] = bytes;
}

const std::vector<Open>& opens()
{
    return machine.opens;
}

int opens_for_writing()
{
    int count = 0;
    for (const Open& open : machine.opens)
        count += open.mode[0] == 'w';
    return count;
}

int files_open_now()
{
    return static_cast<int>(machine.open.size());
}

int most_files_open()
{
    return machine.most_open;
}

bool key_read_with_file_open()
{
    return machine.key_read_with_file_open;
}

size_t bytes_read()
{
    return machine.bytes_read;
}

Faults& faults()
{
    return machine.faults;
}

int blocks_allocated()
{
    return machine.allocated;
}

int blocks_live()
{
    return static_cast<int>(machine.live.size());
}

unsigned last_allocation_size()
{
    return machine.last_size;
}

const std::string& error_text()
{
    return machine.error;
}

const std::string& output_text()
{
    return machine.output;
}

const std::string& screen()
{
    return machine.screen;
}

const std::vector<Event>& events()
{
    return machine.events;
}

int run_guarded(void (*body)(void*), void* context)
{
    jmp_buf guard;
    jmp_buf* outer = machine.guard;
    machine.ended = false;
    machine.guard = &guard;
    if (setjmp(guard) == 0) {
        body(context);
        machine.guard = outer;
        return 0;
    }
    machine.guard = outer;
    return machine.end_status;
}

int run_program()
{
    static int status;
    status = 0;
    int ended = run_guarded([](void*) { status = run(); }, nullptr);
    return machine.ended ? ended : status;
}

bool ended_by_end_process()
{
    return machine.ended;
}

}  // namespace fake

using fake::machine;

// ---- The machine below the text layer ----

const int CONSOLE_TAKES_CR_LF = 0;

int start_machine()
{
    return 1;
}

const char* machine_trouble()
{
    return "";
}

// Every echo shows at once, as on the console.
int is_device(Handle handle)
{
    return handle == OUTPUT_HANDLE;
}

DriveNumber get_current_drive()
{
    return machine.current;
}

unsigned set_current_drive(DriveNumber drive)
{
    machine.selections.push_back(drive);
    if (drive >= 1 && drive <= MAX_DRIVES && machine.accepted[drive])
        machine.current = drive;
    return machine.reported;
}

int key_waiting()
{
    if (++machine.polls_in_a_row > fake::POLL_LIMIT)
        fake::end_run(fake::STATUS_POLLED_FOREVER);
    return !machine.keys.empty() && machine.keys.front().ahead;
}

int read_key_word()
{
    machine.polls_in_a_row = 0;
    if (!machine.open.empty())
        machine.key_read_with_file_open = true;
    if (machine.keys.empty())
        fake::end_run(fake::STATUS_NO_MORE_KEYS);
    KeyCode key = machine.keys.front().key;
    machine.keys.pop_front();
    machine.events.push_back({fake::Event::KEY_READ, std::string(), key});
    return key;
}

int write_bytes(Handle handle, const char* bytes, int count)
{
    size_t length = static_cast<size_t>(count);
    if (handle == ERROR_HANDLE) {
        std::string text(bytes, length);
        machine.error += text;
        machine.screen += text;
        machine.events.push_back({fake::Event::ERROR_TEXT, text, 0});
        return 1;
    }
    if (handle == OUTPUT_HANDLE) {
        for (size_t i = 0; i < length; i++) {
            machine.output.push_back(bytes[i]);
            machine.screen.push_back(bytes[i]);
            machine.events.push_back({fake::Event::OUTPUT_CHAR, std::string(1, bytes[i]), 0});
        }
        return 1;
    }
    fake::OpenFile* file = fake::lookup(handle);
    if (file == nullptr || !file->writing) {
        fprintf(stderr, "fake platform: write to handle %d, not open for writing\n", handle);
        abort();
    }
    // The bytes up to an injected write fault reach the file, no more.
    size_t room = length;
    if (machine.faults.write_fails_after >= 0) {
        size_t limit = static_cast<size_t>(machine.faults.write_fails_after);
        room = file->written.size() < limit ? limit - file->written.size() : 0;
    }
    if (!file->failed)
        file->written.append(bytes, std::min(length, room));
    if (room < length)
        file->failed = true;
    return !file->failed;
}

int open_existing(const char* path, Handle* handle)
{
    std::string name(path);
    machine.opens.push_back({name, "r"});
    if (machine.faults.open_for_read_fails || !fake::has_file(name))
        return FILE_MISSING;
    fake::OpenFile file;
    file.path = name;
    file.disk = machine.disk[name];
    *handle = fake::add_open_file(file);
    return FILE_OPENED;
}

// Hands out the next disk bytes, at most MOST_BYTES_PER_READ at a time, 0 at
// their end, or -1 once the bytes before an injected read error are used up.
int read_bytes(Handle handle, unsigned char* buffer, int size)
{
    fake::OpenFile* file = fake::lookup(handle);
    if (file == nullptr || file->writing) {
        fprintf(stderr, "fake platform: read from handle %d, not open for reading\n", handle);
        abort();
    }
    size_t available = file->disk.size() - file->position;
    if (machine.faults.read_fails_after >= 0) {
        size_t before_fault = static_cast<size_t>(machine.faults.read_fails_after);
        if (file->position >= before_fault)
            return -1;
        available = std::min(available, before_fault - file->position);
    }
    size_t count = std::min({available, static_cast<size_t>(size),
                             static_cast<size_t>(fake::MOST_BYTES_PER_READ)});
    memcpy(buffer, file->disk.data() + file->position, count);
    file->position += count;
    machine.bytes_read += count;
    return static_cast<int>(count);
}

void close_handle(Handle handle)
{
    if (machine.open.erase(handle) == 0) {
        fprintf(stderr, "fake platform: close of handle %d, not open\n", handle);
        abort();
    }
}

Handle start_replacement(const char* path, int must_be_new)
{
    std::string name(path);
    machine.opens.push_back({name, must_be_new ? "wx" : "w"});
    if (machine.faults.appears_before_write_open)
        machine.disk[name] = machine.faults.appears_before_write_open;
    if (machine.faults.open_for_write_fails || (must_be_new && fake::has_file(name)))
        return NO_HANDLE;
    if (machine.faults.appears_after_write_open)
        machine.disk[name] = machine.faults.appears_after_write_open;
    fake::OpenFile file;
    file.path = name;
    file.writing = true;
    file.creating = must_be_new;
    return fake::add_open_file(file);
}

int finish_replacement(Handle handle, int complete)
{
    fake::OpenFile* file = fake::lookup(handle);
    if (file == nullptr || !file->writing) {
        fprintf(stderr, "fake platform: finish of handle %d, no replacement\n", handle);
        abort();
    }
    int ok = complete && !file->failed && !machine.faults.close_fails;
    if (file->creating && fake::has_file(file->path))
        ok = 0;
    if (ok)
        machine.disk[file->path] = file->written;
    machine.open.erase(handle);
    return ok;
}

int find_leftover(const char* path, char leftover[LEFTOVER_PATH_SIZE])
{
    std::string target(path);
    // Asked only of a file that an open found missing.
    if (fake::has_file(target) && !machine.faults.open_for_read_fails) {
        fprintf(stderr, "fake platform: find_leftover for %s, which is there\n", path);
        abort();
    }
    auto found = machine.leftovers.find(target);
    if (found == machine.leftovers.end() || !fake::has_file(found->second))
        return 0;
    snprintf(leftover, LEFTOVER_PATH_SIZE, "%s", found->second.c_str());
    return 1;
}

int restore_leftover(const char* leftover, const char* path)
{
    std::string from(leftover);
    std::string to(path);
    if (machine.faults.rename_fails || !fake::has_file(from) || fake::has_file(to))
        return 0;
    machine.disk[to] = machine.disk[from];
    machine.disk.erase(from);
    return 1;
}

void* allocate_zeroed(unsigned size)
{
    machine.last_size = size;
    if (machine.faults.allocation_fails)
        return nullptr;
    void* block = calloc(1, size);
    machine.allocated++;
    machine.live.push_back(block);
    return block;
}

void release_memory(void* block)
{
    for (auto it = machine.live.begin(); it != machine.live.end(); ++it) {
        if (*it == block) {
            machine.live.erase(it);
            free(block);
            return;
        }
    }
    fprintf(stderr, "fake platform: release_memory of a block never allocated\n");
    abort();
}

void end_machine(int status)
{
    fake::end_run(status);
}
