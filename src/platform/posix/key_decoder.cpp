// Key decoding for xterm, the Linux console and tmux, after the PC keyboard's
// words: printable and control characters, Esc, Alt with a key, and CSI and
// SS3 sequences for the cursor block and function keys.
#include "platform/posix/key_decoder.h"

static const unsigned char ESC = 0x1B;

// Scan codes of the keys that send the ASCII bytes 0x20 to 0x7E.
static const unsigned char PRINTABLE_SCAN[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,
};

// Scan codes of the keys that send the control bytes 0x00 to 0x1F.
static const unsigned char CONTROL_SCAN[32] = {
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x0F, 0x24, 0x25, 0x26, 0x1C, 0x31, 0x18,
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x01, 0x2B, 0x1B, 0x07, 0x0C,
};

static KeyCode word(unsigned scan, unsigned character)
{
    return static_cast<KeyCode>((scan << 8) | character);
}

static KeyCode printable_key(unsigned char c)
{
    return word(PRINTABLE_SCAN[c - 0x20], c);
}

// Enter, Tab and Backspace have words of their own; every other control byte
// is Ctrl with a key.
static KeyCode control_key(unsigned char c)
{
    if (c == 0x0D || c == 0x0A)
        return KEY_ENTER;
    if (c == 0x09)
        return word(0x0F, 0x09);
    if (c == ESC)
        return KEY_ESC;
    return word(CONTROL_SCAN[c], c);
}

// Bytes in a UTF-8 character that starts with lead, or 1 for a byte that
// starts none.
static int utf8_length(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 1;
}

// A character outside ASCII: the whole character is one key. Gives 0 while
// the character is incomplete and more bytes may come.
static int decode_foreign(const unsigned char* bytes, int count, int final, KeyCode* key)
{
    int length = utf8_length(bytes[0]);
    int have = 1;
    while (have < length && have < count && (bytes[have] & 0xC0) == 0x80)
        have++;
    if (have < length && have == count && !final)
        return 0;
    *key = KEY_FOREIGN;
    return have;
}

// Cursor block keys: the word alone or with Shift, with Ctrl, with Alt.
struct CursorKey {
    unsigned char plain, ctrl, alt;
};
enum { UP, DOWN, RIGHT, LEFT, HOME, END, PAGE_UP, PAGE_DOWN, INSERT, DELETE };
static const CursorKey CURSOR_KEYS[] = {
    {0x48, 0x8D, 0x98}, {0x50, 0x91, 0xA0}, {0x4D, 0x74, 0x9D}, {0x4B, 0x73, 0x9B},
    {0x47, 0x77, 0x97}, {0x4F, 0x75, 0x9F}, {0x49, 0x84, 0x99}, {0x51, 0x76, 0xA1},
    {0x52, 0x92, 0xA2}, {0x53, 0x93, 0xA3},
};

// The modifier parameter of xterm: 1 plain, 2 Shift, 3 Alt, 5 Ctrl.
static KeyCode cursor_word(int which, int modifier)
{
    const CursorKey& k = CURSOR_KEYS[which];
    switch (modifier) {
    case 1:
    case 2:
        return word(k.plain, 0);
    case 3:
        return word(k.alt, 0);
    case 5:
        return word(k.ctrl, 0);
    default:
        return KEY_UNKNOWN;
    }
}

// F1 to F12 (number 1 to 12) alone, with Shift, Ctrl or Alt.
static KeyCode function_word(int number, int modifier)
{
    static const unsigned char F11_F12[2][4] = {{0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C}};
    int column;
    switch (modifier) {
    case 1: column = 0; break;
    case 2: column = 1; break;
    case 5: column = 2; break;
    case 3: column = 3; break;
    default: return KEY_UNKNOWN;
    }
    if (number >= 11)
        return word(F11_F12[number - 11][column], 0);
    static const unsigned char F1_BASE[4] = {0x3B, 0x54, 0x5E, 0x68};
    return word(F1_BASE[column] + static_cast<unsigned>(number - 1), 0);
}

// A CSI sequence ending in '~': the first parameter names the key.
static KeyCode tilde_word(int number, int modifier)
{
    switch (number) {
    case 1: case 7: return cursor_word(HOME, modifier);
    case 2: return cursor_word(INSERT, modifier);
    case 3: return cursor_word(DELETE, modifier);
    case 4: case 8: return cursor_word(END, modifier);
    case 5: return cursor_word(PAGE_UP, modifier);
    case 6: return cursor_word(PAGE_DOWN, modifier);
    case 11: case 12: case 13: case 14: case 15: return function_word(number - 10, modifier);
    case 17: case 18: case 19: case 20: case 21: return function_word(number - 11, modifier);
    case 23: case 24: return function_word(number - 12, modifier);
    }
    // The Linux console sends Shift+F1 to Shift+F8 as 25, 26, 28, 29, 31 to 34.
    static const unsigned char LINUX_SHIFT_F[8] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; i++) {
        if (LINUX_SHIFT_F[i] == number && modifier == 1)
            return function_word(i + 1, 2);
    }
    return KEY_UNKNOWN;
}

// A CSI or SS3 sequence ending in a letter.
static KeyCode letter_word(unsigned char final, int modifier)
{
    switch (final) {
    case 'A': return cursor_word(UP, modifier);
    case 'B': return cursor_word(DOWN, modifier);
    case 'C': return cursor_word(RIGHT, modifier);
    case 'D': return cursor_word(LEFT, modifier);
    case 'H': return cursor_word(HOME, modifier);
    case 'F': return cursor_word(END, modifier);
    case 'E': case 'G': return modifier == 1 ? word(0x4C, 0) : KEY_UNKNOWN;
    case 'P': case 'Q': case 'R': case 'S': return function_word(final - 'P' + 1, modifier);
    case 'Z': return modifier == 1 ? word(0x0F, 0) : KEY_UNKNOWN;
    }
    return KEY_UNKNOWN;
}

// ESC [ parameters intermediates final. The whole sequence is always taken,
// known or not, so that none of its bytes is read as a key of its own.
static int decode_csi(const unsigned char* bytes, int count, int final, KeyCode* key)
{
    // The Linux console's F1 to F5: ESC [ [ A to E.
    if (count >= 3 && bytes[2] == '[') {
        if (count == 3) {
            if (!final)
                return 0;
            *key = KEY_UNKNOWN;
            return 3;
        }
        unsigned char c = bytes[3];
        *key = (c >= 'A' && c <= 'E') ? function_word(c - 'A' + 1, 1) : KEY_UNKNOWN;
        return 4;
    }
    int parameters[2] = {0, 0};
    int index = 0;
    int i = 2;
    for (; i < count && bytes[i] >= 0x30 && bytes[i] <= 0x3F; i++) {
        if (bytes[i] == ';') {
            index++;
        } else if (bytes[i] >= '0' && bytes[i] <= '9' && index < 2) {
            if (parameters[index] < 1000)
                parameters[index] = parameters[index] * 10 + (bytes[i] - '0');
        }
    }
    int plain = index < 2;
    for (; i < count && bytes[i] >= 0x20 && bytes[i] <= 0x2F; i++)
        plain = 0;
    if (i == count) {
        if (!final)
            return 0;
        *key = KEY_UNKNOWN;
        return count;
    }
    unsigned char last = bytes[i];
    if (last < 0x40 || last > 0x7E) {
        // Broken off by a byte that belongs to no sequence: the rest stands alone.
        *key = KEY_UNKNOWN;
        return i;
    }
    int modifier = parameters[1] == 0 ? 1 : parameters[1];
    if (!plain)
        *key = KEY_UNKNOWN;
    else if (last == '~')
        *key = tilde_word(parameters[0], modifier);
    else
        *key = letter_word(last, modifier);
    return i + 1;
}

// ESC O and one byte: cursor keys, F1 to F4 and the keypad in application mode.
static KeyCode ss3_word(unsigned char c)
{
    static const char KEYPAD_DIGITS[] = "pqrstuvwxy";
    static const unsigned char KEYPAD_DIGIT_SCAN[10] = {
        0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};
    for (int i = 0; i < 10; i++) {
        if (KEYPAD_DIGITS[i] == c)
            return word(KEYPAD_DIGIT_SCAN[i], static_cast<unsigned>('0' + i));
    }
    switch (c) {
    case 'M': return KEY_ENTER;
    case 'j': return word(0x37, '*');
    case 'k': return word(0x4E, '+');
    case 'm': return word(0x4A, '-');
    case 'n': return word(0x53, '.');
    case 'o': return word(0x35, '/');
    case 'u': return word(0x4C, 0);
    }
    return letter_word(c, 1);
}

// Alt with a printable key: the key's scan code and no character.
static KeyCode alt_word(unsigned char c)
{
    if (c == ' ')
        return word(0x39, ' ');
    if (c >= 'A' && c <= 'Z')
        c = static_cast<unsigned char>(c + 32);
    if ((c >= 'a' && c <= 'z'))
        return word(PRINTABLE_SCAN[c - 0x20], 0);
    if (c >= '1' && c <= '9')
        return word(0x78u + static_cast<unsigned>(c - '1'), 0);
    if (c == '0')
        return word(0x81, 0);
    if (c == '-')
        return word(0x82, 0);
    if (c == '=')
        return word(0x83, 0);
    return KEY_UNKNOWN;
}

static int decode_escape(const unsigned char* bytes, int count, int final, KeyCode* key)
{
    if (count == 1) {
        if (!final)
            return 0;
        *key = KEY_ESC;
        return 1;
    }
    unsigned char next = bytes[1];
    if (next == '[')
        return decode_csi(bytes, count, final, key);
    if (next == 'O') {
        if (count == 2) {
            if (!final)
                return 0;
            *key = alt_word('o');
            return 2;
        }
        *key = ss3_word(bytes[2]);
        return 3;
    }
    if (next == ESC) {
        // A second Esc pressed quickly: the first is a key of its own.
        *key = KEY_ESC;
        return 1;
    }
    if (next == 0x09) {
        *key = word(0x0F, 0);   // Shift+Tab on the Linux console
        return 2;
    }
    if (next >= 0x80) {
        int used = decode_foreign(bytes + 1, count - 1, final, key);
        if (used == 0)
            return 0;
        *key = KEY_UNKNOWN;
        return used + 1;
    }
    *key = (next >= 0x20 && next <= 0x7E) ? alt_word(next) : KEY_UNKNOWN;
    return 2;
}

int decode_key(const unsigned char* bytes, int count, int final, KeyCode* key)
{
    unsigned char c = bytes[0];
    if (c == ESC)
        return decode_escape(bytes, count, final, key);
    if (c < 0x20) {
        *key = control_key(c);
        return 1;
    }
    if (c < 0x7F) {
        *key = printable_key(c);
        return 1;
    }
    if (c == 0x7F) {
        *key = word(0x0E, 0x08);   // Backspace
        return 1;
    }
    return decode_foreign(bytes, count, final, key);
}
