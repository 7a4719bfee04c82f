// Whether a program on this host is waiting for a key right now. It waits
// for one only inside ppoll(2), so /proc/PID/syscall then begins with that
// call's number: the one place the terminal harnesses learn it, for the
// tests in C++ through this function and for the others through
// key_wait_main.cpp, so none of them writes a system call number down.
#pragma once

#include <sys/types.h>

enum KeyWait { NOT_WAITING = 0, WAITING = 1, GONE = -1 };

// WAITING when pid is blocked in ppoll, NOT_WAITING when it runs or waits
// in another call, GONE when its state cannot be read (it has ended).
KeyWait key_wait_of(pid_t pid);
