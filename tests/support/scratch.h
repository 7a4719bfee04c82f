// Temporary directories for drives, and what a directory holds, to tell
// whether a run touched it.
#pragma once

#include <sys/stat.h>

#include <map>
#include <ostream>
#include <optional>
#include <string>

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void write_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);

// Gives a file a modification time long past, so that any later write shows.
void make_old(const std::string& path);

// One entry of a directory: its bytes and the marks a write would change.
struct EntryState {
    std::string bytes;
    ino_t inode = 0;
    struct timespec modified {};
    bool operator==(const EntryState& other) const;
};
using DirState = std::map<std::string, EntryState>;

DirState look_at(const std::string& directory);

// Only the names and bytes, for messages and for comparing content alone.
std::map<std::string, std::string> contents(const DirState& state);

// For test messages.
std::ostream& operator<<(std::ostream& out, const EntryState& entry);
