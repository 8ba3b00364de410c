// UTF-16 <-> UTF-8 at the edges: records and files hold char16_t text, the
// file system and most libraries take UTF-8.
#pragma once

#include <string>

// Converts UTF-16 to UTF-8. Returns false (and leaves `out` unspecified) when the
// text holds an unpaired surrogate.
bool utf16_to_utf8(const char16_t* in, std::string& out);
// Converts UTF-8 to UTF-16. Returns false on a malformed sequence.
bool utf8_to_utf16(const std::string& in, std::u16string& out);
// Length of a zero-terminated UTF-16 text, in units.
size_t u16_len(const char16_t* s);
