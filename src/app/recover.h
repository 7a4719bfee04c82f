// A configuration file that a change cut short left missing, brought back
// from the new file the change left beside it.
#pragma once

#include "platform/platform.h"

// Opens the file at path for reading, as open_text_file does. Where it is
// missing and a cut change left its new version beside it, says so and,
// with consent, puts that version in its place and opens it (Esc ends the
// process). Gives EXIT_ERROR when it could not be put in place,
// CHANGE_WITHHELD when consent was withheld, else EXIT_DONE with the file,
// or NO_FILE for a missing one, in *file.
int open_or_restore(const char* path, TextFile* file);
