// A virtual machine's disk as a block source, through QEMU's own block
// layer: qemu-nbd serves the image on a private socket, and libnbd is the
// client. No root, no kernel module, and the server is reachable through
// that socket alone.
#pragma once

#include "fat/block_source.h"

// Why a disk could not be opened, beyond the engine's results.
enum NbdTrouble {
    NBD_NO_SERVER = 32,   // qemu-nbd is not installed
    NBD_REFUSED           // qemu-nbd would not serve the image (its words are kept)
};

// Serves the image at path, of the format format_driver names, and
// connects to it; read-only unless for_writing. The server kept from the
// last open serves again when it serves the same path and was started for
// writing or need not be; any other is ended first. Gives FAT_OK with
// *block, NBD_NO_SERVER, NBD_REFUSED or FAT_IO; on anything but FAT_OK
// nothing is left running.
int open_nbd_source(const char* path, int format, int for_writing, const BlockSource** block);

// Lets the block source go, and keeps the server for the next open: a run
// looks for three files and reads one, each on a mount of its own, and
// starting qemu-nbd costs more than all of that.
void close_nbd_source();

// Disconnects, which ends the server.
void end_nbd_server();

// Ends the server from a signal handler, and waits (a bounded time) until
// it has let the image go: the run that ends by the signal leaves no one
// holding the disk.
void end_nbd_server_on_signal();

// What explains the last refusal to the user (qemu-nbd's own words, or
// which package to install), or an empty text.
const char* nbd_trouble();
