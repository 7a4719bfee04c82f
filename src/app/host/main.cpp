// The host program's entry: options first, else ready the machine, run once,
// end with the run's status.
#include <stdio.h>

#include "app/host/command_line.h"
#include "app/run.h"
#include "platform/platform.h"

int main(int argc, char** argv)
{
    int status = run_command_line(argv + 1, argc - 1);
    if (status != RUN_INTERACTIVELY) {
        fflush(stdout);
        end_process(status);
    }
    if (!start_platform())
        end_process(EXIT_ERROR);
    end_process(run());
}
