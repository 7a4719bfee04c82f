// The drive prompt and the Enter-or-Esc confirmation: what each key echoes,
// when the bell rings, and what Esc and type-ahead do.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/prompts.h"
#include "fake_platform.h"
#include "keys.h"
#include "texts.h"

namespace {

using fake::key_of;
using std::string;

const std::vector<DriveNumber> A_B_C = {1, 2, 3};

struct DriveCase {
    const char* name;
    DriveNumber default_drive;
    std::vector<DriveNumber> drives;
    std::vector<KeyCode> keys;
    DriveNumber expected;
    string echo;
};

// A key that must ring the bell and nothing else; the b typed after it then
// answers the same prompt.
DriveCase rings(const char* name, DriveNumber default_drive, std::vector<DriveNumber> drives,
                KeyCode key)
{
    return {name, default_drive, drives, {key, key_of('b')}, 2, texts::BELL + "B\n"};
}

class Prompts : public ::testing::Test {
protected:
    void SetUp() override { fake::reset(); }

    // Asks for the boot drive under the guard. Gives the status of the end:
    // 0 when the prompt returned, with its answer in answer.
    int ask(DriveNumber default_drive, const std::vector<DriveNumber>& drives)
    {
        answer = 0xEEEE;
        return fake::run_guarded([&] {
            answer = ask_boot_drive(default_drive, drives.data(),
                                    static_cast<uint16_t>(drives.size()));
        });
    }

    int confirm()
    {
        return fake::run_guarded([] { confirm_or_cancel(); });
    }

    void check(const std::vector<DriveCase>& cases);

    DriveNumber answer = 0;
};

void Prompts::check(const std::vector<DriveCase>& cases)
{
    for (const DriveCase& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        for (KeyCode key : c.keys)
            fake::press(key);
        EXPECT_EQ(0, ask(c.default_drive, c.drives));
        EXPECT_FALSE(fake::ended_by_end_process());
        EXPECT_EQ(c.expected, answer);
        // The texts are written once, whatever keys came.
        char shown = static_cast<char>(64 + c.default_drive);
        EXPECT_EQ(texts::drive_prompt(shown), fake::error_text());
        EXPECT_EQ(c.echo, fake::output_text());
    }
}

TEST_F(Prompts, DriveAnswers)
{
    check({
        {"Enter takes the default", 3, A_B_C, {KEY_ENTER}, 3, "\n"},
        {"lower case c", 3, A_B_C, {key_of('c')}, 3, "C\n"},
        {"capital C", 3, A_B_C, {key_of('C')}, 3, "C\n"},
        {"a listed drive not the default", 3, A_B_C, {key_of('a')}, 1, "A\n"},
        {"b", 3, A_B_C, {key_of('b')}, 2, "B\n"},
        {"z at the end of the list", 3, {3, 26}, {key_of('z')}, 26, "Z\n"},
        {"Alt+keypad letter without scan code", 3, A_B_C, {0x0062}, 2, "B\n"},
        {"Enter with a default not in the list", 1, {2, 3}, {KEY_ENTER}, 1, "\n"},
        {"Enter with default 0", 0, {2, 4}, {KEY_ENTER}, 0, "\n"},
    });
}

// Every key but Enter, Esc and a listed letter rings the bell and nothing
// else, and the prompt goes on waiting for its answer.
TEST_F(Prompts, DriveBell)
{
    check({
        rings("unlisted letter", 3, A_B_C, key_of('d')),
        rings("unlisted capital", 3, A_B_C, key_of('Z')),
        rings("letter of the default that is not listed", 1, {2, 3}, key_of('a')),
        rings("digit", 3, A_B_C, key_of('3')),
        rings("punctuation", 3, A_B_C, key_of(':')),
        rings("space", 3, A_B_C, key_of(' ')),
        rings("character 64 with default 0", 0, {2, 4}, key_of('@')),
        rings("character 64 with C listed", 3, A_B_C, key_of('@')),
        rings("character 91, just past Z", 3, {2, 26}, key_of('[')),
        rings("code 128 or more", 3, A_B_C, keys::E_ACUTE),
        rings("capital A acute", 3, A_B_C, keys::A_ACUTE_CAPITAL),
        rings("capital A tilde", 3, A_B_C, keys::A_TILDE_CAPITAL),
        rings("small a tilde", 3, A_B_C, keys::A_TILDE),
        rings("function key", 3, A_B_C, keys::F1),
        rings("cursor key", 3, A_B_C, keys::UP),
        rings("Delete", 3, A_B_C, keys::DELETE),
        rings("Alt+C", 3, A_B_C, keys::ALT_C),
        rings("key word 0", 3, A_B_C, keys::NO_WORD),
        rings("key word 0 as the BIOS gives it", 3, A_B_C, 0x0000),
        rings("Ctrl+M", 3, A_B_C, keys::CTRL_M),
        rings("Ctrl+[", 3, A_B_C, keys::CTRL_OPEN),
        rings("Ctrl+Enter", 3, A_B_C, keys::CTRL_ENTER),
        rings("keypad Enter of the enhanced keyboard", 3, A_B_C, keys::PAD_ENTER),
        rings("Ctrl+C", 3, A_B_C, 0x2E03),
    });
    // After a bell nothing is printed again: two bells, then the answer.
    check({{"two bells", 3, A_B_C, {key_of('x'), keys::F1, key_of('a')}, 1,
            texts::BELL + texts::BELL + "A\n"}});
}

// The confirmation passes over every key but Enter and Esc in silence.
TEST_F(Prompts, ConfirmationSilence)
{
    const KeyCode ignored[] = {
        key_of('a'), key_of('C'), key_of('y'), key_of('1'), key_of(' '), key_of('@'),
        keys::F1, keys::UP, keys::NO_WORD, 0x0000, keys::CTRL_M, keys::CTRL_OPEN,
        keys::CTRL_ENTER, keys::PAD_ENTER, keys::E_ACUTE,
    };
    for (KeyCode key : ignored) {
        SCOPED_TRACE(::testing::Message() << "key " << std::hex << key);
        fake::reset();
        fake::press({key, key, KEY_ENTER});
        EXPECT_EQ(0, confirm());
        EXPECT_FALSE(fake::ended_by_end_process());
        EXPECT_EQ(0, fake::keys_left());
        EXPECT_EQ(texts::CONFIRM, fake::error_text());
        EXPECT_EQ("\n", fake::output_text());
    }
}

TEST_F(Prompts, EscEndsTheProcessWithStatusZero)
{
    struct Case {
        const char* name;
        std::vector<KeyCode> keys_before;
        bool drive_prompt;
        string bells;
    };
    const Case cases[] = {
        {"drive prompt", {}, true, ""},
        {"drive prompt after a bell", {key_of('x')}, true, texts::BELL},
        {"confirmation", {}, false, ""},
        {"confirmation after other keys", {key_of('n'), keys::F1}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake::reset();
        for (KeyCode key : c.keys_before)
            fake::press(key);
        fake::press({KEY_ESC, KEY_ENTER});
        EXPECT_EQ(0, c.drive_prompt ? ask(3, A_B_C) : confirm());
        EXPECT_TRUE(fake::ended_by_end_process());
        EXPECT_EQ(1, fake::keys_left()) << "no key is read after Esc";
        string prompt = c.drive_prompt ? texts::drive_prompt('C') : texts::CONFIRM;
        EXPECT_EQ(prompt + texts::CANCELED, fake::error_text());
        EXPECT_EQ(c.bells, fake::output_text());
    }
}

// Keys typed before a prompt, Enter and Esc among them, are dropped; the
// prompt then waits for a key typed after its text.
TEST_F(Prompts, TypeAheadIsDropped)
{
    const std::vector<KeyCode> typed_ahead = {KEY_ESC, KEY_ENTER, key_of('a'), keys::F1};

    fake::reset();
    for (KeyCode key : typed_ahead)
        fake::type_ahead(key);
    fake::press(key_of('b'));
    EXPECT_EQ(0, ask(3, A_B_C));
    EXPECT_EQ(2, answer);
    EXPECT_EQ(texts::drive_prompt('C'), fake::error_text());
    EXPECT_EQ("B\n", fake::output_text());

    fake::reset();
    for (KeyCode key : typed_ahead)
        fake::type_ahead(key);
    fake::press(KEY_ENTER);
    EXPECT_EQ(0, confirm());
    EXPECT_FALSE(fake::ended_by_end_process());
    EXPECT_EQ(texts::CONFIRM, fake::error_text());
    EXPECT_EQ("\n", fake::output_text());
}

// A key typed while the prompt's text was being written is dropped too: no
// key is taken before the whole text is out.
TEST_F(Prompts, TextsComeBeforeAnyKeyIsTaken)
{
    for (bool drive_prompt : {true, false}) {
        SCOPED_TRACE(drive_prompt ? "drive prompt" : "confirmation");
        fake::reset();
        fake::type_ahead(KEY_ESC);
        fake::press(KEY_ENTER);
        drive_prompt ? ask(3, A_B_C) : confirm();
        const std::vector<fake::Event>& events = fake::events();
        ASSERT_FALSE(events.empty());
        string before_first_key;
        std::vector<KeyCode> keys_read;
        for (const fake::Event& e : events) {
            if (e.kind == fake::Event::KEY_READ)
                keys_read.push_back(e.key);
            else if (keys_read.empty())
                before_first_key += e.text;
        }
        EXPECT_EQ(drive_prompt ? texts::drive_prompt('C') : texts::CONFIRM, before_first_key);
        // The Esc typed ahead was taken and dropped, never answered: the
        // prompt ended with the Enter typed once it waited.
        EXPECT_EQ((std::vector<KeyCode>{KEY_ESC, KEY_ENTER}), keys_read);
        EXPECT_FALSE(fake::ended_by_end_process());
        EXPECT_EQ("\n", fake::output_text());
    }
}

}  // namespace
