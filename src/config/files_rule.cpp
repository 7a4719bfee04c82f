// The FILES rule: which line is the FILES line and whether its value is enough.
#include "config/files_rule.h"

// Tokens are cut out of copies, since cutting writes zeros over delimiters.
static char find_scratch[WORK_BUFFER_SIZE];
static char check_scratch[WORK_BUFFER_SIZE];

static int is_delimiter(char c)
{
    return c == ' ' || c == '=' || c == ',' || c == '\t' || c == '\n';
}

// Copies a slot's text through its first zero byte.
static void copy_slot(char* to, const char* slot)
{
    int i = 0;
    while (i < SLOT_SIZE - 1 && slot[i] != '\0') {
        to[i] = slot[i];
        i++;
    }
    to[i] = '\0';
}

// Gives the next token at *cursor, or 0 when none is left, and moves the
// cursor past it. The delimiter that ends the token becomes a zero.
static char* take_token(char** cursor)
{
    char* p = *cursor;
    while (*p != '\0' && is_delimiter(*p))
        p++;
    if (*p == '\0') {
        *cursor = p;
        return 0;
    }
    char* token = p;
    while (*p != '\0' && !is_delimiter(*p))
        p++;
    if (*p != '\0')
        *p++ = '\0';
    *cursor = p;
    return token;
}

static char lower_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

static int is_files_keyword(const char* token)
{
    const char* keyword = "files";
    int i = 0;
    for (; keyword[i] != '\0'; i++) {
        if (lower_ascii(token[i]) != keyword[i])
            return 0;
    }
    return token[i] == '\0';
}

int find_files_line(const LineStore* store, int line_count)
{
    for (int i = 0; i < line_count; i++) {
        // A piece that carries on a long line is no line of its own.
        if (store->continues[i])
            continue;
        copy_slot(find_scratch, store->slot[i]);
        char* cursor = find_scratch;
        const char* keyword = take_token(&cursor);
        if (keyword != 0 && is_files_keyword(keyword))
            return i;
    }
    return -1;
}

// Reads an optional sign and the leading decimal digits of token. The number
// stops growing once it reaches FILES_TARGET, so no length of digits can
// overflow it, and every value of FILES_TARGET or more compares as enough.
static int below_target(const char* token)
{
    const char* p = token;
    int negative = 0;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
    }
    int value = 0;
    for (; *p >= '0' && *p <= '9'; p++) {
        if (value < FILES_TARGET)
            value = value * 10 + (*p - '0');
    }
    return negative || value < FILES_TARGET;
}

int check_files_line(char* slot, char* line_copy)
{
    copy_slot(line_copy, slot);
    copy_slot(check_scratch, slot);
    char* cursor = check_scratch;
    take_token(&cursor);
    const char* value = take_token(&cursor);
    if (value != 0 && !below_target(value))
        return 0;
    format_text(slot, SLOT_SIZE, "FILES=%d\n", FILES_TARGET);
    return 1;
}
