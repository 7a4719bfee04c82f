// The controlling terminal as the BIOS keyboard: key-at-a-time mode for the
// whole run, its old settings back at every end, bytes decoded into key words.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "platform/posix/host.h"
#include "platform/posix/key_decoder.h"
#include "platform/posix/unattended.h"

// How long to wait for the rest of a sequence after ESC before taking it as
// the Esc key, as terminal programs do.
static const int ESCAPE_WAIT_MS = 75;

static int keyboard = -1;
static struct termios saved;
static struct termios key_mode;
static volatile sig_atomic_t hung_up = 0;
// A line shown on standard error that an end by a signal erases.
static volatile sig_atomic_t line_shown = 0;

// Bytes read but not yet decoded.
static unsigned char pending[64];
static int pending_count = 0;

static void apply(const struct termios* settings)
{
    // Changing settings from the background would stop the process.
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGTTOU);
    sigprocmask(SIG_BLOCK, &block, &old);
    tcsetattr(keyboard, TCSADRAIN, settings);
    sigprocmask(SIG_SETMASK, &old, 0);
}

void restore_terminal()
{
    if (keyboard >= 0)
        apply(&saved);
}

// Standard error as it was when a line was first shown there: while
// qemu-nbd starts, standard error is lent to it.
static int line_stream = -1;

void note_line_shown(int shown)
{
    if (shown && line_stream < 0)
        line_stream = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    line_shown = shown;
}

static void end_on_signal(int signal_number)
{
    if (line_shown && line_stream >= 0)
        write_all(line_stream, ERASE_LINE, static_cast<int>(sizeof ERASE_LINE - 1));
    restore_terminal();
    discard_unfinished_file();
    end_kept_sources_on_signal();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

// Key mode again, when the program is in the terminal's foreground.
static void take_key_mode_back()
{
    if (tcgetpgrp(keyboard) == getpgrp())
        apply(&key_mode);
}

// Ctrl+Z: the shell gets its terminal back while the program is stopped.
static void stop_on_signal(int)
{
    int saved_errno = errno;
    restore_terminal();
    signal(SIGTSTP, SIG_DFL);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &unblock, 0);
    raise(SIGTSTP);
    // Continued; or never stopped at all, since the kernel drops the stop of
    // a group that no shell in the session could continue (a program started
    // with exec from the shell). Either way the run goes on in key mode.
    struct sigaction action = {};
    action.sa_handler = stop_on_signal;
    sigaction(SIGTSTP, &action, 0);
    take_key_mode_back();
    errno = saved_errno;
}

// Continued after any stop: key mode again, once the program has the terminal.
static void continue_on_signal(int)
{
    int saved_errno = errno;
    take_key_mode_back();
    errno = saved_errno;
}

static void note_hangup(int)
{
    hung_up = 1;
}

// Installs handler for signal_number unless the signal was ignored at start,
// as it is under nohup.
static void catch_signal(int signal_number, void (*handler)(int))
{
    struct sigaction old;
    sigaction(signal_number, 0, &old);
    if (old.sa_handler == SIG_IGN)
        return;
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, 0);
}

void catch_ending_signals()
{
    catch_signal(SIGINT, end_on_signal);
    catch_signal(SIGTERM, end_on_signal);
    catch_signal(SIGQUIT, end_on_signal);
}

int open_keyboard()
{
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (tcgetattr(fd, &saved) != 0) {
        close(fd);
        return 0;
    }
    keyboard = fd;

    // A hangup only marks the terminal lost; the prompt that waits ends the
    // run, and a rewrite under way is finished first. It is let through only
    // while a key is awaited.
    catch_signal(SIGHUP, note_hangup);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, 0);

    catch_ending_signals();
    catch_signal(SIGTSTP, stop_on_signal);
    catch_signal(SIGCONT, continue_on_signal);
    // An echo to a closed pipe fails quietly instead of ending the run.
    signal(SIGPIPE, SIG_IGN);

    key_mode = saved;
    key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL | IEXTEN));
    key_mode.c_iflag &= static_cast<tcflag_t>(~(ICRNL | INLCR | IGNCR | IXON));
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    apply(&key_mode);
    return 1;
}

static const char KEYBOARD_LOST[] = "\nerror: the terminal is gone, no keyboard to read\n";

// Waits up to timeout_ms (-1: no limit) for a byte from the terminal, with a
// hangup let in only here. Gives 1 when one is ready, 0 when the time ran
// out, -1 when the terminal is gone.
static int wait_for_byte(int timeout_ms)
{
    struct pollfd fd = {keyboard, POLLIN, 0};
    struct timespec limit = {timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    sigset_t during;
    sigprocmask(SIG_SETMASK, 0, &during);
    sigdelset(&during, SIGHUP);
    for (;;) {
        if (hung_up)
            return -1;
        int ready = ppoll(&fd, 1, timeout_ms < 0 ? 0 : &limit, &during);
        if (ready > 0)
            return 1;
        if (ready == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Reads what the terminal holds into pending. Gives 0 when the terminal is
// gone: it gives end of file or EIO, never a key.
static int read_pending()
{
    for (;;) {
        ssize_t got = read(keyboard, pending + pending_count,
                           sizeof pending - static_cast<size_t>(pending_count));
        if (got > 0) {
            pending_count += static_cast<int>(got);
            return 1;
        }
        if (got < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

static void drop_pending(int count)
{
    for (int i = count; i < pending_count; i++)
        pending[i - count] = pending[i];
    pending_count -= count;
}

int key_waiting()
{
    if (pending_count > 0)
        return 1;
    struct pollfd fd = {keyboard, POLLIN, 0};
    // A hangup or error counts as waiting, so that read_key meets it.
    return poll(&fd, 1, 0) > 0;
}

static int keyboard_lost()
{
    set_machine_trouble(KEYBOARD_LOST);
    return KEYBOARD_GONE;
}

int read_key_word()
{
    end_kept_sources();
    for (;;) {
        if (pending_count == 0 && (wait_for_byte(-1) < 0 || !read_pending()))
            return keyboard_lost();
        KeyCode key = 0;
        int full = pending_count == static_cast<int>(sizeof pending);
        int used = decode_key(pending, pending_count, full, &key);
        if (used == 0) {
            // Part of a sequence: the rest follows at once, or it was Esc.
            int more = wait_for_byte(ESCAPE_WAIT_MS);
            if (more < 0 || (more > 0 && !read_pending()))
                return keyboard_lost();
            if (more == 0)
                used = decode_key(pending, pending_count, 1, &key);
        }
        if (used > 0) {
            drop_pending(used);
            return key;
        }
    }
}
