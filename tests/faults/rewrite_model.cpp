#include "rewrite_model.h"

#include "reference.h"

const char* end_name(End end)
{
    switch (end) {
    case End::TooManyLines: return "too many lines";
    case End::NoChange: return "no change";
    case End::Raised: return "raised";
    case End::Appended: return "appended";
    }
    return "?";
}

ExpectedRun expect_run(const std::string& bytes)
{
    reference::Outcome outcome = reference::expect(bytes);
    ExpectedRun run{End::Appended};
    run.slots = static_cast<int>(outcome.slots);
    run.plain = outcome.plain;
    if (outcome.files_line >= 0) {
        run.files_line = static_cast<int>(outcome.files_line) + 1;
        run.line_as_read = outcome.shown;
        run.end = outcome.raise ? End::Raised : End::NoChange;
    }
    if (outcome.too_many)
        run.end = End::TooManyLines;
    if (outcome.rewrite)
        run.after = outcome.output;
    return run;
}
