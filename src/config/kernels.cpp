// Each kernel family's reading of a FILES command, taken from the kernels'
// published sources and checked against the kernels booted in a PC. A rule
// names where it comes from: MS-DOS 4.00's SYSINIT (SYSINIT2.ASM,
// SYSCONF.ASM, PARSE.ASM), FreeDOS's kernel/config.c, EDR-DOS's
// drbio/genercfg.asm and drbio/config.asm.
#include "config/kernels.h"

typedef const unsigned char* Bytes;

// A kernel holds a line as a C string, so a zero byte ends it as the line
// end does.
static int at_end(Bytes p)
{
    return *p == '\0' || *p == '\n';
}

static int upper_ascii(int c)
{
    return (c >= 'a' && c <= 'z') ? c - ('a' - 'A') : c;
}

static int is_digit(int c)
{
    return c >= '0' && c <= '9';
}

static int is_blank(int c)
{
    return c == ' ' || c == '\t';
}

// Gives the end of word when the line begins with it in any case, else 0.
static Bytes begins_with(Bytes p, const char* word)
{
    for (; *word != '\0'; word++, p++) {
        if (upper_ascii(*p) != *word)
            return 0;
    }
    return p;
}

// Reads decimal digits, stopping once the value passes most. Gives where
// they end.
static Bytes read_decimal(Bytes p, long most, long* value)
{
    *value = 0;
    for (; is_digit(*p); p++) {
        if (*value <= most)
            *value = *value * 10 + (*p - '0');
    }
    return p;
}

// Whether c, not zero, is one of the bytes of set.
static int in_set(int c, const char* set)
{
    for (; *set != '\0'; set++) {
        if (c == *set)
            return 1;
    }
    return 0;
}

// Passes over the bytes of set.
static Bytes skip_set(Bytes p, const char* set)
{
    while (in_set(*p, set))
        p++;
    return p;
}

// ---- MS-DOS -------------------------------------------------------------

// SYSINIT2.ASM, ORGANIZE: bytes up to a blank are passed over, and the
// keyword must be FILES followed by a DELIM byte (FILESHIGH, !FILES and
// [MENU] are unknown commands, which change nothing); MS-DOS 6 also takes
// FILES? as "ask first", which before 6 is an unknown command. After the
// keyword, that one byte and any blanks, '=', ',' and ';' are passed over.
// SYSCONF.ASM, TRYF with PARSE.ASM: one decimal value from 8 to 255, then
// only blanks, ',' and ';' to the end of the line (CR ends it too); any
// other line is reported and leaves the count as it was.
static int read_ms_dos(int reader, Bytes line, FilesCommand* command)
{
    Bytes p = line;
    while (!at_end(p) && *p <= ' ')
        p++;
    p = begins_with(p, "FILES");
    if (p == 0)
        return NOT_FILES;
    if (*p == '?') {
        if (reader != MS_DOS_6)
            return NOT_FILES;
        command->asked = 1;
        p++;
    }
    // SYSINIT2.ASM, DELIM: the bytes that may end a keyword.
    if (!at_end(p) && !in_set(*p, "\r/ \t=,;"))
        return NOT_FILES;
    if (!at_end(p))
        p++;
    p = skip_set(p, " \t=,;");
    command->value_start = static_cast<int>(p - line);
    long value = 0;
    Bytes end = read_decimal(p, 255, &value);
    command->value_end = static_cast<int>(end - line);
    end = skip_set(end, " \t,;");
    if (end == p || !(at_end(end) || *end == '\r') || value < 8 || value > 255)
        return REJECTED;
    command->value = static_cast<int>(value);
    return SETS_FILES;
}

// ---- FreeDOS ------------------------------------------------------------

// config.c reads a line without its CRs, so each step looks past them.
static Bytes fd_skip_cr(Bytes p)
{
    while (*p == '\r')
        p++;
    return p;
}

// config.c, skipwh.
static Bytes fd_skip_white(Bytes p)
{
    for (p = fd_skip_cr(p); is_blank(*p); p = fd_skip_cr(p + 1)) {
    }
    return p;
}

// config.c, GetNumArg: an optional '-', else a digit first; then each of
// "0123456789ABCDEF" in any case goes on the number, and an X anywhere
// makes the base 16 from there on. The number is a 16-bit int that wraps.
static int read_freedos_number(Bytes line, Bytes p, FilesCommand* command)
{
    p = fd_skip_white(p);
    command->value_start = static_cast<int>(p - line);
    int negative = *p == '-';
    if (!negative && !is_digit(*p))
        return REJECTED;
    p += negative;
    int base = 10;
    int value = 0;
    for (;; p = fd_skip_cr(p + 1)) {
        int c = upper_ascii(*p);
        if (c == 'X') {
            base = 16;
            continue;
        }
        int digit = is_digit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0)
            break;
        value = static_cast<short>(value * base + digit);
    }
    command->value_end = static_cast<int>(p - line);
    command->value = negative ? static_cast<short>(-value) : value;
    return SETS_FILES;
}

// config.c, scan and DoConfig: white space; "123?" makes the line belong
// to menu choices 1, 2 and 3 (digits without '?' are passed over all the
// same); '!' means never ask; the keyword runs to white space or '=', and
// a '?' anywhere in it means ask. FILES and FILESHIGH set the count; the
// keyword must be followed by a blank, a tab or '=', then one '=' may come.
static int read_freedos(Bytes line, FilesCommand* command)
{
    Bytes p = fd_skip_white(line);
    unsigned menu = 0;
    for (; is_digit(*p); p = fd_skip_cr(p + 1))
        menu |= 1u << (*p - '0');
    if (menu != 0 && *p == '?') {
        command->menu = menu;
        p = fd_skip_white(p + 1);
    }
    int never_ask = *p == '!';
    if (never_ask)
        p = fd_skip_white(p + 1);
    // The keyword's letters, '?' left out, against FILESHIGH.
    static const char FILES_HIGH[] = "FILESHIGH";
    int matched = 0;
    int other = 0;
    int ask = 0;
    for (; !at_end(p) && !is_blank(*p) && *p != '='; p = fd_skip_cr(p + 1)) {
        if (*p == '?')
            ask = 1;
        else if (matched < 9 && upper_ascii(*p) == FILES_HIGH[matched])
            matched++;
        else
            other = 1;
    }
    if (other || (matched != 5 && matched != 9))
        return NOT_FILES;
    command->asked = ask && !never_ask;
    if (!is_blank(*p) && *p != '=')
        return REJECTED;
    p = fd_skip_white(p);
    if (*p == '=')
        p++;
    return read_freedos_number(line, p, command);
}

// ---- the DR-DOS line ----------------------------------------------------

// genercfg.asm, scan: blanks, then the first keyword of the table that
// begins the line, with no delimiter needed after it; FILESHIGH, FILES and
// HIFILES set the count. "?" or ?"prompt" before the command, or a '?'
// among the blanks and '=' after the keyword, asks first (func_query,
// cfg_query). atoi: decimal digits up to the first other byte, which ends
// the value; none, or more than 16 bits hold, is an error that leaves the
// count as it was. func_files: below 8 counts as 8, above 255 as 255.
static int read_dr_dos(Bytes line, FilesCommand* command)
{
    Bytes p = skip_set(line, " \t");
    if (*p == '?') {
        command->asked = 1;
        p++;
        if (*p == '"') {
            for (p++; !at_end(p) && *p != '"'; p++) {
            }
            p += *p == '"';
        }
        p = skip_set(p, " \t");
    }
    Bytes after = begins_with(p, "FILESHIGH");
    if (after == 0)
        after = begins_with(p, "FILES");
    if (after == 0)
        after = begins_with(p, "HIFILES");
    if (after == 0)
        return NOT_FILES;
    for (p = after; is_blank(*p) || *p == '?' || *p == '='; p++)
        command->asked |= *p == '?';
    command->value_start = static_cast<int>(p - line);
    long value = 0;
    Bytes end = read_decimal(p, 0xFFFF, &value);
    command->value_end = static_cast<int>(end - line);
    if (end == p || value > 0xFFFF)
        return REJECTED;
    command->value = value < 8 ? 8 : value > 255 ? 255 : static_cast<int>(value);
    return SETS_FILES;
}

// genercfg.asm: the commands after which not every later line is read on
// every boot: jumps, a choice of where to go, the end, another file.
int starts_other_paths(int reader, const char* line)
{
    // One after the other, each ended by a zero; SWITCHES is a setting, and
    // SWITCH is told from it by the blank or '=' that must follow.
    static const char JUMPS[] = "GOTO\0GOSUB\0RETURN\0SWITCH \0SWITCH=\0EXIT\0ONERROR\0CHAIN\0";
    if (reader != DR_DOS)
        return 0;
    Bytes p = skip_set(reinterpret_cast<Bytes>(line), " \t");
    for (const char* jump = JUMPS; *jump != '\0'; jump++) {
        if (begins_with(p, jump))
            return 1;
        while (*jump != '\0')
            jump++;
    }
    return 0;
}

int read_files_command(int reader, const char* line, FilesCommand* command)
{
    *command = FilesCommand{};
    Bytes bytes = reinterpret_cast<Bytes>(line);
    if (reader == FREEDOS)
        command->kind = read_freedos(bytes, command);
    else if (reader == DR_DOS)
        command->kind = read_dr_dos(bytes, command);
    else
        command->kind = read_ms_dos(reader, bytes, command);
    return command->kind;
}

int default_files(int reader)
{
    // config.c: NFILES is 16. SYSINIT1.ASM: FILES DB 8. config.asm raises
    // anything below 8 to 8.
    return reader == FREEDOS ? 16 : 8;
}

int largest_wins(int reader)
{
    // config.c, Files: max(Config.cfgFiles, nFiles). The others keep the
    // last value carried out.
    return reader == FREEDOS;
}

int files_after(int reader, int count, int value)
{
    // config.c, Files: the larger value goes into a byte (cfgFiles), so
    // FILES=270 leaves 14, and 256 to 263 leave fewer than the 8 files
    // the kernel has already.
    if (largest_wins(reader))
        return value > count ? value & 0xFF : count;
    return value;
}

int block_header(const char* line)
{
    Bytes p = skip_set(reinterpret_cast<Bytes>(line), " \t");
    if (*p++ != '[')
        return NO_HEADER;
    if (begins_with(p, "COMMON]"))
        return COMMON_BLOCK;
    if (begins_with(p, "MENU]"))
        return MENU_BLOCK;
    while (!at_end(p) && *p != ']')
        p++;
    return *p == ']' ? NAMED_BLOCK : NO_HEADER;
}
