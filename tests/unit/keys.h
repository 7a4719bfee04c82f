// Key words as the BIOS gives them, for the keys the unit tests type.
#pragma once

#include "platform/platform.h"

namespace keys {

const KeyCode F1 = 0x3B00;
const KeyCode UP = 0x4800;
const KeyCode DELETE = 0x5300;
const KeyCode NO_WORD = 0xFFFF;       // what read_key gives for a key word of 0
const KeyCode CTRL_M = 0x320D;        // character 13, not the Enter key
const KeyCode CTRL_OPEN = 0x1A1B;     // Ctrl+[: character 27, not the Esc key
const KeyCode CTRL_ENTER = 0x1C0A;
const KeyCode PAD_ENTER = 0xE00D;
const KeyCode ALT_C = 0x2E00;
const KeyCode E_ACUTE = 0x00E9;       // typed through Alt and the keypad
const KeyCode A_ACUTE_CAPITAL = 0x00C1;   // its low 7 bits are 'A'
const KeyCode A_TILDE_CAPITAL = 0x00C3;   // its low 7 bits are 'C'
const KeyCode A_TILDE = 0x00E3;           // 32 above 0xC3, and its low 7 bits are 'c'

}  // namespace keys
