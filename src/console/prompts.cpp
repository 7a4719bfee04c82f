// Prompts read whole BIOS key words; texts go to standard error and the echo
// of each key to standard output.
#include "console/prompts.h"

static const char BELL = 7;

static Consent consent = CONSENT_ASKED;

void set_consent(Consent source)
{
    consent = source;
}

Consent consent_source()
{
    return consent;
}

void flush_type_ahead()
{
    while (key_waiting())
        read_key();
}

[[noreturn]] static void cancel()
{
    print_formatted(STANDARD_ERROR, "\n\nCanceled\n");
    end_process(0);
}

static char raise_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}

// Waits for the next key. Esc ends the run from here, and Enter is echoed as
// a newline; any other key is for the prompt to judge.
static KeyCode next_answer()
{
    KeyCode key = read_key();
    if (key == KEY_ESC)
        cancel();
    if (key == KEY_ENTER)
        put_char('\n');
    return key;
}

DriveNumber ask_boot_drive(DriveNumber default_drive, const DriveNumber* drives, uint16_t count)
{
    char shown = drive_letter(default_drive);
    print_formatted(STANDARD_ERROR,
                    "\nType boot disk drive name or press ENTER for drive %c or ESC to cancel",
                    shown);
    print_formatted(STANDARD_ERROR, "\nBoot disk drive name [%c]: ", shown);
    flush_type_ahead();
    for (;;) {
        KeyCode key = next_answer();
        if (key == KEY_ENTER)
            return default_drive;
        char c = raise_ascii_letter(static_cast<char>(key & 0xFF));
        if (c != '\0') {
            for (uint16_t i = 0; i < count; i++) {
                if (drive_letter(drives[i]) == c) {
                    put_char(c);
                    put_char('\n');
                    return drives[i];
                }
            }
        }
        put_char(BELL);
    }
}

int confirm_or_cancel()
{
    if (consent != CONSENT_ASKED)
        return consent == CONSENT_GIVEN;
    print_formatted(STANDARD_ERROR, "\npress ENTER to continue or ESC to cancel ");
    flush_type_ahead();
    while (next_answer() != KEY_ENTER) {
        // Every other key passes in silence: no bell here.
    }
    return 1;
}
