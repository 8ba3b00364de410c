// The parameter block: built-in defaults and the reader of the parameter file,
// lines of a key and a decimal number, with comment ('!') and echo ('c') lines.
#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>

#include "engine/files.h"
#include "engine/params.h"
#include "platform/utf.h"
#include "tarvex/tarvex.h"

control_params g_params;

namespace {

struct keyed_slot {
  const char16_t* key;
  int slot;
};

// In the order keys are compared.
const keyed_slot k_keys[] = {
    {u"TARVO_MODE_", MODE_},       {u"TARVO_T_GRAD", T_GRAD},         {u"TARVO_T_INTN_0", T_INTN_0},
    {u"TARVO_T_INTN_1", T_INTN_1}, {u"TARVO_T_MTCH_S", T_MTCH_S},     {u"TARVO_T_MTCH_P", T_MTCH_P},
    {u"TARVO_FV_SIFT", FV_SIFT},   {u"TARVO_LG_WAVELEN", LG_WAVELEN},
};

bool is_delim(char16_t c) { return c == u' ' || c == u',' || c == u'\t' || c == u'\n' || c == u'='; }

// Next token of `line` from `pos` on; false when only delimiters remain.
bool next_token(const std::u16string& line, size_t& pos, std::u16string& token) {
  while (pos < line.size() && is_delim(line[pos])) ++pos;
  if (pos >= line.size()) return false;
  const size_t start = pos;
  while (pos < line.size() && !is_delim(line[pos])) ++pos;
  token = line.substr(start, pos - start);
  return true;
}

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }

// The number that begins the token: an optional sign, digits with an optional
// point (at least one digit), and an optional exponent (e or E, an optional
// sign, at least one digit). What follows it is ignored. Words such as "inf"
// or "nan" and hexadecimal forms are not numbers ("0x10" is the number 0), and
// a number too large for a double is refused. The locale plays no part.
bool parse_number(const std::u16string& token, double& value) {
  size_t n = 0;
  if (n < token.size() && (token[n] == u'+' || token[n] == u'-')) ++n;
  size_t digits = 0;
  while (n < token.size() && is_digit(token[n])) ++n, ++digits;
  if (n < token.size() && token[n] == u'.') {
    ++n;
    while (n < token.size() && is_digit(token[n])) ++n, ++digits;
  }
  if (digits == 0) return false;
  if (n < token.size() && (token[n] == u'e' || token[n] == u'E')) {
    size_t e = n + 1;
    if (e < token.size() && (token[e] == u'+' || token[e] == u'-')) ++e;
    if (e < token.size() && is_digit(token[e])) {
      while (e < token.size() && is_digit(token[e])) ++e;
      n = e;
    }
  }
  const std::string narrow(token.begin(), token.begin() + std::ptrdiff_t(n));
  static locale_t c_loc = newlocale(LC_ALL_MASK, "C", nullptr);
  const double v = strtod_l(narrow.c_str(), nullptr, c_loc);
  if (!std::isfinite(v)) return false;
  value = v;
  return true;
}

// The ranges of the slots the engine reads, in slot order, and why:
// - MODE_ 0..256: the modes are 1 (a library) and YQP_MODE_PAIR (256).
// - T_DECISION 0..1: a threshold on a fractional Hamming distance.
// - T_GRAD 0..255: no gradient magnitude exceeds 181 (two Sobel sums of grey
//   levels over 8), so the top of the grey scale already keeps every edge out.
// - T_INTN_0, T_INTN_1 0..1: shares of the image's grey range.
// - T_MTCH_S 0..4, T_MTCH_P 0..2: supports are shares 0..1; the bounds are
//   where the smallest multiple in use (a quarter of T_MTCH_S decides the
//   full-resolution pass, half of T_MTCH_P applies with spots) reaches 1.
// - FV_SIFT 0..180 degrees: a half turn each way covers every rotation (the
//   descriptor's shift angle has the same bound).
// - LG_WAVELEN 2..512 samples: the centre frequency 1 / L lies between the
//   strip row's first frequency bin (1 / 512) and the Nyquist frequency (1 / 2).
// - ROI_ROWS 48, ROI_COLS 512: the strip is fixed.
// - CHT_CONE 1..28 degrees: the cone is voted in whole-degree bins (below half a
//   degree it has none), and refine_edge keeps only ring pixels whose column
//   offset is at least 2 x cone x their distance, none once 2 x cone reaches 1.
// - SPOT_AREA 0..1: a share of the image's pixels (0 removes no spot).
// - PUPIL_MIN 0.01..0.5: a share of the smaller image side; the first pass's
//   side of about 100 pixels has no pupil radius below 0.01, and a pupil of
//   half the side fills the image.
// - SMOOTH_Q 0..10: 0 leaves the image as it is; 10 is a Gaussian of about 11
//   pixels, wider than the pupil of the first pass.
struct slot_range {
  int slot;
  const char16_t* name;
  double lo, hi;
};

const double k_degree = std::numbers::pi / 180;

const slot_range k_ranges[] = {
    {MODE_, u"MODE_", 0, YQP_MODE_PAIR}, {T_DECISION, u"T_DECISION", 0, 1},
    {T_GRAD, u"T_GRAD", 0, 255},         {T_INTN_0, u"T_INTN_0", 0, 1},
    {T_INTN_1, u"T_INTN_1", 0, 1},       {T_MTCH_S, u"T_MTCH_S", 0, 4},
    {T_MTCH_P, u"T_MTCH_P", 0, 2},       {FV_SIFT, u"FV_SIFT", 0, 180},
    {LG_WAVELEN, u"LG_WAVELEN", 2, 512}, {ROI_ROWS, u"ROI_ROWS", 48, 48},
    {ROI_COLS, u"ROI_COLS", 512, 512},   {CHT_CONE, u"CHT_CONE", k_degree, 28 * k_degree},
    {SPOT_AREA, u"SPOT_AREA", 0, 1},     {PUPIL_MIN, u"PUPIL_MIN", 0.01, 0.5},
    {SMOOTH_Q, u"SMOOTH_Q", 0, 10},
};

const slot_range* range_of(int slot) {
  for (const slot_range& r : k_ranges)
    if (r.slot == slot) return &r;
  return nullptr;
}

}  // namespace

int param_range(int slot, double* lo, double* hi) {
  const slot_range* r = range_of(slot);
  if (!r) return 0;
  *lo = r->lo;
  *hi = r->hi;
  return 1;
}

int param_value_ok(int slot, double value) {
  const slot_range* r = range_of(slot);
  // A NaN fails both comparisons, an infinity one of them.
  return !r || (value >= r->lo && value <= r->hi) ? 1 : 0;
}

int param_bad_slot(const control_params* block) {
  for (const slot_range& r : k_ranges)
    if (!param_value_ok(r.slot, (*block)[r.slot])) return r.slot;
  return -1;
}

int param_check(const control_params* block, const char16_t* what) {
  const int slot = param_bad_slot(block);
  if (slot < 0) return 0;
  const slot_range* r = range_of(slot);
  LogPrint(u"\t!!!%s: parameter %d (%s) = %g lies outside %g..%g", what, slot, r->name, (*block)[slot], r->lo, r->hi);
  return YQP_ERR_PARAM;
}

int read_wline(char16_t* buf, FILE* stream, int cap) {
  int result = 0, len = 0;
  for (;;) {
    const int c = fgetc(stream);
    if (c == EOF) break;
    result = 1;
    if (c == '\r') {
      const int next = fgetc(stream);
      if (next != '\n' && next != EOF) ungetc(next, stream);
      break;
    }
    if (c == '\n') break;
    if (len < cap - 1) buf[len++] = char16_t(c);
  }
  buf[len] = 0;
  return result;
}

int param_read(const char16_t* path, control_params* block) {
  for (double& v : block->v) v = 0.0;
  (*block)[ROI_ROWS] = 48.0;
  (*block)[ROI_COLS] = 512.0;
  (*block)[MODE_] = 1.0;
  (*block)[T_DECISION] = 0.36;
  (*block)[T_GRAD] = 5.0;
  (*block)[T_INTN_0] = 0.0;
  (*block)[T_INTN_1] = 0.8;
  (*block)[T_MTCH_S] = 0.25;
  (*block)[T_MTCH_P] = 0.6;
  (*block)[FV_SIFT] = 6.0;
  (*block)[LG_WAVELEN] = 36.0;
  (*block)[CHT_CONE] = 0.17453292519943295;
  (*block)[SPOT_AREA] = 0.03;
  (*block)[PUPIL_MIN] = 0.05;
  (*block)[SMOOTH_Q] = 1.0;
  if (!path) return 0;

  std::string fs_name;
  FILE* f = nullptr;
  if (utf16_to_utf8(path, fs_name))
    f = fopen_regular(fs_name.c_str(), "rb");
  else
    errno = EILSEQ;
  if (!f) {
    LogPrint(u"\t!!!the parameter file %s %s", path, open_failure_words(errno));
    return YQP_ERR_PARAM;
  }

  char16_t buf[YQP_LINE_UNITS];
  while (read_wline(buf, f)) {
    const std::u16string line = buf;
    if (line.empty() || line[0] == u'!') continue;
    if (line[0] == u'c') {
      LogPrint(u"%s", buf);
      continue;
    }
    size_t pos = 0;
    std::u16string token;
    if (!next_token(line, pos, token)) continue;
    const keyed_slot* key = nullptr;
    for (const keyed_slot& k : k_keys)
      if (token == k.key) {
        key = &k;
        break;
      }
    if (!key) continue;
    double value;
    if (!next_token(line, pos, token) || !parse_number(token, value) || !param_value_ok(key->slot, value)) {
      fclose(f);
      return YQP_ERR_PARAM;
    }
    (*block)[key->slot] = value;
  }
  return fclose(f) == 0 ? 0 : YQP_ERR_PARAM;
}
