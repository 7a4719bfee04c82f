// The FAT image engine on images made by mkfs.fat and mformat, FAT12, FAT16
// and FAT32, bare and partitioned; mtools and fsck.fat judge what it writes.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>
#include <vector>

#include "image_fixture.h"

using namespace image_test;

namespace {

bool tools_present()
{
    return have_tools({"mkfs.fat", "fsck.fat", "mformat", "mcopy", "mtype", "mattrib", "mdir", "sfdisk"});
}

// Bytes of every value, 0x1A and CR LF among them, over several clusters.
std::string pattern(size_t size, int seed)
{
    std::string text;
    for (size_t i = 0; i < size; i++)
        text += static_cast<char>((i * 7 + static_cast<size_t>(seed)) % 256);
    return text;
}

class ImageKinds : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { ASSERT_TRUE(tools_present()); }
};

// The engine reads the bytes mcopy put in, whatever the case of the name,
// and reports the attributes mattrib set.
TEST_P(ImageKinds, ReadsWhatMtoolsWrote)
{
    Scratch disk(GetParam());
    ASSERT_TRUE(disk.made());
    std::string text = pattern(5000, 3);
    disk.put("CONFIG.SYS", text, "+h +s");
    disk.put("A long file name.txt", "hi\r\n");

    std::string read;
    FatFile file;
    ASSERT_EQ(read_whole(disk.engine_name(), "config.sys", &read, &file), FAT_OK);
    EXPECT_EQ(read, text);
    EXPECT_EQ(file.attributes & (ATTR_HIDDEN | ATTR_SYSTEM | ATTR_READ_ONLY),
              ATTR_HIDDEN | ATTR_SYSTEM);
    EXPECT_EQ(read_whole(disk.engine_name(), "AUTOEXEC.BAT", &read), FAT_NO_FILE);
    EXPECT_EQ(read_whole(disk.engine_name(), "ALONGF~1.TXT", &read), FAT_OK);
    EXPECT_EQ(read, "hi\r\n");
}

// Each new version, longer, shorter or empty, is what mtype shows, fsck.fat
// finds nothing wrong, the hidden and system flags stay, the archive flag is
// set, and the long-named file beside it is untouched.
TEST_P(ImageKinds, NewVersionsAreWholeAndClean)
{
    Scratch disk(GetParam());
    ASSERT_TRUE(disk.made());
    disk.put("A long file name.txt", "hi\r\n");
    disk.put("CONFIG.SYS", "FILES=10\r\nBUFFERS=20\r\n", "+h +s -a");

    for (const std::string& text : {pattern(9000, 1), std::string("FILES=15\r\n"), std::string(), pattern(700, 2)}) {
        SCOPED_TRACE(text.size());
        ASSERT_EQ(replace(disk.engine_name(), "CONFIG.SYS", text), FAT_OK);
        std::string report;
        EXPECT_EQ(disk.fsck(&report), 0) << report;
        EXPECT_EQ(disk.mtype("CONFIG.SYS"), text);
        EXPECT_EQ(disk.mattrib("CONFIG.SYS"), "A  SH");
        EXPECT_NE(disk.mdir().find("A long file name.txt"), std::string::npos) << disk.mdir();
        EXPECT_EQ(disk.mtype("A long file name.txt"), "hi\r\n");
        std::string read;
        EXPECT_EQ(read_whole(disk.engine_name(), "CONFIG.SYS", &read), FAT_OK);
        EXPECT_EQ(read, text);
    }
}

// A new file gets its entry last, with only the archive flag.
TEST_P(ImageKinds, CreatesAFile)
{
    Scratch disk(GetParam());
    ASSERT_TRUE(disk.made());
    disk.put("A long file name.txt", "hi\r\n");
    std::string read;
    ASSERT_EQ(read_whole(disk.engine_name(), "CONFIG.SYS", &read), FAT_NO_FILE);
    for (const std::string& text : {std::string("FILES=15\r\n"), pattern(3000, 5)}) {
        SCOPED_TRACE(text.size());
        ASSERT_EQ(replace(disk.engine_name(), "CONFIG.SYS", text), FAT_OK);
        std::string report;
        EXPECT_EQ(disk.fsck(&report), 0) << report;
        EXPECT_EQ(disk.mtype("CONFIG.SYS"), text);
        EXPECT_EQ(disk.mattrib("CONFIG.SYS"), "A");
        EXPECT_EQ(disk.mtype("A long file name.txt"), "hi\r\n");
    }
    ASSERT_EQ(replace(disk.engine_name(), "EMPTY.SYS", ""), FAT_OK);
    std::string report;
    EXPECT_EQ(disk.fsck(&report), 0) << report;
    EXPECT_EQ(disk.mtype("EMPTY.SYS"), "");
}

// The free bytes mdir reports.
uint64_t free_bytes(Scratch& disk)
{
    std::string listing = disk.mdir();
    size_t end = listing.find(" bytes free");
    size_t start = listing.rfind('\n', end);
    std::string digits;
    for (size_t i = start + 1; i < end; i++) {
        if (listing[i] >= '0' && listing[i] <= '9')
            digits += listing[i];
    }
    return digits.empty() ? 0 : std::stoull(digits);
}

// A refusal: what makes it, the change tried, the result it must give.
struct Refusal {
    const char* name;
    std::function<void(Scratch&)> set_up;
    const char* file;
    std::string text;
    int expected;
    bool fixed_root_only;
};

// Every refusal leaves every byte of the image as it was.
TEST_P(ImageKinds, RefusalsChangeNothing)
{
    const Refusal refusals[] = {
        {"read-only file", [](Scratch& d) { d.put("CONFIG.SYS", "FILES=10\r\n", "+r"); }, "CONFIG.SYS",
         "FILES=15\r\n", FAT_FILE_READ_ONLY, false},
        {"full volume",
         [](Scratch& d) {
             d.put("CONFIG.SYS", "FILES=10\r\n");
             d.put("FILLER.BIN", std::string(free_bytes(d), 'x'));
             ASSERT_EQ(free_bytes(d), 0u);
         },
         "CONFIG.SYS", "FILES=15\r\n", FAT_FULL, false},
        {"text too long", [](Scratch& d) { d.put("CONFIG.SYS", "FILES=10\r\n"); }, "CONFIG.SYS",
         std::string(FAT_MAX_TEXT + 1, 'x'), FAT_TOO_BIG, false},
        {"full root",
         [](Scratch& d) {
             // Empty files take a root entry each and no cluster.
             std::string names;
             for (int i = 0; i < 512; i++) {
                 std::string name = d.path("F" + std::to_string(i) + ".TXT");
                 std::ofstream(name).flush();
                 names += " '" + name + "'";
             }
             std::string output;
             shell("MTOOLS_SKIP_CHECK=1 mcopy -D o -i '" + d.mtools_name() + "'" + names + " ::", &output);
         },
         "CONFIG.SYS", "FILES=15\r\n", FAT_ROOT_FULL, true},
    };
    for (const Refusal& refusal : refusals) {
        if (refusal.fixed_root_only && GetParam().fat_bits == 32)
            continue;
        SCOPED_TRACE(refusal.name);
        Scratch disk(GetParam());
        ASSERT_TRUE(disk.made());
        refusal.set_up(disk);
        if (::testing::Test::HasFatalFailure())
            return;
        std::string before = disk.digest();
        EXPECT_EQ(result_name(replace(disk.engine_name(), refusal.file, refusal.text)),
                  std::string(result_name(refusal.expected)));
        EXPECT_EQ(disk.digest(), before);
    }
}

// A lock of the kind QEMU takes on the images it runs (a shared OFD lock on
// byte 100 and on 200 and on) refuses a mount for writing before anything is
// written; reading goes on.
TEST_P(ImageKinds, AnotherProcessLockRefusesWriting)
{
    Scratch disk(GetParam());
    ASSERT_TRUE(disk.made());
    disk.put("CONFIG.SYS", "FILES=10\r\n");
    std::string before = disk.digest();
    int fd = open(disk.image().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    for (off_t byte : {100, 101, 201}) {
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = byte;
        lock.l_len = 1;
        ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
    }
    EXPECT_EQ(result_name(replace(disk.engine_name(), "CONFIG.SYS", "FILES=15\r\n")),
              std::string("IMAGE_IN_USE"));
    std::string read;
    EXPECT_EQ(read_whole(disk.engine_name(), "CONFIG.SYS", &read), FAT_OK);
    EXPECT_EQ(read, "FILES=10\r\n");
    close(fd);
    EXPECT_EQ(disk.digest(), before);
    EXPECT_EQ(replace(disk.engine_name(), "CONFIG.SYS", "FILES=15\r\n"), FAT_OK);
}

// Whether some process holds a lock on the file.
bool locked(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    bool held = fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    close(fd);
    return held;
}

// A real QEMU, stopped before its first instruction, holds the image: the
// engine refuses to write it. QEMU is optional here; the lock test above
// covers the same locks without it.
TEST(FatFiles, RunningQemuRefusesWriting)
{
    ASSERT_TRUE(tools_present());
    if (shell("command -v qemu-system-i386 >/dev/null") != 0)
        GTEST_SKIP() << "qemu-system-i386 is not installed";
    Scratch disk(KINDS[0]);
    ASSERT_TRUE(disk.made());
    disk.put("CONFIG.SYS", "FILES=10\r\n");
    std::string before = disk.digest();
    std::string drive = "file=" + disk.image() + ",format=raw,if=floppy";
    pid_t qemu = fork();
    ASSERT_GE(qemu, 0);
    if (qemu == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execlp("qemu-system-i386", "qemu-system-i386", "-S", "-nodefaults", "-display", "none", "-drive",
               drive.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // Up to 30 seconds for QEMU to open the image and lock it.
    bool held = false;
    for (int i = 0; i < 600 && !(held = locked(disk.image())); i++) {
        if (waitpid(qemu, nullptr, WNOHANG) == qemu) {
            qemu = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (held) {
        EXPECT_EQ(result_name(replace(disk.engine_name(), "CONFIG.SYS", "FILES=15\r\n")),
                  std::string("IMAGE_IN_USE"));
    }
    if (qemu > 0) {
        kill(qemu, SIGKILL);
        waitpid(qemu, nullptr, 0);
    }
    ASSERT_TRUE(held) << "QEMU did not lock the image";
    EXPECT_EQ(disk.digest(), before);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ImageKinds, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<Kind>& info) { return std::string(info.param.name); });

const Kind& diskette()
{
    return KINDS[0];
}

TEST(FatFiles, MissingImage)
{
    std::string read;
    EXPECT_EQ(read_whole("/nonexistent-folder/disk.img", "CONFIG.SYS", &read), IMAGE_MISSING);
    EXPECT_EQ(replace("/nonexistent-folder/disk.img", "CONFIG.SYS", "x"), IMAGE_MISSING);
    EXPECT_EQ(replace("/nonexistent-folder/disk.img@@512", "CONFIG.SYS", "x"), IMAGE_MISSING);
}

// A file the user may read but not write is read, and refused for writing.
// Root may write any file, so as root the refusal is tried as nobody.
TEST(FatFiles, ReadOnlyFatFile)
{
    ASSERT_TRUE(tools_present());
    Scratch disk(diskette());
    ASSERT_TRUE(disk.made());
    disk.put("CONFIG.SYS", "FILES=10\r\n");
    ASSERT_EQ(chmod(disk.image().c_str(), 0444), 0);
    std::string before = disk.digest();
    std::string read;
    EXPECT_EQ(read_whole(disk.engine_name(), "CONFIG.SYS", &read), FAT_OK);
    if (geteuid() != 0) {
        EXPECT_EQ(result_name(replace(disk.engine_name(), "CONFIG.SYS", "FILES=15\r\n")),
                  std::string("IMAGE_READ_ONLY"));
    } else {
        ASSERT_EQ(chmod(disk.path("").c_str(), 0755), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(100);
            _exit(replace(disk.engine_name(), "CONFIG.SYS", "FILES=15\r\n"));
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(result_name(WEXITSTATUS(status)), std::string("IMAGE_READ_ONLY"));
    }
    EXPECT_EQ(disk.digest(), before);
}

// Changes an image's bytes at an offset.
void poke(const std::string& image, uint64_t offset, const std::vector<unsigned char>& data)
{
    int fd = open(image.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(data.size()));
    close(fd);
}

struct Corruption {
    const char* name;
    size_t kind;                 // index in KINDS
    bool in_volume;              // offset from the volume's start, not the disk's
    uint64_t offset;
    std::vector<unsigned char> bytes;
    // The image file grown to this size first, so that a check of the
    // volume against the file's size does not hide the fault.
    off_t padded_to = 0;
};

// Boot sectors, partition tables and chains that contradict themselves are
// bad images, and nothing is written to them.
TEST(FatFiles, InconsistentImagesAreRefused)
{
    ASSERT_TRUE(tools_present());
    // On the diskette CONFIG.SYS is in cluster 2 and 3; its FAT entries are
    // bytes 3 to 5 of the FAT at byte 512; the root is at byte 9728.
    const Corruption corruptions[] = {
        {"no jump", 0, true, 0, {0x00}},
        {"sector size 256", 0, true, 11, {0x00, 0x01}},
        {"sector size 0", 0, true, 11, {0x00, 0x00}},
        {"sector size 600, no power of two", 0, true, 11, {0x58, 0x02}, 4 << 20},
        {"3 sectors a cluster", 0, true, 13, {3}},
        {"no reserved sector", 0, true, 14, {0, 0}},
        {"no FAT", 0, true, 16, {0}},
        {"more sectors than the image", 0, true, 19, {0x81, 0x0B}},
        {"FAT too small", 0, true, 22, {1, 0}},
        {"bad media byte", 0, true, 21, {0x12}},
        {"no root entries", 0, true, 17, {0, 0}},
        {"chain into itself", 0, true, 512 + 3, {0x02, 0x00}},
        {"chain ends early", 0, true, 512 + 3, {0xFF, 0x0F}},
        {"chain through a free cluster", 0, true, 512 + 3, {0x03, 0x00, 0x00}},
        {"first cluster out of range", 0, true, 9728 + 26, {0xFF, 0x7F}},
        {"root cluster out of range", 4, true, 44, {0xFF, 0xFF, 0xFF, 0x0F}},
        {"root cluster 1", 4, true, 44, {1, 0, 0, 0}},
        {"FAT32 with root entries", 4, true, 17, {0, 2}},
        {"partition past the disk", 5, false, 446 + 12, {0xFF, 0xFF, 0xFF, 0x00}},
        {"partition boot flag", 5, false, 446, {0x12}},
        {"partition not FAT", 5, false, 446 + 4, {0x83}},
    };
    for (const Corruption& corruption : corruptions) {
        SCOPED_TRACE(corruption.name);
        const Kind& kind = KINDS[corruption.kind];
        Scratch disk(kind);
        ASSERT_TRUE(disk.made());
        disk.put("CONFIG.SYS", pattern(700, 9));
        std::string read;
        ASSERT_EQ(read_whole(disk.engine_name(), "CONFIG.SYS", &read), FAT_OK);
        if (corruption.padded_to > 0) {
            ASSERT_EQ(truncate(disk.image().c_str(), corruption.padded_to), 0);
        }
        poke(disk.image(), (corruption.in_volume ? kind.volume_offset : 0) + corruption.offset, corruption.bytes);
        std::string before = disk.digest();
        EXPECT_EQ(result_name(read_whole(disk.engine_name(), "CONFIG.SYS", &read)), std::string("FAT_BAD"));
        EXPECT_NE(replace(disk.engine_name(), "CONFIG.SYS", "FILES=15\r\n"), FAT_OK);
        EXPECT_EQ(disk.digest(), before);
    }
}

// A FAT32 root directory whose chain leads back into itself is a bad image:
// a search through it for a name that is not there ends, and nothing is
// written. The root's first cluster is filled, so that no end mark stops
// the search before the chain is followed.
TEST(FatFiles, RootChainIntoItselfIsRefused)
{
    ASSERT_TRUE(tools_present());
    const Kind& kind = KINDS[4];
    ASSERT_EQ(kind.fat_bits, 32);
    Scratch disk(kind);
    ASSERT_TRUE(disk.made());
    std::string boot(512, '\0');
    std::ifstream(disk.image(), std::ios::binary).read(&boot[0], 512);
    auto number = [&](size_t at, size_t size) {
        uint64_t value = 0;
        for (size_t i = size; i-- > 0;)
            value = value << 8 | static_cast<unsigned char>(boot[at + i]);
        return value;
    };
    uint64_t bytes_per_sector = number(11, 2);   // BPB_BytsPerSec
    uint64_t entries = bytes_per_sector * number(13, 1) / 32;  // BPB_SecPerClus
    uint64_t reserved = number(14, 2);           // BPB_RsvdSecCnt
    uint64_t root = number(44, 4);               // BPB_RootClus
    for (uint64_t i = 0; i < entries; i++)
        disk.put("F" + std::to_string(i) + ".SYS", "FILES=10\r\n");
    std::vector<unsigned char> self = {static_cast<unsigned char>(root), static_cast<unsigned char>(root >> 8),
                                       static_cast<unsigned char>(root >> 16), 0};
    poke(disk.image(), reserved * bytes_per_sector + root * 4, self);
    std::string before = disk.digest();
    std::string read;
    EXPECT_EQ(result_name(read_whole(disk.engine_name(), "NOSUCH.SYS", &read)), std::string("FAT_BAD"));
    EXPECT_NE(replace(disk.engine_name(), "NOSUCH.SYS", "FILES=15\r\n"), FAT_OK);
    EXPECT_EQ(disk.digest(), before);
}

// On a 2 GiB FAT32 image, a run that changes nothing reads at most 64 KiB of
// it, and a raise (the read, then the new version) moves at most 256 KiB,
// reads and writes together: the engine reads single sectors on demand and
// looks for free clusters from FSInfo's hint, never a whole FAT.
TEST(FatFiles, BytesMovedOnALargeVolume)
{
    ASSERT_TRUE(tools_present());
    const Kind large = {"fat32_2gib", "make_image fat32-2g \"$IMG\"", "", "", 0, 32};
    Scratch disk(large);
    ASSERT_TRUE(disk.made());
    disk.put("AUTOEXEC.BAT", pattern(40000, 4));
    disk.put("COMMAND.COM", pattern(66000, 6));
    std::string text = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=10\r\nBUFFERS=20\r\n" + std::string(600, 'x') + "\r\n";
    disk.put("CONFIG.SYS", text, "+h");

    std::string read;
    ASSERT_EQ(read_whole(disk.engine_name(), "CONFIG.SYS", &read), FAT_OK);
    ASSERT_EQ(read, text);
    Traffic no_change = last_traffic();
    std::string raised = "DEVICE=C:\\DOS\\HIMEM.SYS\r\nFILES=15\r\nBUFFERS=20\r\n" + std::string(600, 'x') + "\r\n";
    ASSERT_EQ(replace(disk.engine_name(), "CONFIG.SYS", raised), FAT_OK);
    Traffic raise = last_traffic();
    std::cout << "no change: " << no_change.read << " bytes read; raise: " << raise.read << " read + "
              << raise.written << " written\n";
    RecordProperty("no_change_read", std::to_string(no_change.read));
    RecordProperty("raise_read", std::to_string(raise.read));
    RecordProperty("raise_written", std::to_string(raise.written));
    EXPECT_EQ(no_change.written, 0u);
    EXPECT_LE(no_change.read, 64u * 1024);
    EXPECT_LE(raise.read + raise.written, 256u * 1024);

    std::string report;
    EXPECT_EQ(disk.fsck(&report), 0) << report;
    EXPECT_EQ(disk.mtype("CONFIG.SYS"), raised);
}

}  // namespace
