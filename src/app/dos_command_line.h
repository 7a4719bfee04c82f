// The DOS program's command line: no argument runs the program, /? alone
// asks for its help, and anything else is a mistake.
#pragma once

// Exit status of a command line with a mistake; nothing was read or written.
const int EXIT_BAD_ARGUMENT = 2;

// What a command line asks for.
const int RUN_PROGRAM = 0;
const int SHOW_HELP = 1;
const int BAD_ARGUMENT = 2;

// Reads the command tail, whose arguments blanks and tabs separate, and
// gives what it asks for. For BAD_ARGUMENT, *mistake is the first argument
// out of place, ended by a zero written into the tail.
int read_command_line(char* tail, const char** mistake);

// Prints the help to standard output.
void show_help();

// Prints the one line about a mistake to standard error.
void refuse_argument(const char* mistake);
