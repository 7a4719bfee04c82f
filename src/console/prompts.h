// The two prompts: the boot drive, and Enter-or-Esc consent. Esc at either
// ends the process with status 0.
#pragma once

#include "platform/platform.h"

// Drops every key typed before the prompt was shown.
void flush_type_ahead();

// Asks for the boot drive. Gives the default on Enter, or the listed drive
// whose letter was typed; rings the bell at any other key.
DriveNumber ask_boot_drive(DriveNumber default_drive, const DriveNumber* drives, uint16_t count);

// Returns once Enter is pressed; passes over every other key in silence.
void confirm_or_cancel();
