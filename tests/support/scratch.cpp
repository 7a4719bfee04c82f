#include "scratch.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

ScratchDir::ScratchDir()
{
    std::string name = (std::filesystem::temp_directory_path() / "varnelt-drive-XXXXXX").string();
    if (mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a temporary directory: " + std::string(strerror(errno)));
    path_ = name;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::optional<std::string> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void make_old(const std::string& path)
{
    // 2001-09-09, a time no run of the tests writes at.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the time of " + path);
}

bool EntryState::operator==(const EntryState& other) const
{
    return bytes == other.bytes && inode == other.inode &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

DirState look_at(const std::string& directory)
{
    DirState state;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(directory, failed)) {
        std::string path = entry.path().string();
        struct stat status;
        if (lstat(path.c_str(), &status) != 0)
            continue;
        EntryState& e = state[entry.path().filename().string()];
        // Opening a FIFO would wait for a writer; a device may never end.
        struct stat target;
        if (stat(path.c_str(), &target) == 0 && (S_ISFIFO(target.st_mode) || S_ISSOCK(target.st_mode) ||
                                                 S_ISCHR(target.st_mode) || S_ISBLK(target.st_mode)))
            e.bytes = "<special file>";
        else
            e.bytes = read_file(path).value_or("<unreadable>");
        e.inode = status.st_ino;
        e.modified = status.st_mtim;
    }
    return state;
}

std::map<std::string, std::string> contents(const DirState& state)
{
    std::map<std::string, std::string> names;
    for (const auto& [name, entry] : state)
        names[name] = entry.bytes;
    return names;
}

std::ostream& operator<<(std::ostream& out, const EntryState& entry)
{
    return out << "{bytes " << testing::PrintToString(entry.bytes) << ", inode " << entry.inode
               << ", modified " << entry.modified.tv_sec << "." << entry.modified.tv_nsec << "}";
}
