// The checks shared by the fuzz targets.
#include "invariants.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include "config/files_rule.h"
#include "fake_platform.h"

namespace invariants {
namespace {

std::string current;

// Bytes as a C string literal would write them, cut short when long.
std::string printable(const std::string& bytes)
{
    const std::size_t most = 600;
    std::string shown = "\"";
    for (std::size_t i = 0; i < bytes.size() && i < most; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\\' || c == '"') {
            shown += '\\';
            shown += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            shown += static_cast<char>(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            shown += escape;
            // A hex digit after an escape would join it.
            if (i + 1 < bytes.size() && isxdigit(static_cast<unsigned char>(bytes[i + 1])))
                shown += "\"\"";
        }
    }
    shown += "\"";
    if (bytes.size() > most)
        shown += " ... (" + std::to_string(bytes.size()) + " bytes)";
    return shown;
}

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    fprintf(stderr, "\ninvariant broken: %s\n%sinput: %s\n", what, detail.c_str(),
            printable(current).c_str());
    abort();
}

}  // namespace

const char PATH[] = "C:\\CONFIG.SYS";

void begin_input(const unsigned char* data, std::size_t size)
{
    current.assign(reinterpret_cast<const char*>(data), size);
}

const std::string& input()
{
    return current;
}

void require(bool ok, const char* what)
{
    if (!ok)
        fail(what, "");
}

void require_equal(const std::string& actual, const std::string& expected, const char* what)
{
    if (actual != expected)
        fail(what, "expected: " + printable(expected) + "\nactual:   " + printable(actual) + "\n");
}

int load_file(const std::string& bytes, LineStore* store)
{
    fake::put_file(PATH, bytes);
    TextFile file = open_text_file(PATH, "r");
    require(file != NO_FILE, "the fake disk did not open the file it holds");
    int count = load_config(file, store);
    require(!file_failed(file), "a read failed with no fault set");
    close_file(file);
    return count;
}

void require_reads_back(const std::string& written, const reference::Outcome& before)
{
    reference::Outcome again = reference::expect(written);
    LineStore* store = create_line_store();
    require(store != nullptr, "no line store to read the written file back into");
    int count = load_file(written, store);
    if (count < 0) {
        require(before.files_line < 0 || !before.plain,
                "a change of a plain file that only raised its line made it too long");
        require(again.too_many, "the written file reads back as too long, but its lines fit");
    } else {
        require(!again.too_many, "the written file needs more slots than the program filled");
        FilesPlan plan;
        require(plan_files_change(store, count, ALL_READERS, &plan) == NOTHING_TO_CHANGE,
                "the written file still needs a change");
        if (before.plain)
            require(again.plain && !again.raise && again.files_line >= 0,
                    "a plain file was not written as one with enough files");
    }
    release_line_store(store);
}

}  // namespace invariants
