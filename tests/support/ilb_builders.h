// Tiny library files built by hand for tests and fuzz seeds. Every field is laid
// out here, little-endian, without the engine's writer, so the bytes can judge
// what the writer produces and what the reader accepts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarvex/tarvex.h"

namespace tt {

// A library file, field by field. `nEntry` is written as it stands, so a file
// may claim more or fewer entries than `entries` holds.
struct IlbFile {
  double params[YQP_PARAM_SLOTS] = {};
  char16_t title[YQP_PATH_UNITS] = {};
  int32_t version = 1;
  double recognition_rate = 0;
  double sec_per_image = 0;
  double cmp_per_sec = 0;
  int32_t nEntry = 0;
  int32_t located = 0;
  int32_t capacity = 0;
  int32_t class_count = 0;
  std::vector<iris_entry> entries;
  // type, reserved, V_len, f_M, f_N, row_step, col_step, dct_keep,
  // dct_patches, elem_size, shift_deg
  int32_t desc[11] = {};
  std::string features;
  int32_t bins = 0;
  std::vector<float> inter;
  std::vector<float> intra;
};

// The eleven descriptor fields of a descriptor record, in file order.
void descriptor_to_fields(const hfv& d, int32_t out[11]);

// A consistent library of `count` entries in `classes` classes (runs in class
// order) with `bins` bins and a 48 x 512 TLW_half descriptor at `row_step`;
// every field holds a value of its own, derived from `seed`.
IlbFile sample_ilb(int32_t count, int32_t classes, int32_t bins, uint32_t seed = 1, int32_t row_step = 4);

// The file's bytes.
std::string ilb_bytes(const IlbFile& file);

// Offsets of the fields after the entries, for a file laid out by ilb_bytes.
size_t ilb_descriptor_offset(const IlbFile& file);
size_t ilb_bins_offset(const IlbFile& file);

// Overwrite a little-endian field of a byte string.
void poke_i32(std::string& bytes, size_t offset, int32_t value);
void poke_f64(std::string& bytes, size_t offset, double value);

// Fills `lib` and `desc` (counted allocator) with the file's content, as a
// build would leave them; lib->hfv = desc. Release with lib_free and hfv_free.
void ilb_to_library(const IlbFile& file, iris_lib* lib, hfv* desc);

// Writes the seed files of the library reader's fuzz target into `folder`;
// returns how many it wrote.
int write_ilb_seeds(const std::string& folder);

}  // namespace tt
