// Readying the host: streams, drives and the terminal as the keyboard; and the
// one block of memory the program asks for.
#include <stdlib.h>

#include "platform/machine.h"
#include "platform/posix/host.h"

static const char* trouble = "";

void set_machine_trouble(const char* text)
{
    trouble = text;
}

const char* machine_trouble()
{
    return trouble;
}

int start_machine()
{
    start_streams();
    map_drives();
    if (!open_keyboard()) {
        set_machine_trouble("\nerror: no terminal to read the keyboard from (/dev/tty)\n");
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
