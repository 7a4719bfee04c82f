// Image files and block devices as block sources.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/posix/image/image_source.h"

ImageCalls image_calls = {pread, pwrite, fsync};

// Reads a decimal byte offset with an optional K, M or G after it, which
// multiplies it by 1024, 1024^2 or 1024^3. Gives 1, or 0 for anything else
// or an offset that does not fit in 62 bits.
static int parse_offset(const char* text, uint64_t* offset)
{
    uint64_t value = 0;
    if (*text == '\0')
        return 0;
    for (; *text >= '0' && *text <= '9'; text++) {
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        if (value >> 40)
            return 0;
    }
    if (*text == 'K' || *text == 'k')
        value <<= 10, text++;
    else if (*text == 'M' || *text == 'm')
        value <<= 20, text++;
    else if (*text == 'G' || *text == 'g')
        value <<= 30, text++;
    *offset = value;
    return *text == '\0';
}

int split_image_name(const char* mapping, char path[PATH_MAX], int* has_offset, uint64_t* offset)
{
    const char* at = strstr(mapping, "@@");
    size_t length = at != 0 ? static_cast<size_t>(at - mapping) : strlen(mapping);
    *has_offset = at != 0;
    *offset = 0;
    if (length >= PATH_MAX)
        length = 0;
    memcpy(path, mapping, length);
    path[length] = '\0';
    return length > 0 && (at == 0 || parse_offset(at + 2, offset));
}

// Moves all count bytes between the image at offset and memory, going on
// after short transfers and interruptions. Gives 1, or 0 on an error or the
// end of the image.
static int transfer(void* context, uint64_t offset, unsigned char* memory, uint32_t count, int writing)
{
    int fd = static_cast<ImageSource*>(context)->fd;
    while (count > 0) {
        off_t at = static_cast<off_t>(offset);
        ssize_t moved = writing ? image_calls.pwrite(fd, memory, count, at) : image_calls.pread(fd, memory, count, at);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            return 0;
        memory += moved;
        offset += static_cast<uint64_t>(moved);
        count -= static_cast<uint32_t>(moved);
    }
    return 1;
}

static int read_image(void* context, uint64_t offset, void* buffer, uint32_t count)
{
    return transfer(context, offset, static_cast<unsigned char*>(buffer), count, 0);
}

static int write_image(void* context, uint64_t offset, const void* buffer, uint32_t count)
{
    // transfer hands the bytes to pwrite, which only reads them.
    return transfer(context, offset, static_cast<unsigned char*>(const_cast<void*>(buffer)), count, 1);
}

static int flush_image(void* context)
{
    return image_calls.fsync(static_cast<ImageSource*>(context)->fd) == 0;
}

// Refuses an image that another process has locked, then locks all of it.
// QEMU marks each image it has open with shared OFD locks on single bytes
// (from byte 100 for the uses it makes, from 200 for the uses it forbids
// others); any lock at all conflicts with a write lock over the whole file.
// Where the file system has no OFD locks nobody can hold one, so the image
// is used unlocked.
static int lock_image(int fd)
{
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0)
        return errno == EINVAL || errno == ENOLCK ? FAT_OK : FAT_IO;
    if (lock.l_type != F_UNLCK)
        return IMAGE_IN_USE;
    memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        if (errno == EAGAIN || errno == EACCES)
            return IMAGE_IN_USE;
        return errno == EINVAL || errno == ENOLCK ? FAT_OK : FAT_IO;
    }
    return FAT_OK;
}

static int open_image_file(ImageSource* image, const char* path, int for_writing)
{
    image->fd = open(path, (for_writing ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
    if (image->fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return IMAGE_MISSING;
        if (for_writing && (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY))
            return IMAGE_READ_ONLY;
        return FAT_IO;
    }
    struct stat status;
    if (fstat(image->fd, &status) != 0)
        return FAT_IO;
    if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode))
        return FAT_BAD;
    return FAT_OK;
}

int open_image_source(ImageSource* image, const char* path, int for_writing)
{
    image->fd = -1;
    image->block = {image, 0, read_image, write_image, flush_image};
    int result = path[0] != '\0' ? open_image_file(image, path, for_writing) : IMAGE_MISSING;
    if (result == FAT_OK && for_writing)
        result = lock_image(image->fd);
    if (result == FAT_OK) {
        off_t end = lseek(image->fd, 0, SEEK_END);
        if (end < 0)
            result = FAT_IO;
        else
            image->block.size = static_cast<uint64_t>(end);
    }
    if (result != FAT_OK)
        close_image_source(image);
    return result;
}

void close_image_source(ImageSource* image)
{
    if (image->fd >= 0)
        close(image->fd);
    image->fd = -1;
}

int mount_image(ImageMount* mount, const char* path, const uint64_t* offset, int for_writing)
{
    int result = open_image_source(&mount->image, path, for_writing);
    if (result == FAT_OK)
        result = mount_volume(&mount->volume, &mount->image.block, offset, for_writing);
    if (result != FAT_OK)
        close_image_source(&mount->image);
    return result;
}

int mount_image_name(ImageMount* mount, const char* image_name, int for_writing)
{
    char path[PATH_MAX];
    int has_offset;
    uint64_t offset;
    if (!split_image_name(image_name, path, &has_offset, &offset))
        return path[0] == '\0' ? static_cast<int>(IMAGE_MISSING) : static_cast<int>(FAT_BAD);
    return mount_image(mount, path, has_offset ? &offset : 0, for_writing);
}

void unmount_image(ImageMount* mount)
{
    close_image_source(&mount->image);
}

FatStamp stamp_now()
{
    time_t now = time(0);
    struct tm local;
    if (localtime_r(&now, &local) == 0 || local.tm_year < 80)
        return {(0 << 9) | (1 << 5) | 1, 0};
    unsigned year = static_cast<unsigned>(local.tm_year - 80);
    if (year > 127)
        year = 127;
    FatStamp stamp;
    stamp.date = static_cast<uint16_t>(year << 9 | static_cast<unsigned>(local.tm_mon + 1) << 5 |
                                       static_cast<unsigned>(local.tm_mday));
    stamp.time = static_cast<uint16_t>(static_cast<unsigned>(local.tm_hour) << 11 |
                                       static_cast<unsigned>(local.tm_min) << 5 |
                                       static_cast<unsigned>(local.tm_sec / 2));
    return stamp;
}
