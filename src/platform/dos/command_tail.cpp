// The command tail in the program segment prefix.
#include "platform/dos/command_tail.h"

#include <stdint.h>

// The second half of the program segment prefix, from 80h on (start.S): the
// tail's length, then its text and a CR, in 127 bytes at most.
struct TailInPrefix {
    uint8_t length;
    char text[127];
};
extern "C" TailInPrefix command_tail_in_prefix;

char* command_tail()
{
    // A length past the room for the text and its CR is cut to the room.
    unsigned length = command_tail_in_prefix.length;
    if (length > sizeof command_tail_in_prefix.text - 1)
        length = sizeof command_tail_in_prefix.text - 1;
    command_tail_in_prefix.text[length] = '\0';
    return command_tail_in_prefix.text;
}
