// Finding the FILES line and raising its value to FILES_TARGET.
#pragma once

#include "config/line_store.h"

// Index of the first slot that begins a line whose first token is "files" in
// any case, or -1.
int find_files_line(const LineStore* store, int line_count);

// Copies slot into line_copy (WORK_BUFFER_SIZE bytes) as read. When the value
// after the keyword is below FILES_TARGET, replaces the slot's text with the
// FILES_TARGET line and gives 1; otherwise leaves it and gives 0.
int check_files_line(char* slot, char* line_copy);
