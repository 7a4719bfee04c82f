// Fuzz target: the whole program on the fake platform with arbitrary bytes
// as C:\CONFIG.SYS and Enter at every prompt. The end it reaches, what it
// says, and the bytes left on the disk must be those the input calls for.
#include <stddef.h>
#include <stdint.h>

#include "fake_platform.h"
#include "invariants.h"
#include "reference.h"

using invariants::require;
using invariants::require_equal;

namespace {

const std::string PATH = invariants::PATH;
const std::string RESTART = "*** Restart the computer by pressing CTRL+ALT+DEL ***\n";

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The file stayed as it was: never opened for writing, the bytes the same.
void require_untouched(const std::string& input)
{
    require(fake::opens_for_writing() == 0, "the file was opened for writing with no change due");
    require_equal(fake::file_bytes(PATH), input, "the file changed with no change due");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    invariants::begin_input(data, size);
    const std::string& input = invariants::input();
    fake::reset();
    fake::put_file(PATH, input);
    // The drive prompt offers C:, then one consent when a change is due.
    fake::press({KEY_ENTER, KEY_ENTER});
    int status = fake::run_program();
    reference::Outcome expected = reference::expect(input);
    const std::string& said = fake::error_text();

    if (!expected.plain && !expected.too_many) {
        // The kernels read this file apart: whatever the run did, a change
        // was consented to and leaves a file that needs nothing more.
        require(status == 0 || status == 1, "the run ended with an unknown status");
        if (fake::opens_for_writing() > 0) {
            require(fake::keys_left() == 0, "a change went ahead without consent");
            require(status == 1 || contains(said, "\nThe CONFIG.SYS file has changed: 'FILES="),
                    "a change was not reported");
            if (status == 0)
                invariants::require_reads_back(fake::file_bytes(PATH), expected);
        } else {
            require(fake::file_bytes(PATH) == input, "the file was changed without being written");
        }
    } else if (expected.too_many) {
        require(status == 1, "a file with too many lines did not end with status 1");
        require(ends_with(said, "\nerror: " + PATH + " has too many command lines\n"),
                "a file with too many lines was not reported as such");
        require(fake::keys_left() == 1, "a consent was asked for a file with too many lines");
        require_untouched(input);
    } else if (!expected.rewrite) {
        require(status == 0, "a file that needs no change did not end with status 0");
        require(ends_with(said, "\nNo change is required on " + PATH + " file\n"),
                "a file that needs no change was not reported as such");
        require(fake::keys_left() == 1, "a consent was asked with no change due");
        require_untouched(input);
    } else {
        require(status == 0, "a change did not end with status 0");
        if (expected.files_line < 0) {
            require(contains(said, "\n" + PATH + " does not contain the FILES command line.\n"
                                   "FILES=15 will be inserted in " + PATH + "\n"),
                    "the appended line was not announced");
        } else {
            require(contains(said, "\n" + PATH + " contains " + expected.shown +
                                   "FILES will be increased to 15\n"),
                    "the raised line was not announced with the line as read");
        }
        require(ends_with(said, "\nThe CONFIG.SYS file has changed: 'FILES=15'\n\n" + RESTART),
                "a change was not reported");
        require(fake::keys_left() == 0, "a change went ahead without consent");
        require(fake::opens_for_writing() == 1, "the file was not opened for writing once");
        std::string written = fake::file_bytes(PATH);
        require_equal(written, expected.output, "the rewritten file differs from the expected bytes");
        invariants::require_reads_back(written, expected);
    }
    require(fake::files_open_now() == 0, "a file was left open");
    require(!fake::key_read_with_file_open(), "a prompt waited with a file open");
    require(fake::blocks_live() == 0, "the line store was not released");
    return 0;
}
