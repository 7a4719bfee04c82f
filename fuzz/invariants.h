// Checks shared by the fuzz targets. A broken invariant prints what broke and
// the input, then aborts, so that libFuzzer keeps the input as a crash.
#pragma once

#include <string>

#include "config/line_store.h"
#include "reference.h"

namespace invariants {

// The DOS path the fuzzed bytes lie under on the fake machine.
extern const char PATH[];

// The input the checks that follow are about.
void begin_input(const unsigned char* data, std::size_t size);
const std::string& input();

// Aborts with what and the input unless ok.
void require(bool ok, const char* what);

// Aborts unless actual equals expected, showing both.
void require_equal(const std::string& actual, const std::string& expected, const char* what);

// Puts bytes on the fake disk as PATH and loads them into store, which must be
// all zero. Gives load_config's result.
int load_file(const std::string& bytes, LineStore* store);

// Reads what a rewrite wrote back in through the program: its first FILES
// line must now be enough, unless the appended line made the file too long,
// which only an append can do.
void require_reads_back(const std::string& written, const reference::Outcome& before);

}  // namespace invariants
