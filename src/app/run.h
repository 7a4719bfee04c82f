// The whole course of the program, from the banner to its one end.
#pragma once

// Exit status of the run's end.
const int EXIT_DONE = 0;    // created, changed, no change needed (and a cancel)
const int EXIT_ERROR = 1;   // every error end

// Runs the program once and gives its exit status. A cancel at a prompt ends
// the process from inside the prompt instead.
int run();
