// The DOS program's entry: read the command line, ready the machine, then
// show the help, refuse a mistake or run once, and end with the status.
#include "app/dos_command_line.h"
#include "app/run.h"
#include "platform/dos/command_tail.h"
#include "platform/platform.h"

int main()
{
    // Before anything can overwrite it.
    char* tail = command_tail();
    if (!start_platform())
        end_process(EXIT_ERROR);
    const char* mistake = 0;
    int asked = read_command_line(tail, &mistake);
    if (asked == SHOW_HELP) {
        show_help();
        end_process(EXIT_DONE);
    }
    if (asked == BAD_ARGUMENT) {
        refuse_argument(mistake);
        end_process(EXIT_BAD_ARGUMENT);
    }
    end_process(run());
}
