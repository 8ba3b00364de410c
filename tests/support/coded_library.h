// Libraries of hand-set entries and codes for tests of the comparisons: the
// application's descriptor (TLW_half, 12 code rows of 512 samples, 3072
// compared bits), codes that start all zero, and helpers that set bits.
#pragma once

#include <vector>

#include "tarvex/tarvex.h"

namespace tt {

struct coded_entry {
  int class_id;
  int status;
};

struct CodedLibrary {
  hfv desc;
  iris_lib lib;
  explicit CodedLibrary(const std::vector<coded_entry>& entries, int shift_deg = 0);
  ~CodedLibrary();
  CodedLibrary(const CodedLibrary&) = delete;
  CodedLibrary& operator=(const CodedLibrary&) = delete;
  unsigned char* code(int i) { return lib.features + i * desc.V_len; }
  int bits() const { return desc.f_M * 256; }  // TLW_half compares half of each row
};

// Sets the compared bits [from, to) of a TLW_half code: compared bit q is
// sample q % 256 of code row q / 256.
void set_bits(unsigned char* code, int from, int to);

// Flips `count` bits of a 12-row TLW_half code at samples [from, to) of its
// rows, filling row 0 first, then row 1, and so on.
void flip_samples(unsigned char* code, int from, int to, int count);

}  // namespace tt
