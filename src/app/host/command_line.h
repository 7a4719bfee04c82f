// The host program's command line: --help, --version, and runs over disks
// that ask no one (--check, --yes).
#pragma once

// What run_command_line gives when the arguments ask for the run of a
// person at the keyboard (there are none, or only "--").
const int RUN_INTERACTIVELY = -1;

// Acts on the arguments after the program's name (count of them) and gives
// the exit status: 0 and 1 as the run over disks gives them, 2 for a disk
// that failed or a command line that is not understood (then nothing is
// touched); or RUN_INTERACTIVELY. The disks are gathered at the front of
// arguments.
int run_command_line(char** arguments, int count);
