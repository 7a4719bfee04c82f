// Images made and judged by mkfs.fat, mtools and fsck.fat, for the tests of
// the FAT image engine and the fault tests on images.
#pragma once

#include <stdint.h>

#include <string>

#include <gtest/gtest.h>

#include "fat/layout.h"
#include "platform/posix/image/image_source.h"

namespace image_test {

// How one kind of image is made: shell commands that create $IMG, where
// make_image RECIPE "$IMG" makes one of the recipes every test shares
// (tests/players/images.py); what follows the path in mtools' image name
// and in the engine's, and where the volume starts in the file.
struct Kind {
    const char* name;
    const char* make;
    const char* mtools_suffix;
    const char* engine_suffix;
    uint64_t volume_offset;
    int fat_bits;
};

// Names a kind in test output.
inline void PrintTo(const Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

// The kinds of image the engine is tested on: FAT12, FAT16 and FAT32, made
// by mkfs.fat and mformat, bare and partitioned.
inline const Kind KINDS[] = {
    {"fat12_diskette_mformat", "make_image fat12-diskette \"$IMG\"", "", "", 0, 12},
    {"fat12_diskette_mkfs", "make_image fat12-diskette-mkfs \"$IMG\"", "", "", 0, 12},
    {"fat16_mformat", "make_image fat16-mformat-50m \"$IMG\"", "", "", 0, 16},
    {"fat16_mbr", "make_image fat16-mbr-64m \"$IMG\"", "@@1048576", "", 1048576, 16},
    {"fat32_bare", "make_image fat32-40m \"$IMG\"", "", "", 0, 32},
    {"fat32_mbr", "make_image fat32-mbr-64m \"$IMG\"", "@@1048576", "", 1048576, 32},
    // A Linux partition first: only the offset finds the volume.
    {"fat32_at_offset", "make_image fat32-after-linux-partition-64m \"$IMG\"", "@@1048576", "@@1M", 1048576,
     32},
};

// Runs a shell command; gives its exit status, with its output (stdout and
// stderr) in output when asked.
int shell(const std::string& command, std::string* output = nullptr);

// Makes the image of one of the shared recipes (tests/players/images.py) at
// path; gives the command's exit status, with its output in output.
int make_image(const std::string& recipe, const std::string& path, std::string* output = nullptr);

// Fails the running test, naming the missing tool, unless every one of
// tools is on the PATH (or in /sbin, /usr/sbin).
::testing::AssertionResult have_tools(std::initializer_list<const char*> tools);

// A scratch folder with one image of a kind in it.
class Scratch {
public:
    explicit Scratch(const Kind& kind, const std::string& image_name = "disk.img");
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    // Whether the image was made.
    bool made() const { return made_; }
    const std::string& image() const { return image_; }
    std::string engine_name() const { return image_ + kind_.engine_suffix; }
    std::string mtools_name() const { return image_ + kind_.mtools_suffix; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    // Puts a file in the root with mcopy, then mattrib's flags ("+h +s").
    void put(const std::string& name, const std::string& bytes, const std::string& attributes = "");
    // The file's bytes by mtype.
    std::string mtype(const std::string& name);
    // The same, told apart like fetch: 1 with bytes, 0 when mtools finds no
    // such file, -1 when it fails otherwise (bytes then holds its message).
    int mtype(const std::string& name, std::string* bytes);
    // The file's bytes by mcopy: 1 with bytes, 0 when mtools finds no such
    // file, -1 when it fails otherwise (bytes then holds its message).
    int fetch(const std::string& name, std::string* bytes);
    // mattrib's flags for the file, such as "A  SH".
    std::string mattrib(const std::string& name);
    // mdir -a's listing of the root.
    std::string mdir();
    // fsck.fat -n's exit status, with its output in output. With a
    // fat_copy other than 0 the volume is judged as that copy of the FAT
    // has it: a copy of the volume gets it in place of the first.
    int fsck(std::string* output, int fat_copy = 0);
    // A digest of every byte of the image and its size.
    std::string digest() const;

private:
    Kind kind_;
    std::string dir_;
    std::string image_;
    bool made_ = false;
};

// What fsck.fat -n, ending with status, found that is more than a change
// cut short may leave: its lines, or empty when there is nothing. A cut may
// leave clusters that no file holds (new ones not yet reached from the
// directory entry, old ones not yet freed), FAT copies that differ in those
// clusters alone (each copy is written in turn), and FSInfo's free count
// stale. Anything else is a fault, and so is a status other than 0 (nothing
// found) or 1 (something found), or output without fsck.fat's closing count.
std::string fsck_faults(int status, const std::string& output);

// The engine's steps as the program takes them. Each gives the first result
// that is not FAT_OK, or FAT_OK.
int read_whole(const std::string& image_name, const char* name, std::string* text, FatFile* found = nullptr);
int replace(const std::string& image_name, const char* name, const std::string& text);

// The same on a volume already mounted, from any block source.
int read_whole(FatVolume* volume, const char* name, std::string* text, FatFile* found = nullptr);
int replace(FatVolume* volume, const char* name, const std::string& text);

// Byte counts of the last read_whole or replace, over all its mounts.
struct Traffic {
    uint64_t read;
    uint64_t written;
};
Traffic last_traffic();

// Text of a result, for messages.
const char* result_name(int result);

}  // namespace image_test
