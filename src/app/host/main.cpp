// The host program's entry: ready the machine, run once, end with the run's status.
#include "app/run.h"
#include "platform/platform.h"

int main()
{
    if (!start_platform())
        end_process(EXIT_ERROR);
    end_process(run());
}
