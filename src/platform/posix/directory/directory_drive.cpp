// Drives mapped to host directories. A replacement is a new file beside the
// old one, which takes the old one's place in one rename once it is
// completely on disk, so a failure at any point leaves the old file as it
// was.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/backend.h"
#include "platform/posix/host.h"

// The new file of a replacement, with what it must take over from the file
// it replaces. The run writes one at a time.
struct Replacement {
    int fd;
    mode_t mode;        // permission bits the file keeps
    int keep_owner;
    uid_t owner;
    gid_t group;
    int creating;       // there must be no file to replace
    char target[PATH_MAX];
};

static Replacement replacement = {-1, 0, 0, 0, 0, 0, {}};

// The new file while it is not yet in place: the signal handlers remove it.
static char unfinished[PATH_MAX];
static volatile sig_atomic_t has_unfinished = 0;

void discard_unfinished_file()
{
    if (has_unfinished)
        unlink(unfinished);
}

// Holds off the signals that end or stop the process while the record of the
// new file and the file itself disagree.
void hold_signals(sigset_t* old)
{
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGQUIT);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGTSTP);
    sigprocmask(SIG_BLOCK, &block, old);
}

void release_signals(const sigset_t* old)
{
    sigprocmask(SIG_SETMASK, old, 0);
}

// Looks in directory for an entry called name in any letter case and copies
// its name to match. Gives 1 when there is one; 0 when there is none, or no
// such directory at all; -1 when the directory cannot be read through, so
// that there is no telling. Lists the directory without opendir, which would
// allocate.
static int find_entry(const char* directory, const char* name, char* match)
{
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
    int found = 0;
    alignas(8) char entries[4096];
    while (found == 0) {
        long got = syscall(SYS_getdents64, fd, entries, sizeof entries);
        if (got <= 0) {
            found = got < 0 ? -1 : 0;
            break;
        }
        for (long at = 0; at < got && found == 0;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            unsigned short length;
            memcpy(&length, entries + at + 16, sizeof length);
            const char* entry = entries + at + 19;
            if (strcasecmp(entry, name) == 0) {
                strcpy(match, entry);
                found = 1;
            }
            at += length;
        }
    }
    close(fd);
    return found;
}

static int is_plain_name(const char* name)
{
    if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        return 0;
    return strchr(name, '/') == 0 && strlen(name) <= NAME_MAX;
}

static int join_path(const char* directory, const char* name, char* host)
{
    int length = snprintf(host, PATH_MAX, "%s/%s", directory, name);
    return length > 0 && length < PATH_MAX;
}

// Turns NAME in a drive's directory into its host path. An entry of exactly
// that name is the file; else one whose name matches in any case; else a new
// file gets the name as written. Gives 1 with the path in host, 0 when the
// name can name no file here, and -1 when the directory cannot be read to
// tell which file it names: a file that is there in another case must then
// be neither taken for missing nor created a second time.
static int host_path(const char* directory, const char* name, char* host)
{
    if (!is_plain_name(name) || !join_path(directory, name, host))
        return 0;
    struct stat status;
    if (lstat(host, &status) == 0)
        return 1;
    char match[NAME_MAX + 1];
    int found = find_entry(directory, name, match);
    if (found == 0)
        return 1;
    return found > 0 ? join_path(directory, match, host) : -1;
}

// Follows symbolic links from path to the file they lead to.
static int follow_links(const char* path, char* resolved)
{
    char current[PATH_MAX];
    snprintf(current, sizeof current, "%s", path);
    for (int hops = 0; hops < 40; hops++) {
        struct stat status;
        if (lstat(current, &status) != 0)
            return 0;
        if (!S_ISLNK(status.st_mode)) {
            memcpy(resolved, current, sizeof current);
            return 1;
        }
        char link[PATH_MAX];
        ssize_t length = readlink(current, link, sizeof link - 1);
        if (length < 0)
            return 0;
        link[length] = '\0';
        char next[PATH_MAX];
        const char* slash = strrchr(current, '/');
        int written;
        if (link[0] == '/' || slash == 0)
            written = snprintf(next, sizeof next, "%s", link);
        else
            written = snprintf(next, sizeof next, "%.*s/%s",
                               static_cast<int>(slash - current), current, link);
        if (written < 0 || written >= static_cast<int>(sizeof next))
            return 0;
        memcpy(current, next, sizeof next);
    }
    return 0;
}

static int read_directory_file(OpenFile* file, unsigned char* buffer, int size)
{
    ssize_t got;
    do
        got = read(file->fd, buffer, static_cast<size_t>(size));
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int>(got);
}

static void close_directory_file(OpenFile* file)
{
    close(file->fd);
}

static const FileMethods READING = {read_directory_file, 0, close_directory_file, 0};

// A file that may be there but cannot be read is no missing file: creating
// a new one would cost its content.
static int open_in_directory(const Drive* drive, const char* name, OpenFile* file)
{
    char host[PATH_MAX];
    int found = host_path(drive->path, name, host);
    if (found == 0)
        return FILE_MISSING;
    if (found < 0)
        return FILE_UNREADABLE;
    struct stat status;
    // A link that leads nowhere (dangling, or round in a loop) holds no
    // file; a file that cannot be looked at may hold one.
    if (stat(host, &status) != 0)
        return errno == ENOENT || errno == ELOOP ? FILE_MISSING : FILE_UNREADABLE;
    int fd = open(host, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return FILE_UNREADABLE;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return FILE_UNREADABLE;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file->methods = &READING;
    file->fd = fd;
    return FILE_OPENED;
}

static mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

static int write_directory_file(OpenFile* file, const char* bytes, int count);
static int finish_in_directory(OpenFile* opened, int complete);
static const FileMethods REPLACEMENT = {0, write_directory_file, 0, finish_in_directory};

static int start_in_directory(const Drive* drive, const char* name, int must_be_new, OpenFile* opened)
{
    char host[PATH_MAX];
    if (host_path(drive->path, name, host) <= 0 || replacement.fd >= 0)
        return 0;
    Replacement* file = &replacement;
    file->creating = must_be_new;
    file->keep_owner = 0;

    // A link is kept, and the file it leads to is the one replaced.
    struct stat status;
    if (lstat(host, &status) == 0) {
        if (must_be_new || !follow_links(host, file->target) || stat(file->target, &status) != 0 ||
            !S_ISREG(status.st_mode))
            return 0;
        file->mode = status.st_mode & 07777;
        file->keep_owner = 1;
        file->owner = status.st_uid;
        file->group = status.st_gid;
    } else if (errno == ENOENT) {
        snprintf(file->target, sizeof file->target, "%s", host);
        file->mode = new_file_mode();
    } else {
        return 0;
    }

    // The new file goes beside the target, under a unique DOS-valid name, so
    // that a run that was killed never blocks the next one.
    const char* slash = strrchr(file->target, '/');
    int directory_length = slash == 0 ? 1 : static_cast<int>(slash - file->target);
    const char* directory = slash == 0 ? "." : file->target;
    sigset_t old;
    hold_signals(&old);
    int written = snprintf(unfinished, sizeof unfinished, "%.*s/CFXXXXXX.TMP",
                           directory_length, directory);
    int fd = -1;
    if (written > 0 && written < static_cast<int>(sizeof unfinished))
        fd = mkostemps(unfinished, 4, O_CLOEXEC);
    has_unfinished = fd >= 0;
    release_signals(&old);
    file->fd = fd;
    opened->methods = &REPLACEMENT;
    opened->fd = fd;
    return fd >= 0;
}

static int write_directory_file(OpenFile* file, const char* bytes, int count)
{
    return write_all(file->fd, bytes, count);
}

// Makes the rename itself last through a crash, where the file system allows.
static void sync_directory_of(const char* path)
{
    const char* slash = strrchr(path, '/');
    char directory[PATH_MAX];
    if (slash == 0)
        snprintf(directory, sizeof directory, ".");
    else
        snprintf(directory, sizeof directory, "%.*s", static_cast<int>(slash - path), path);
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Gives the new file the target's name; a file being created takes no
// existing one's place.
static int put_in_place(const Replacement* file)
{
    if (!file->creating)
        return rename(unfinished, file->target) == 0;
    if (renameat2(AT_FDCWD, unfinished, AT_FDCWD, file->target, RENAME_NOREPLACE) == 0)
        return 1;
    if (errno != EINVAL && errno != ENOSYS)
        return 0;
    // A file system without the no-replace rename: look first.
    struct stat status;
    if (lstat(file->target, &status) == 0 || errno != ENOENT)
        return 0;
    return rename(unfinished, file->target) == 0;
}

// Puts the complete new file in the target's place, or removes it.
static int finish_in_directory(OpenFile* opened, int complete)
{
    Replacement* file = &replacement;
    int fd = opened->fd;
    if (fd < 0 || fd != file->fd)
        return 0;
    file->fd = -1;
    int ok = complete;
    struct stat status;
    // Permission bits and owner are carried over where the file system keeps
    // them; where it cannot (FAT), that is no failure.
    if (ok && fstat(fd, &status) == 0) {
        if ((status.st_mode & 07777) != file->mode)
            fchmod(fd, file->mode);
        if (file->keep_owner && (status.st_uid != file->owner || status.st_gid != file->group)) {
            if (fchown(fd, file->owner, file->group) != 0) {
                // Not ours to give away: the file stays with its writer.
            }
        }
    }
    if (ok && fsync(fd) != 0)
        ok = 0;
    if (close(fd) != 0)
        ok = 0;
    sigset_t old;
    hold_signals(&old);
    if (ok && !put_in_place(file))
        ok = 0;
    if (!ok)
        unlink(unfinished);
    has_unfinished = 0;
    release_signals(&old);
    if (ok)
        sync_directory_of(file->target);
    return ok;
}

// Every mapping that no other backend claims is a directory, there now or
// yet to come.
static int claims_directory(Drive*)
{
    return 1;
}

extern const DriveBackend DIRECTORY_BACKEND = {claims_directory, open_in_directory, start_in_directory, 0, 0};
