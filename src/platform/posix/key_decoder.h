// Turns the bytes a terminal sends for a key into the BIOS key word a PC
// keyboard would give for it.
#pragma once

#include "platform/platform.h"

// The word for a sequence that no key of the table sends: an extended key
// (character byte 0) that nothing accepts.
const KeyCode KEY_UNKNOWN = 0xFF00;

// The word for a character outside ASCII: no scan code and the character
// 0xFE, which is no letter, so no prompt takes it as an answer.
const KeyCode KEY_FOREIGN = 0x00FE;

// Decodes the key at the start of bytes[0..count), count >= 1. Gives the
// number of bytes the key takes and sets *key, or gives 0 when the bytes may
// still grow into a longer sequence. With final set no more bytes are coming
// soon, so whatever is there is decided now and the result is never 0.
int decode_key(const unsigned char* bytes, int count, int final, KeyCode* key);
