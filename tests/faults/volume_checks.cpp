/*
 * Judges a FAT volume after an interrupted change: the other file must be unchanged, fsck.fat must
 * find no faults by either FAT copy, and CONFIG.SYS must hold the old or the new text, which is
 * returned.
 */
#include "volume_checks.h"

std::optional<std::string> expect_whole_change(image_test::Scratch& volume, const Change& c)
{
    std::string other;
    EXPECT_EQ(volume.fetch(OTHER_NAME, &other), 1) << other;
    EXPECT_EQ(other, OTHER_TEXT) << OTHER_NAME << " changed";
    // fsck.fat judges by the first FAT copy; where the second differs, the
    // volume must be as sound by the second.
    std::string output;
    int status = volume.fsck(&output);
    EXPECT_EQ(image_test::fsck_faults(status, output), "") << "fsck.fat -n:\n" << output;
    if (output.find("FATs differ") != std::string::npos) {
        status = volume.fsck(&output, 1);
        EXPECT_EQ(image_test::fsck_faults(status, output), "") << "fsck.fat -n, by the second FAT:\n" << output;
    }
    std::string bytes;
    int found = volume.fetch("CONFIG.SYS", &bytes);
    EXPECT_NE(found, -1) << "CONFIG.SYS cannot be read: " << bytes;
    std::optional<std::string> now;
    // Only a fetch result of 1 yields text; otherwise now stays empty, which passes the check
    // below only when c.before is empty too.
    if (found == 1)
        now = bytes;
    EXPECT_TRUE(now == c.before || now == c.after())
        << "CONFIG.SYS is neither the old nor the new file: " << testing::PrintToString(now);
    return now;
}
