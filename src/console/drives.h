// The drives DOS accepts, and which of them is offered as the boot drive.
#pragma once

#include "platform/platform.h"

// Fills drives with the drives that DOS accepts as current, lowest first, at
// most as many as DOS reports, and gives their count. The drive current on
// entry is current again on return.
uint16_t list_drives(DriveNumber* drives);

// C: when listed, else A: when listed, else 0.
DriveNumber default_boot_drive(const DriveNumber* drives, uint16_t count);
