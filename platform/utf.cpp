/*
 * Converts between zero-terminated UTF-16 and UTF-8 in both directions, refusing malformed input
 * instead of substituting. utf16_to_utf8 joins each surrogate pair into one code point and then
 * writes one to four bytes. utf8_to_utf16 decodes each sequence and checks its continuation bytes,
 * overlong forms, range and surrogates, then splits code points above 0xFFFF back into pairs.
 */
#include "platform/utf.h"

size_t u16_len(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

bool utf16_to_utf8(const char16_t* in, std::string& out) {
  out.clear();
  for (size_t i = 0; in[i]; ++i) {
    char32_t c = in[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // Reading one unit ahead stays inside the text: in[i] is nonzero, so in[i + 1] is at worst
      // the terminator, and 0 fails the low-surrogate test.
      const char32_t lo = in[i + 1];
      if (lo < 0xDC00 || lo > 0xDFFF) return false;
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return true;
}

bool utf8_to_utf16(const std::string& in, std::u16string& out) {
  out.clear();
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    char32_t c = s[i];
    int extra;
    char32_t min;
    if (c < 0x80) {
      extra = 0, min = 0;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, min = 0x80, c &= 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, min = 0x800, c &= 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, min = 0x10000, c &= 0x07;
    } else {
      return false;
    }
    // The last continuation byte, at i + extra, must lie before n, so a sequence cut short at the
    // end of the text is refused.
    if (i + extra >= n) return false;
    for (int k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    // `min` refuses overlong forms: C0 80 decodes to 0, below 0x80.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += extra + 1;
    if (c >= 0x10000) {
      c -= 0x10000;
      // Example: 0x1F600 becomes 0xF600, split into D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return true;
}
