// key_wait PID: ends with status 0 when the program PID waits for a key now,
// 1 when it does not, 2 when it has ended, for harnesses that are not C++.
#include <stdlib.h>

#include "key_wait.h"

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    switch (key_wait_of(static_cast<pid_t>(atol(argv[1])))) {
    case WAITING: return 0;
    case NOT_WAITING: return 1;
    case GONE: return 2;
    }
    return 2;
}
