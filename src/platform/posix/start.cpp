// Readying the host: streams, drives and the terminal as the keyboard; and the
// one block of memory the program asks for.
#include <stdlib.h>

#include "platform/platform.h"
#include "platform/posix/host.h"

int start_platform()
{
    start_streams();
    map_drives();
    if (!open_keyboard()) {
        print_formatted(STANDARD_ERROR,
                        "\nerror: no terminal to read the keyboard from (/dev/tty)\n");
        return 0;
    }
    return 1;
}

void* allocate_zeroed(unsigned size)
{
    return calloc(1, size);
}

void release_memory(void* block)
{
    free(block);
}
