// What a change cut short must leave on a FAT volume, judged by mtools and
// fsck.fat: the fault tests on disk images and on the disks of virtual
// machines (through a raw copy of the volume) judge alike.
#pragma once

#include <optional>
#include <string>

#include "fault_checks.h"
#include "image_fixture.h"

// The file beside CONFIG.SYS that no change may touch.
inline const std::string OTHER_NAME = "AUTOEXEC.BAT";
inline const std::string OTHER_TEXT = "@ECHO OFF\r\nPROMPT $P$G\r\nPATH C:\\DOS\r\n";

// Checks that the other file is as it was and that fsck.fat finds nothing
// worse than what a cut may leave, by either copy of the FAT. Gives
// CONFIG.SYS as mtools reads it (none: no such file), after checking that it
// is whole: the old text of c or the new.
std::optional<std::string> expect_whole_change(image_test::Scratch& volume, const Change& c);
