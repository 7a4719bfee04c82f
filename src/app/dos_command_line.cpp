// The DOS program's command line and its help.
#include "app/dos_command_line.h"

#include "app/version.h"
#include "platform/platform.h"

// One screen of 80 columns and 25 rows at most, so that it never scrolls
// away; each LF goes out as CR LF.
static const char HELP[] =
    "Varnelt " VARNELT_VERSION " - makes CONFIG.SYS allow enough open files\n"
    "\n"
    "VARNELT [/?]\n"
    "\n"
    "Asks for the drive of the boot disk, then makes sure that its CONFIG.SYS\n"
    "allows at least 15 open files: creates the file with FILES = 15 where there\n"
    "is none, adds FILES=15 to a file without a FILES line, or raises a lower\n"
    "value to 15. Each change waits for ENTER first; ESC cancels.\n"
    "\n"
    "  /?  shows this help\n"
    "\n"
    "ERRORLEVEL 0  done, no change needed, or cancelled\n"
    "           1  an error\n"
    "           2  a bad argument\n";

static int is_blank(char c)
{
    return c == ' ' || c == '\t';
}

// The argument at *at after any blanks, ended by a zero written over the
// blank after it, with *at moved past it; 0 when only blanks are left.
static char* next_argument(char** at)
{
    char* p = *at;
    while (is_blank(*p))
        p++;
    if (*p == '\0')
        return 0;
    char* argument = p;
    while (*p != '\0' && !is_blank(*p))
        p++;
    if (*p != '\0')
        *p++ = '\0';
    *at = p;
    return argument;
}

static int is_help_switch(const char* argument)
{
    return argument[0] == '/' && argument[1] == '?' && argument[2] == '\0';
}

int read_command_line(char* tail, const char** mistake)
{
    char* first = next_argument(&tail);
    if (first == 0)
        return RUN_PROGRAM;
    char* second = next_argument(&tail);
    if (is_help_switch(first) && second == 0)
        return SHOW_HELP;
    *mistake = is_help_switch(first) ? second : first;
    return BAD_ARGUMENT;
}

void show_help()
{
    print_formatted(STANDARD_OUTPUT, "%s", HELP);
}

void refuse_argument(const char* mistake)
{
    print_formatted(STANDARD_ERROR, "error: unexpected argument %s (VARNELT /? shows the help)\n",
                    mistake);
}
