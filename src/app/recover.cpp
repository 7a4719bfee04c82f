// A configuration file that a change cut short left missing, brought back
// from the new file the change left beside it.
#include "app/recover.h"

#include "app/run.h"
#include "console/prompts.h"

int open_or_restore(const char* path, TextFile* file)
{
    char leftover[LEFTOVER_PATH_SIZE];
    // Once put in place, the file is opened as if it had been there.
    while ((*file = open_text_file(path, "r")) == NO_FILE && find_leftover(path, leftover)) {
        print_formatted(STANDARD_ERROR, "\n%s, the new %s of a change cut short, will take its place\n",
                        leftover, path);
        if (!confirm_or_cancel())
            return CHANGE_WITHHELD;
        if (!restore_leftover(leftover, path))
            return EXIT_ERROR;
    }
    return EXIT_DONE;
}
