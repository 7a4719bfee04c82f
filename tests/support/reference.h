// What a run must make of CONFIG.SYS, worked out line by line on strings,
// apart from the program's own code: the one model of the FILES rule that
// the fuzz targets and the fault tests compare the program with.
#pragma once

#include <string>
#include <vector>

namespace reference {

// Characters a slot of the line store holds at most.
const std::size_t SLOT_TEXT = 199;
// Slots a file may fill.
const long MOST_SLOTS = 100;

struct Outcome {
    std::vector<std::string> lines;  // the text as read, cut after each LF
    long slots = 0;                  // slots the lines fill, however many
    bool too_many = false;           // more than MOST_SLOTS: nothing is written
    long files_line = -1;            // index into lines of the first FILES line
    long files_slot = -1;            // the slot that line begins in
    bool raise = false;              // the FILES value is below 15, or missing
    std::string shown;               // the FILES line's first slot up to a zero byte
    bool rewrite = false;            // the file is written at all
    std::string output;              // the bytes it is written with
    // Every kernel family reads the file alike: at most one line mentions
    // FILES, as "FILES", blanks or '=' and a decimal value up to 255 with
    // nothing after it; no block headers and no jumps. Only for such a file
    // is the outcome above the rule; the others the kernels read apart.
    bool plain = true;
};

// DOS text mode on read: the bytes up to the first 0x1A, CR LF read as LF.
std::string dos_text(const std::string& bytes);

// Everything the program should make of bytes as CONFIG.SYS.
Outcome expect(const std::string& bytes);

}  // namespace reference
