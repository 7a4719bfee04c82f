// The floor of a run on the disk of a virtual machine: qemu-nbd started on
// the image and stopped again, through the program's own nbd source (the
// same command, the same handshake), with no request in between.
//
// usage: nbd_floor IMAGE [write]      (write: the server opens it for writing)
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "fat/fat.h"
#include "platform/posix/vm_disk/disk_format.h"
#include "platform/posix/vm_disk/nbd_source.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: nbd_floor IMAGE [write]\n");
        return 2;
    }
    unsigned char head[FORMAT_HEAD_SIZE];
    int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    ssize_t got = fd >= 0 ? pread(fd, head, sizeof head, 0) : -1;
    if (fd >= 0)
        close(fd);
    int format = got > 0 ? disk_format(head, static_cast<int>(got)) : NO_VM_FORMAT;
    const BlockSource* block = 0;
    if (format_driver(format) == 0 ||
        open_nbd_source(argv[1], format, argc == 3 && strcmp(argv[2], "write") == 0, &block) != FAT_OK) {
        fprintf(stderr, "nbd_floor: %s cannot be served: %s\n", argv[1], nbd_trouble());
        return 1;
    }
    end_nbd_server();
    return 0;
}
