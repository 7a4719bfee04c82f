// Drives mapped to the disks of virtual machines (qcow2, QED, VMDK, VDI,
// VHDX, dynamic VHD), told by their magic bytes when the drives are mapped,
// and read and written through qemu-nbd.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fat/fat.h"
#include "platform/posix/backend.h"
#include "platform/posix/host.h"
#include "platform/posix/vm_disk/disk_format.h"
#include "platform/posix/vm_disk/nbd_source.h"

// The format of the regular file at path, or NO_VM_FORMAT.
static int format_of(const char* path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return NO_VM_FORMAT;
    // The magic bytes alone, as every raw image is looked at too; more only
    // for a VMDK descriptor's text.
    unsigned char head[FORMAT_HEAD_SIZE];
    struct stat status;
    ssize_t got = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? pread(fd, head, FORMAT_MAGIC_SIZE, 0) : -1;
    if (got > 0 && is_descriptor(head, static_cast<int>(got)))
        got = pread(fd, head, sizeof head, 0);
    close(fd);
    return got > 0 ? disk_format(head, static_cast<int>(got)) : NO_VM_FORMAT;
}

static int claims_vm_disk(Drive* drive)
{
    drive->kind = format_of(drive->path);
    return drive->kind != NO_VM_FORMAT;
}

static int open_vm_disk(const Drive* drive, int for_writing, const BlockSource** block)
{
    if (drive->kind >= FIRST_REFUSED) {
        char why[PATH_MAX + 64];
        const char* name = format_name(drive->kind);
        // "an encrypted qcow2 image", "a qcow (version 1) image"
        const char* article = name[0] != '\0' && strchr("aeiou", name[0]) != 0 ? "an" : "a";
        snprintf(why, sizeof why, "%s is %s %s image, which is left as it is\n", drive->path, article, name);
        set_drive_trouble(why);
        return NBD_REFUSED;
    }
    int result = open_nbd_source(drive->path, drive->kind, for_writing, block);
    if (result != FAT_OK)
        set_drive_trouble(nbd_trouble());
    return result;
}

static const VolumeSource NBD_DISK = {open_vm_disk, close_nbd_source, end_nbd_server,
                                       end_nbd_server_on_signal};

extern const DriveBackend VM_DISK_BACKEND = {claims_vm_disk, open_on_volume, start_on_volume, 1, &NBD_DISK};
