// The whole course of the program, from the banner to its one end.
#pragma once

// Exit status of the run's end.
const int EXIT_DONE = 0;    // created, changed, no change needed (and a cancel)
const int EXIT_ERROR = 1;   // every error end

// The result of a run on a drive whose consent the command line withheld,
// where it would have changed a file; nothing was written.
const int CHANGE_WITHHELD = 2;

// Runs the program once and gives its exit status. A cancel at a prompt ends
// the process from inside the prompt instead.
int run();

struct LineStore;

// The run on a drive already chosen, with the store the caller made: its
// configuration files read, then created or changed once consent is given
// (see confirm_or_cancel). Prints the run's texts. Gives EXIT_DONE,
// EXIT_ERROR or CHANGE_WITHHELD. The store is used afresh each time.
int run_on_drive(LineStore* line_store, char letter);
