// Finding drives by selecting each in turn and reading the current drive back.
#include "console/drives.h"

#include "config/limits.h"

uint16_t list_drives(DriveNumber* drives)
{
    DriveNumber start = get_current_drive();
    unsigned reported = set_current_drive(start);
    uint16_t found = 0;
    for (DriveNumber d = DRIVE_A; found < reported && d <= MAX_DRIVES; d++) {
        set_current_drive(d);
        if (get_current_drive() == d)
            drives[found++] = d;
    }
    set_current_drive(start);
    return found;
}

static int is_listed(DriveNumber drive, const DriveNumber* drives, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++) {
        if (drives[i] == drive)
            return 1;
    }
    return 0;
}

DriveNumber default_boot_drive(const DriveNumber* drives, uint16_t count)
{
    if (is_listed(DRIVE_C, drives, count))
        return DRIVE_C;
    if (is_listed(DRIVE_A, drives, count))
        return DRIVE_A;
    return NO_DRIVE;
}
