// qemu-nbd started by libnbd with systemd socket activation: the socket is
// a private pair between the two processes, and the server ends when the
// client disconnects, or when the client dies. qemu-nbd's standard error is
// a pipe of ours, so that what it says never lands on the prompts' screen;
// when it refuses an image, its words are kept to explain the refusal.
#include <errno.h>
#include <fcntl.h>
#include <libnbd.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "fat/fat.h"
#include "platform/posix/vm_disk/disk_format.h"
#include "platform/posix/vm_disk/nbd_source.h"

// How long to wait for the rest of qemu-nbd's words once it has refused.
static const int WORDS_WAIT_MS = 2000;
// How long a run ended by a signal waits for qemu-nbd to let the image go.
static const int SERVER_END_WAIT_MS = 10000;
// The most children of ours looked through to tell which one is qemu-nbd.
static const int MAX_CHILDREN = 64;

static struct nbd_handle* handle;
static int words_pipe = -1;      // qemu-nbd's standard error, while it runs
static BlockSource block;
static char trouble[512];
static char served[PATH_MAX];    // the image the server serves, while it runs
static int served_for_writing;
// qemu-nbd's process while it runs, 0 when unknown; a signal handler reads it.
static volatile pid_t server = 0;

const char* nbd_trouble()
{
    return trouble;
}

static int read_disk(void*, uint64_t offset, void* buffer, uint32_t count)
{
    return nbd_pread(handle, buffer, count, offset, 0) == 0;
}

static int write_disk(void*, uint64_t offset, const void* buffer, uint32_t count)
{
    return nbd_pwrite(handle, buffer, count, offset, 0) == 0;
}

// qemu-nbd's default cache mode turns a flush into fdatasync of the image.
static int flush_disk(void*)
{
    return nbd_flush(handle, 0) == 0;
}

// Whether a program by this name is on the PATH, as execvp would find it.
static int on_path(const char* program)
{
    const char* path = getenv("PATH");
    if (path == 0)
        path = "/usr/local/bin:/usr/bin:/bin";
    while (*path != '\0') {
        const char* end = strchr(path, ':');
        size_t length = end != 0 ? static_cast<size_t>(end - path) : strlen(path);
        char candidate[PATH_MAX];
        int written = snprintf(candidate, sizeof candidate, "%.*s/%s", static_cast<int>(length),
                               length == 0 ? "." : path, program);
        if (written > 0 && written < static_cast<int>(sizeof candidate) && access(candidate, X_OK) == 0)
            return 1;
        path += length + (end != 0);
    }
    return 0;
}

// QEMU's options for the image: the format's driver over a plain file, so
// that no part of the path can name a protocol or options of its own (a
// comma is doubled to stand for itself). Read-only, the image is shared
// with an emulator that runs it, as reading it is harmless; for writing,
// qemu-nbd takes QEMU's locks, which refuse an image in use.
static int image_options(const char* path, int format, int for_writing, char* options, size_t size)
{
    size_t at = static_cast<size_t>(
        snprintf(options, size, "driver=%s,%sfile.driver=file,file.filename=", format_driver(format),
                 for_writing ? "" : "read-only=on,force-share=on,"));
    for (const char* c = path; *c != '\0'; c++) {
        if (at + 3 > size)
            return 0;
        options[at++] = *c;
        if (*c == ',')
            options[at++] = ',';
    }
    options[at] = '\0';
    return 1;
}

// Keeps what qemu-nbd said before it ended, up to the end of its words or
// WORDS_WAIT_MS.
static void keep_words(int from)
{
    size_t kept = 0;
    struct pollfd ready = {from, POLLIN, 0};
    while (kept + 1 < sizeof trouble && poll(&ready, 1, WORDS_WAIT_MS) > 0) {
        ssize_t got = read(from, trouble + kept, sizeof trouble - 1 - kept);
        if (got <= 0)
            break;
        kept += static_cast<size_t>(got);
    }
    trouble[kept] = '\0';
}

// The processes that are children of ours, from Linux's list of them;
// gives how many (0 where the kernel keeps no such list).
static int our_children(pid_t* children)
{
    char name[64];
    snprintf(name, sizeof name, "/proc/self/task/%d/children", static_cast<int>(getpid()));
    char list[MAX_CHILDREN * 12];
    int fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    ssize_t got = read(fd, list, sizeof list - 1);
    close(fd);
    int count = 0;
    list[got > 0 ? got : 0] = '\0';
    for (char* at = list; count < MAX_CHILDREN && *at != '\0';) {
        char* end = 0;
        long pid = strtol(at, &end, 10);
        if (end == at)
            break;
        children[count++] = static_cast<pid_t>(pid);
        at = end;
    }
    return count;
}

// The child that is not among before, which libnbd's socket activation has
// just started; 0 if there is not exactly one. libnbd keeps the pid to
// itself, and a signal handler cannot ask libnbd anyway.
static pid_t new_child(const pid_t* before, int before_count)
{
    pid_t now[MAX_CHILDREN];
    int now_count = our_children(now);
    pid_t found = 0;
    for (int i = 0; i < now_count; i++) {
        int known = 0;
        for (int j = 0; j < before_count; j++)
            known = known || now[i] == before[j];
        if (!known) {
            if (found != 0)
                return 0;
            found = now[i];
        }
    }
    return found;
}

// Waits until the server has answered the handshake, or ended. Gives 1 when
// connected.
static int finish_handshake()
{
    while (nbd_aio_is_connecting(handle)) {
        if (nbd_poll(handle, -1) == -1 && nbd_get_errno() != EINTR)
            return 0;
    }
    return nbd_aio_is_ready(handle);
}

// Starts qemu-nbd with its standard error on a new pipe. Gives 1 when
// connected, with the pipe's reading end in words_pipe.
static int connect_server(char* options, int for_writing)
{
    int pipe_ends[2];
    if (pipe2(pipe_ends, O_CLOEXEC) != 0)
        return 0;
    // qemu-nbd ends by itself when its client goes, but only once their
    // handshake is done: a client that dies before (killed, or crashed)
    // would leave it running for good, holding the image's locks. setpriv
    // (util-linux) has it sent SIGTERM when we end, whenever that is, and
    // keeps its process id, which socket activation checks.
    char setpriv[] = "setpriv";
    char pdeathsig[] = "--pdeathsig=TERM";
    char program[] = "qemu-nbd";
    char image_opts[] = "--image-opts";
    char read_only[] = "--read-only";
    char cache[] = "--cache=writeback";
    char* arguments[] = {setpriv, pdeathsig, program, cache, image_opts, for_writing ? options : read_only,
                         for_writing ? 0 : options, 0};
    char** command = on_path(setpriv) ? arguments : arguments + 2;
    // The child's standard streams: nothing to read, and nowhere to print
    // but the pipe of its words, so that nothing of it lands among the
    // prompts and a pipe that reads our output does not wait on it. Ours
    // are ours again at once.
    int null_device = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int child_streams[3] = {null_device, null_device, pipe_ends[1]};
    int saved[3];
    int ready = null_device >= 0;
    for (int fd = 0; fd < 3; fd++) {
        saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ready = ready && saved[fd] >= 0;
    }
    int started = 0;
    // qemu-nbd runs in our process group, the terminal's foreground one:
    // Ctrl+C, Ctrl+\ or Ctrl+Z typed there, or a hangup, would end or stop
    // it in the middle of a change that holds those signals off. It starts
    // with them blocked, as it inherits them, and never takes one; here they
    // wait until it is started, not for the handshake, which a server that
    // never answers would make endless.
    sigset_t terminal_signals, old_mask;
    sigemptyset(&terminal_signals);
    sigaddset(&terminal_signals, SIGINT);
    sigaddset(&terminal_signals, SIGQUIT);
    sigaddset(&terminal_signals, SIGTSTP);
    sigaddset(&terminal_signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &terminal_signals, &old_mask);
    for (int fd = 0; ready && fd < 3; fd++)
        ready = dup2(child_streams[fd], fd) >= 0;
    pid_t children[MAX_CHILDREN];
    int children_count = our_children(children);
    if (ready)
        started = nbd_aio_connect_systemd_socket_activation(handle, command) == 0;
    if (started)
        server = new_child(children, children_count);
    for (int fd = 0; fd < 3; fd++) {
        if (saved[fd] >= 0) {
            dup2(saved[fd], fd);
            close(saved[fd]);
        }
    }
    sigprocmask(SIG_SETMASK, &old_mask, 0);
    if (null_device >= 0)
        close(null_device);
    close(pipe_ends[1]);
    words_pipe = pipe_ends[0];
    return started && finish_handshake();
}

int open_nbd_source(const char* path, int format, int for_writing, const BlockSource** result)
{
    trouble[0] = '\0';
    if (handle != 0 && strcmp(path, served) == 0 && served_for_writing >= for_writing) {
        *result = &block;
        return FAT_OK;
    }
    if (!on_path("qemu-nbd")) {
        snprintf(trouble, sizeof trouble,
                 "qemu-nbd, which opens %s images, is not installed (Debian: apt-get install qemu-utils)\n",
                 format_name(format));
        return NBD_NO_SERVER;
    }
    end_nbd_server();
    char options[PATH_MAX * 2 + 128];
    if (format_driver(format) == 0 || strlen(path) >= sizeof served ||
        !image_options(path, format, for_writing, options, sizeof options))
        return FAT_BAD;
    handle = nbd_create();
    if (handle == 0)
        return FAT_IO;
    // Some formats (VHDX, QED) have qemu-nbd ask for 512-byte alignment,
    // which libnbd would enforce on each request; qemu-nbd itself takes any
    // request and reads around it, as the engine's 32-byte directory entry
    // write needs.
    nbd_set_strict_mode(handle, nbd_get_strict_mode(handle) & ~LIBNBD_STRICT_ALIGN);
    if (!connect_server(options, for_writing)) {
        keep_words(words_pipe);
        end_nbd_server();
        return NBD_REFUSED;
    }
    int64_t size = nbd_get_size(handle);
    if (size < 0) {
        end_nbd_server();
        return FAT_IO;
    }
    block = {0, static_cast<uint64_t>(size), read_disk, write_disk, flush_disk};
    strcpy(served, path);
    served_for_writing = for_writing;
    *result = &block;
    return FAT_OK;
}

void close_nbd_source()
{
}

void end_nbd_server()
{
    server = 0;
    if (handle != 0)
        nbd_close(handle);
    handle = 0;
    if (words_pipe >= 0)
        close(words_pipe);
    words_pipe = -1;
}

// qemu-nbd ends cleanly on SIGTERM: it lets go of the image, and of QEMU's
// locks on it, before it exits.
void end_nbd_server_on_signal()
{
    pid_t pid = server;
    if (pid <= 0 || kill(pid, SIGTERM) != 0)
        return;
    const struct timespec step = {0, 1000000};
    for (int waited = 0; waited < SERVER_END_WAIT_MS; waited++) {
        if (waitpid(pid, 0, WNOHANG) != 0)
            return;
        nanosleep(&step, 0);
    }
}
