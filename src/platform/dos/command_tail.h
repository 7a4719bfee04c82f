// What DOS hands the program on its command line.
#pragma once

// The command tail: what followed the program's name on the command line,
// as DOS copied it into the program segment prefix, with a zero in place of
// the CR that ends it. It lies in the disk transfer area, which the first
// directory search overwrites, so it must be read before any.
char* command_tail();
