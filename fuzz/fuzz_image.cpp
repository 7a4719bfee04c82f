// Fuzz target: arbitrary bytes as a disk image, mounted for writing, its
// CONFIG.SYS found and read, then replaced (or created) by a new version.
// The image is sparse: the input is a header (the image's size and an
// optional volume offset, 32 bits each, little-endian) and then records of a
// 32-bit sector number and that 512-byte sector's bytes; every other byte of
// the image is zero. Checks that nothing is written unless the mount
// succeeded, that no write reaches past the image's end and the image keeps
// its size; crashes and hangs libFuzzer catches itself. The image's head is
// also told apart by the magic bytes of the disk formats of virtual
// machines, which must name a format the program knows.
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "invariants.h"
#include "platform/posix/image/image_source.h"
#include "platform/posix/vm_disk/disk_format.h"

using invariants::require;

namespace {

// The largest image made: enough for a small FAT32 volume.
const uint32_t MAX_IMAGE = 48u << 20;
const uint32_t SECTOR = 512;

uint64_t image_size;
bool writes_allowed;
int writes;

ssize_t watched_pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    require(writes_allowed, "the image was written though it did not mount");
    require(offset >= 0 && static_cast<uint64_t>(offset) + count <= image_size, "a write reaches past the image");
    writes++;
    return pwrite(fd, buffer, count, offset);
}

uint32_t get32(const uint8_t* at)
{
    return static_cast<uint32_t>(at[0] | at[1] << 8 | at[2] << 16) | static_cast<uint32_t>(at[3]) << 24;
}

// Makes the image the input describes in a memory file. Gives its descriptor.
int make_image(const uint8_t* data, size_t size, uint32_t* offset)
{
    uint32_t wanted = size >= 4 ? get32(data) : 0;
    *offset = size >= 8 ? get32(data + 4) : 0;
    image_size = SECTOR + wanted % MAX_IMAGE;
    int fd = memfd_create("image", MFD_CLOEXEC);
    require(fd >= 0, "no memory file");
    require(ftruncate(fd, static_cast<off_t>(image_size)) == 0, "the image could not be sized");
    for (size_t at = 8; at + 4 < size; at += 4 + SECTOR) {
        uint64_t place = static_cast<uint64_t>(get32(data + at)) * SECTOR;
        size_t length = size - at - 4 < SECTOR ? size - at - 4 : SECTOR;
        if (place + length <= image_size)
            require(pwrite(fd, data + at + 4, length, static_cast<off_t>(place)) == static_cast<ssize_t>(length),
                    "the image could not be filled");
    }
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ImageMount mount;
    static FatWriter writer;
    static unsigned char text[FAT_MAX_TEXT];
    FatVolume* volume = &mount.volume;

    invariants::begin_input(data, size);
    uint32_t offset;
    int fd = make_image(data, size, &offset);
    char image_name[64];
    if (offset != 0)
        snprintf(image_name, sizeof image_name, "/proc/self/fd/%d@@%u", fd, offset);
    else
        snprintf(image_name, sizeof image_name, "/proc/self/fd/%d", fd);

    // The image's head, as much of it as the drive table may read.
    static unsigned char head[FORMAT_HEAD_SIZE];
    ssize_t head_size = pread(fd, head, sizeof head, 0);
    require(head_size > 0, "the image's head could not be read");
    int format = disk_format(head, static_cast<int>(head_size));
    require(format >= NO_VM_FORMAT && format <= REFUSED_STREAM_OPTIMIZED, "a disk format the program does not know");
    require((format_driver(format) != 0) == (format > NO_VM_FORMAT && format < FIRST_REFUSED),
            "a format with no driver, or a refused one with one");

    image_calls.pwrite = watched_pwrite;
    writes_allowed = false;
    writes = 0;
    int mounted = mount_image_name(&mount, image_name, 1);
    require(writes == 0, "the mount wrote");
    if (mounted == FAT_OK) {
        writes_allowed = true;
        FatFile file;
        int found = find_root_file(volume, "config.sys", &file);
        int length = 0;
        if (found == FAT_OK) {
            int got;
            while ((got = read_file(volume, &file, text + length, 512)) > 0 && length + 512 + 10 < FAT_MAX_TEXT)
                length += got;
            found = got < 0 ? FAT_BAD : FAT_OK;
        }
        require(writes == 0, "reading wrote");
        if ((found == FAT_OK || found == FAT_NO_FILE) &&
            start_new_version(volume, &file, stamp_now(), &writer) == FAT_OK) {
            memcpy(text + length, "FILES=15\r\n", 10);
            write_new(&writer, text, length + 10);
            finish_new(&writer, 1);
        }
        unmount_image(&mount);
    }
    struct stat status;
    require(fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_size) == image_size,
            "the image changed its size");
    close(fd);
    return 0;
}
