// Finding the drives DOS accepts, and the default boot drive.
#include <vector>

#include <gtest/gtest.h>

#include "config/limits.h"
#include "console/drives.h"
#include "fake_platform.h"

namespace {

using Drives = std::vector<DriveNumber>;

// 1 to last, in order.
Drives up_to(DriveNumber last)
{
    Drives drives;
    for (DriveNumber d = 1; d <= last; d++)
        drives.push_back(d);
    return drives;
}

Drives concat(Drives a, const Drives& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ListDrives, TriesStopAtTheCountAndTheStartDriveIsCurrentAgain)
{
    const DriveNumber untouched = 0xEEEE;
    struct Case {
        const char* name;
        Drives accepted;
        unsigned reported;
        DriveNumber start;
        Drives listed;
        Drives tried;   // the drives tried, between the two selections of the start drive
    };
    const Case cases[] = {
        {"A, B, C with 5 reported", {1, 2, 3}, 5, 3, {1, 2, 3}, up_to(26)},
        {"start drive A", {1, 2, 3}, 5, 1, {1, 2, 3}, up_to(26)},
        {"fewer reported than accepted", {1, 2, 3, 4}, 2, 3, {1, 2}, {1, 2}},
        {"A to D with 4 reported", {1, 2, 3, 4}, 4, 3, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"none reported", {1, 2, 3}, 0, 3, {}, {}},
        {"gaps", {3, 5, 26}, 5, 3, {3, 5, 26}, up_to(26)},
        {"every drive, 255 reported", up_to(26), 255, 3, up_to(26), up_to(26)},
        {"every drive, 26 reported", up_to(26), 26, 3, up_to(26), up_to(26)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        fake::set_drives(c.accepted, c.reported, c.start);
        DriveNumber drives[MAX_DRIVES + 1];
        for (DriveNumber& d : drives)
            d = untouched;

        uint16_t count = list_drives(drives);

        EXPECT_EQ(c.listed, Drives(drives, drives + count));
        // Entries past the count are left as they were.
        for (int i = count; i <= MAX_DRIVES; i++)
            EXPECT_EQ(untouched, drives[i]) << "entry " << i;
        EXPECT_EQ(concat(concat({c.start}, c.tried), {c.start}), fake::selections());
        EXPECT_EQ(c.start, fake::current_drive());
    }
}

TEST(DefaultBootDrive, CFirstThenAElseNone)
{
    struct Case {
        Drives entries;
        DriveNumber expected;
    };
    const Case cases[] = {
        {{1, 2, 3}, 3},
        {{1, 2}, 1},
        {{3, 4}, 3},
        {{2, 4}, 0},
        {{1, 3}, 3},
        {{2, 3}, 3},
        {{4, 5, 26}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        // Past the count the array holds C: and A:, which must not be seen.
        DriveNumber drives[MAX_DRIVES];
        for (int i = 0; i < MAX_DRIVES; i++)
            drives[i] = i % 2 == 0 ? 3 : 1;
        for (size_t i = 0; i < c.entries.size(); i++)
            drives[i] = c.entries[i];
        EXPECT_EQ(c.expected, default_boot_drive(drives, static_cast<uint16_t>(c.entries.size())))
            << ::testing::PrintToString(c.entries);
    }
}

}  // namespace
