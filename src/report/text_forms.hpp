#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorlix {

// The texts of a demo, its names and messages, as each reader of the reports takes them: one
// rule per audience. A demo's texts are bytes: the game draws 128 to 255 as coloured
// characters, and a name may hold any byte.
//
// - the terminal: terminal_safe (common/error.hpp), which every message passes through too:
//   control bytes as \xHH, the rest as it is;
// - the event lines of -events and the views: readable_text;
// - the text form of -dump, which -undump reads back byte for byte: quoted;
// - JSON: each byte one character (latin1_as_utf8, as_code_points), a name kept as it is where
//   it is UTF-8 (is_utf8, utf8_sequence);
// - XML and HTML, the route's picture and page: xml_text.

// A text of the demo as the text form prints it: bytes 128 to 255 as their lower 7 bits (the
// game draws those in another colour), other control bytes and the quote as \xHH.
std::string readable_text(std::string_view text);

// A text of a demo in the text form, quoted: the quote, the backslash and the newline escaped
// by a backslash, every other byte outside 32 to 126 as \xHH.
std::string quoted(const uint8_t* p, size_t n);

// Each byte a code point: ASCII as it is, 0x80 to 0xFF as two bytes of UTF-8.
std::string as_code_points(const char* text, size_t n);
// The same of a whole string.
std::string latin1_as_utf8(const std::string& text);
// The text is UTF-8 already.
bool is_utf8(const std::string& text);
// The length of the UTF-8 sequence at p (of n bytes), 0 where none begins there.
size_t utf8_sequence(const unsigned char* p, size_t n);

// A text of a demo or a file name in XML or HTML: markup characters escaped, the bytes of names
// that are not UTF-8 as the characters U+0080 to U+00FF, control bytes as spaces.
std::string xml_text(const std::string& raw);

}  // namespace vorlix
