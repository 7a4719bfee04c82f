// Runs over disks named on the command line, each on its own and in turn,
// with consent given or withheld there: no one is asked.
#pragma once

#include "console/prompts.h"

// Exit statuses of a run over disks (those of mtools where they fit).
const int DISKS_NOTHING_TO_CHANGE = 0;  // every disk allows enough files
const int DISKS_WOULD_CHANGE = 1;       // --check: a disk would be changed
const int DISKS_FAILED = 2;             // a disk could not be read or changed

// Runs the program on each of the count disks with consent as the command
// line gives it (CONSENT_GIVEN or CONSENT_WITHHELD), and says in one line
// per disk on standard output what was found and done. Every disk is
// run, whatever came of the others. Gives the exit status.
int run_on_disks(char* const* disks, int count, Consent consent);
