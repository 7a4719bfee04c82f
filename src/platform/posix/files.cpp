// Text files on mapped drives. Reading applies DOS's text-mode rules (CR LF
// reads as LF, 0x1A ends the text); writing turns LF into CR LF. A file opened
// for writing is a new file beside the old one, which takes the old one's
// place in one rename once it is completely on disk, so a failure at any
// point leaves the old file as it was.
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

#include "platform/platform.h"
#include "platform/posix/host.h"
#include "platform/text_reader.h"

struct HostFile {
    int in_use;
    int writing;
    int fd;             // -1 for a file that exists but could not be opened
    int failed;         // writing: a write has failed
    TextReader reader;  // reading
    unsigned char buffer[4096];
    size_t end;         // writing: bytes held
    mode_t mode;        // writing: permission bits the file keeps
    int keep_owner;
    uid_t owner;
    gid_t group;
    int creating;       // writing: there must be no file to replace
    char target[PATH_MAX];
};

// Handles given out start here, clear of STANDARD_ERROR.
static const TextFile FIRST_FILE = 3;
static HostFile files[2];

// The new file while it is not yet in place: the signal handlers remove it.
static char unfinished[PATH_MAX];
static volatile sig_atomic_t has_unfinished = 0;

void discard_unfinished_file()
{
    if (has_unfinished)
        unlink(unfinished);
}

static HostFile* lookup(TextFile file)
{
    int index = file - FIRST_FILE;
    if (index < 0 || index >= static_cast<int>(sizeof files / sizeof files[0]))
        return 0;
    return files[index].in_use ? &files[index] : 0;
}

static TextFile take_file(HostFile** taken)
{
    for (int i = 0; i < static_cast<int>(sizeof files / sizeof files[0]); i++) {
        if (!files[i].in_use) {
            HostFile* file = &files[i];
            file->in_use = 1;
            file->writing = 0;
            file->fd = -1;
            file->failed = 0;
            file->end = 0;
            file->keep_owner = 0;
            *taken = file;
            return FIRST_FILE + i;
        }
    }
    return NO_FILE;
}

// Holds off the signals that end or stop the process while the record of the
// new file and the file itself disagree.
static void hold_signals(sigset_t* old)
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

static void release_signals(const sigset_t* old)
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

// Turns "X:\NAME" into the path of NAME in drive X's directory. An entry of
// exactly that name is the file; else one whose name matches in any case;
// else a new file gets the name as written. Gives 1 with the path in host,
// 0 when the path can name no file here, and -1 when the directory cannot
// be read to tell which file it names: a file that is there in another case
// must then be neither taken for missing nor created a second time.
static int host_path(const char* path, char* host)
{
    if (path[0] == '\0' || path[1] != ':' || path[2] != '\\')
        return 0;
    const char* directory = drive_directory(path[0]);
    const char* name = path + 3;
    if (directory == 0 || !is_plain_name(name) || !join_path(directory, name, host))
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

// A file that may be there but cannot be read is no missing file: creating
// a new one would cost its content. It reads as a read error instead.
static int fill_from_file(void* context, unsigned char* buffer, int size)
{
    ssize_t got;
    do
        got = read(static_cast<HostFile*>(context)->fd, buffer, static_cast<size_t>(size));
    while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : static_cast<int>(got);
}

static TextFile open_for_reading(const char* host)
{
    struct stat status;
    if (host != 0 && stat(host, &status) != 0)
        return NO_FILE;
    HostFile* file;
    TextFile handle = take_file(&file);
    if (handle == NO_FILE)
        return NO_FILE;
    int fd = host == 0 ? -1 : open(host, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0 && (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))) {
        close(fd);
        fd = -1;
    }
    if (fd >= 0)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file->fd = fd;
    if (fd >= 0)
        start_text_reader(&file->reader, fill_from_file, file, file->buffer, sizeof file->buffer);
    else
        fail_text_reader(&file->reader);
    return handle;
}

static mode_t new_file_mode()
{
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

static TextFile open_for_writing(const char* host, int creating)
{
    HostFile* file;
    TextFile handle = take_file(&file);
    if (handle == NO_FILE)
        return NO_FILE;
    file->writing = 1;
    file->creating = creating;

    // A link is kept, and the file it leads to is the one replaced.
    struct stat status;
    if (lstat(host, &status) == 0) {
        if (creating || !follow_links(host, file->target) || stat(file->target, &status) != 0 ||
            !S_ISREG(status.st_mode)) {
            file->in_use = 0;
            return NO_FILE;
        }
        file->mode = status.st_mode & 07777;
        file->keep_owner = 1;
        file->owner = status.st_uid;
        file->group = status.st_gid;
    } else if (errno == ENOENT) {
        snprintf(file->target, sizeof file->target, "%s", host);
        file->mode = new_file_mode();
    } else {
        file->in_use = 0;
        return NO_FILE;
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
    if (fd < 0) {
        file->in_use = 0;
        return NO_FILE;
    }
    file->fd = fd;
    return handle;
}

TextFile open_text_file(const char* path, const char* mode)
{
    char host[PATH_MAX];
    int found = host_path(path, host);
    if (found == 0)
        return NO_FILE;
    if (strcmp(mode, "r") == 0)
        return open_for_reading(found > 0 ? host : 0);
    if ((strcmp(mode, "w") == 0 || strcmp(mode, "wx") == 0) && found > 0)
        return open_for_writing(host, mode[1] == 'x');
    return NO_FILE;
}

int read_line(char* buffer, int limit, TextFile handle)
{
    HostFile* file = lookup(handle);
    if (file == 0 || file->writing)
        return 0;
    return read_text_line(&file->reader, buffer, limit);
}

static void flush_file(HostFile* file)
{
    if (!file->failed && !write_all(file->fd, reinterpret_cast<char*>(file->buffer), file->end))
        file->failed = 1;
    file->end = 0;
}

static void put_byte(HostFile* file, char c)
{
    if (file->end == sizeof file->buffer)
        flush_file(file);
    file->buffer[file->end++] = static_cast<unsigned char>(c);
}

void file_put_char(TextFile handle, char c)
{
    HostFile* file = lookup(handle);
    if (file == 0 || !file->writing)
        return;
    if (c == '\n')
        put_byte(file, '\r');
    put_byte(file, c);
}

void write_text(const char* text, int length, TextFile file)
{
    for (int i = 0; i < length; i++)
        file_put_char(file, text[i]);
}

int file_failed(TextFile handle)
{
    HostFile* file = lookup(handle);
    return file == 0 || file->failed || (!file->writing && file->reader.failed);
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
static int put_in_place(const HostFile* file)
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
static int finish_rewrite(HostFile* file)
{
    flush_file(file);
    int ok = !file->failed;
    struct stat status;
    // Permission bits and owner are carried over where the file system keeps
    // them; where it cannot (FAT), that is no failure.
    if (ok && fstat(file->fd, &status) == 0) {
        if ((status.st_mode & 07777) != file->mode)
            fchmod(file->fd, file->mode);
        if (file->keep_owner && (status.st_uid != file->owner || status.st_gid != file->group)) {
            if (fchown(file->fd, file->owner, file->group) != 0) {
                // Not ours to give away: the file stays with its writer.
            }
        }
    }
    if (ok && fsync(file->fd) != 0)
        ok = 0;
    if (close(file->fd) != 0)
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

int close_file(TextFile handle)
{
    HostFile* file = lookup(handle);
    if (file == 0)
        return 0;
    int ok;
    if (file->writing) {
        ok = finish_rewrite(file);
    } else {
        if (file->fd >= 0)
            close(file->fd);
        ok = !file->reader.failed;
    }
    file->in_use = 0;
    return ok;
}
