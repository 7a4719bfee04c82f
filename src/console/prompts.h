// The two prompts: the boot drive, and Enter-or-Esc consent. Esc at either
// ends the process with status 0.
#pragma once

#include "platform/platform.h"

// Drops every key typed before the prompt was shown.
void flush_type_ahead();

// Asks for the boot drive. Gives the default on Enter, or the listed drive
// whose letter was typed; rings the bell at any other key.
DriveNumber ask_boot_drive(DriveNumber default_drive, const DriveNumber* drives, uint16_t count);

// Where consent to a change comes from: the user at each prompt, or the
// command line of a run that asks no one, which gives it or withholds it.
enum Consent { CONSENT_ASKED, CONSENT_GIVEN, CONSENT_WITHHELD };
void set_consent(Consent consent);
Consent consent_source();

// Asks for consent to a change: gives 1 once Enter is pressed, passing
// over every other key in silence. Where the command line gives consent,
// gives 1 at once, and where it withholds it, 0: nothing may change.
int confirm_or_cancel();
