// What a whole run should do to a given CONFIG.SYS, from the bytes alone
// (tests/support/reference.h, the model the fuzz targets use too): which end
// the run takes, the FILES line as the announcement shows it, and the bytes
// of a rewrite.
#pragma once

#include <string>

enum class End { TooManyLines, NoChange, Raised, Appended };

struct ExpectedRun {
    End end;
    int slots = 0;            // slots the text fills
    int files_line = 0;       // 1-based number of the first FILES line, or 0
    std::string line_as_read; // the FILES line's first slot, as announced
    std::string after;        // the file's bytes after a rewrite
    bool plain = true;        // every kernel family reads it alike
};

ExpectedRun expect_run(const std::string& bytes);

const char* end_name(End end);
