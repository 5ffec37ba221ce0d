#pragma once

#include <cstddef>

#include "stream/captured_facts.hpp"

namespace vorlix {

extern const char standard_invitems[];
extern const char standard_invformat[];

// The pending backspace count: it carries from one inventory to the next for the whole run.
extern unsigned char backspace;

// Writes one inventory text (absent: "no inventory in demo") through stats.invitems and
// stats.invformat to pfile.
void output_inventory(const captured_text& inventory);

// Decodes one value at the cursor and moves it past the value's bytes; true when the value was
// read at, or took, the terminating zero byte, which ends the text.
bool readvaluefromstring(const unsigned char** cursor, short* value);

// Writes the case of the case list [cases, end) that matches value.
void output_format(const char* cases, const char* end, short value);
// Writes a chosen case text [text, end) with its number fields.
void output_string(const char* text, const char* end, short value);

}  // namespace vorlix
