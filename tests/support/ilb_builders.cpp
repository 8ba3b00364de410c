/*
 * Builds small library files in memory, field by field, for tests and fuzz seeds. sample_ilb fills
 * an IlbFile from a seeded generator, and ilb_bytes lays it out as little-endian bytes in file
 * order. The offset helpers and pokes then let a test corrupt chosen fields of those bytes.
 * ilb_to_library turns the same IlbFile into the engine's in-memory library and descriptor, so a
 * test can compare a read file with what was built. write_ilb_seeds writes a fixed set of such
 * files.
 */
#include "tests/support/ilb_builders.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/library/ilb.h"
#include "tests/support/fixtures.h"

namespace tt {

namespace {

// Fixed 32-bit linear congruential generator, so a seed gives the same values on every platform.
struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state;
  }
  // Keeps the top 24 bits of the state, giving a float in [0, 1) that a float represents exactly.
  float unit() { return float(next() >> 8) / float(1u << 24); }
};

void append_u16(std::string& out, uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}

void append_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void append_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xFF);
}

void append_f32(std::string& out, float v) {
  uint32_t u;
  memcpy(&u, &v, 4);
  append_u32(out, u);
}

void append_f64(std::string& out, double v) {
  uint64_t u;
  memcpy(&u, &v, 8);
  append_u64(out, u);
}

// The whole field is zeroed first, so units past the text stay zero in the written bytes; the text
// must fit in YQP_PATH_UNITS units.
void set_path(char16_t* field, const std::u16string& text) {
  memset(field, 0, sizeof(char16_t) * YQP_PATH_UNITS);
  memcpy(field, text.data(), sizeof(char16_t) * text.size());
}

}  // namespace

// Same order as IlbFile::desc and the fields array of ilb_to_library, so the results of the two
// compare element by element.
void descriptor_to_fields(const hfv& d, int32_t out[11]) {
  const int32_t v[11] = {d.type,     d.reserved, d.V_len,       d.f_M,       d.f_N,      d.row_step,
                         d.col_step, d.dct_keep, d.dct_patches, d.elem_size, d.shift_deg};
  memcpy(out, v, sizeof v);
}

IlbFile sample_ilb(int32_t count, int32_t classes, int32_t bins, uint32_t seed, int32_t row_step) {
  Lcg rng{seed};
  IlbFile f;
  // Slots the engine reads take a value of their own within their range;
  // the others anything.
  for (int i = 0; i < YQP_PARAM_SLOTS; ++i) {
    double lo, hi;
    f.params[i] = param_range(i, &lo, &hi) ? lo + (hi - lo) * rng.unit() : i * 1.25 + rng.unit();
  }
  // Values whose bits a careless copy would change.
  f.params[0] = -0.0;
  f.params[1] = std::numeric_limits<double>::denorm_min() * 3;
  set_path(f.title, u"sample \u00e9\u4e2d");
  f.recognition_rate = count > 0 ? 0.875 : 0;
  f.sec_per_image = 0.0625 + rng.unit();
  f.cmp_per_sec = 123456.5 + rng.unit();
  f.nEntry = count;
  f.located = count > 0 ? count - 1 : 0;
  f.capacity = 1000;
  f.class_count = classes;
  // Rounds up so every entry gets a class: 5 entries in 2 classes gives 3 per class, so entries 0
  // to 2 are class 0 and entries 3 and 4 are class 1 with index_in_class 0 and 1.
  const int32_t per_class = classes > 0 ? (count + classes - 1) / classes : 0;
  for (int32_t i = 0; i < count; ++i) {
    iris_entry e;
    memset(&e, 0, sizeof e);
    const int32_t cls = per_class > 0 ? i / per_class : 0;
    set_path(e.path, u"/data/eyes/c" + u16(std::to_string(cls)) + u"/\u00fc" + u16(std::to_string(i)) + u".bmp");
    e.class_id = cls;
    e.index_in_class = i - cls * per_class;
    float* values[9] = {&e.p_radius, &e.p_row,   &e.p_col,   &e.s_radius, &e.s_row,
                        &e.s_col,    &e.p_match, &e.s_match, &e.score};
    for (float* v : values) *v = 10.0f + 100.0f * rng.unit();
    const int32_t statuses[4] = {YQP_ENTRY_OK, YQP_ENTRY_WARNING, YQP_ENTRY_FAILED, YQP_ENTRY_NEW};
    // Cycles through the four statuses, so any library of four or more entries holds each one.
    e.status = statuses[i % 4];
    f.entries.push_back(e);
  }
  // The feature length follows the row step: row_step 4 gives f_M 12 and V_len 12 * 512 / 8 = 768
  // bytes per entry; row_step 8 gives 6 rows and 384 bytes.
  const int32_t f_M = 48 / row_step;
  const int32_t desc[11] = {TLW_half, 0, f_M * 512 / 8, f_M, 512, row_step, 1, 8, 924, 1, 6};
  memcpy(f.desc, desc, sizeof desc);
  for (int64_t i = 0; i < int64_t(count) * f.desc[2]; ++i) f.features += char(rng.next() >> 24);
  f.bins = bins;
  // Runs to bins inclusive, so each histogram has bins + 1 values; with no bins each still holds
  // one.
  for (int32_t b = 0; b <= bins; ++b) {
    f.inter.push_back(float(rng.next() % 50) + 0.5f);
    f.intra.push_back(float(rng.next() % 7));
  }
  return f;
}

// nEntry is written as stored, but every element of entries is written, so the two can disagree on
// purpose. Titles and paths are written at full YQP_PATH_UNITS length, trailing zeros included.
std::string ilb_bytes(const IlbFile& f) {
  std::string out;
  for (double v : f.params) append_f64(out, v);
  for (char16_t c : f.title) append_u16(out, c);
  append_u32(out, uint32_t(f.version));
  append_f64(out, f.recognition_rate);
  append_f64(out, f.sec_per_image);
  append_f64(out, f.cmp_per_sec);
  for (int32_t v : {f.nEntry, f.located, f.capacity, f.class_count}) append_u32(out, uint32_t(v));
  for (const iris_entry& e : f.entries) {
    for (char16_t c : e.path) append_u16(out, c);
    append_u32(out, uint32_t(e.index_in_class));
    append_u32(out, uint32_t(e.class_id));
    for (float v : {e.p_radius, e.p_row, e.p_col, e.s_radius, e.s_row, e.s_col, e.p_match, e.s_match, e.score})
      append_f32(out, v);
    append_u32(out, uint32_t(e.status));
  }
  for (int32_t v : f.desc) append_u32(out, uint32_t(v));
  out += f.features;
  append_u32(out, uint32_t(f.bins));
  for (float v : f.inter) append_f32(out, v);
  for (float v : f.intra) append_f32(out, v);
  return out;
}

// Counts the entries actually written, not nEntry, so the offset matches the bytes ilb_bytes
// produced.
size_t ilb_descriptor_offset(const IlbFile& f) { return 500 + YQP_ILB_ENTRY_BYTES * f.entries.size(); }

// 44 bytes are the eleven 4-byte descriptor fields; the feature bytes follow before the bin count.
size_t ilb_bins_offset(const IlbFile& f) { return ilb_descriptor_offset(f) + 44 + f.features.size(); }

// Writes in place with unchecked indexing, so offset + 4 must lie within bytes.
void poke_i32(std::string& bytes, size_t offset, int32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = char((uint32_t(value) >> (8 * i)) & 0xFF);
}

void poke_f64(std::string& bytes, size_t offset, double value) {
  uint64_t u;
  memcpy(&u, &value, 8);
  for (int i = 0; i < 8; ++i) bytes[offset + i] = char((u >> (8 * i)) & 0xFF);
}

void ilb_to_library(const IlbFile& f, iris_lib* lib, hfv* desc) {
  memset(lib, 0, sizeof *lib);
  memset(desc, 0, sizeof *desc);
  lib->version = f.version;
  memcpy(lib->params.v, f.params, sizeof f.params);
  memcpy(lib->title, f.title, sizeof f.title);
  lib->recognition_rate = f.recognition_rate;
  lib->sec_per_image = f.sec_per_image;
  lib->cmp_per_sec = f.cmp_per_sec;
  // Unlike the file, the count comes from the entries held, as a build would leave it.
  lib->nEntry = int32_t(f.entries.size());
  lib->located = f.located;
  lib->capacity = f.capacity;
  lib->class_count = f.class_count;
  // One slot more than the entries, so an empty library still gets a non-empty allocation.
  lib->entries = static_cast<iris_entry*>(mem_malloc(int32_t(sizeof(iris_entry) * (f.entries.size() + 1))));
  if (!f.entries.empty()) memcpy(lib->entries, f.entries.data(), sizeof(iris_entry) * f.entries.size());
  int32_t* fields[11] = {&desc->type,        &desc->reserved,  &desc->V_len,    &desc->f_M,
                         &desc->f_N,         &desc->row_step,  &desc->col_step, &desc->dct_keep,
                         &desc->dct_patches, &desc->elem_size, &desc->shift_deg};
  for (int i = 0; i < 11; ++i) *fields[i] = f.desc[i];
  // Room for one code of V_len * elem_size bytes, which is not filled here.
  desc->data = static_cast<unsigned char*>(mem_malloc(desc->V_len * desc->elem_size));
  lib->hfv = desc;
  lib->features = static_cast<unsigned char*>(mem_malloc(int32_t(f.features.size())));
  lib->code_bytes = desc->V_len * desc->elem_size;
  if (!f.features.empty()) memcpy(lib->features, f.features.data(), f.features.size());
  lib->bins = f.bins;
  lib->inter_hist = static_cast<float*>(mem_malloc(int32_t(sizeof(float) * f.inter.size())));
  lib->intra_hist = static_cast<float*>(mem_malloc(int32_t(sizeof(float) * f.intra.size())));
  memcpy(lib->inter_hist, f.inter.data(), sizeof(float) * f.inter.size());
  memcpy(lib->intra_hist, f.intra.data(), sizeof(float) * f.intra.size());
}

// Features of a reshaped descriptor are replaced, because sample_ilb sized them for its own
// TLW_half descriptor.
int write_ilb_seeds(const std::string& folder) {
  std::vector<std::pair<std::string, IlbFile>> seeds;
  seeds.emplace_back("empty_1000_bins.ilb", sample_ilb(0, 0, 1000));
  seeds.emplace_back("two_classes.ilb", sample_ilb(4, 2, 16, 2));
  seeds.emplace_back("no_bins_level_8.ilb", sample_ilb(1, 1, 0, 3, 8));

  IlbFile two_bit = sample_ilb(2, 2, 4, 4, 8);
  const int32_t tlw_1[11] = {TLW_1, 0, 6 * 512 * 2 / 8, 6, 512, 8, 1, 8, 924, 1, 15};
  memcpy(two_bit.desc, tlw_1, sizeof tlw_1);
  // TLW_1 at 6 rows gives V_len 6 * 512 * 2 / 8 = 768, so two entries need 1536 bytes, where
  // sample_ilb made 2 * 384.
  two_bit.features.assign(size_t(2 * tlw_1[2]), '\x5a');
  seeds.emplace_back("two_bit_codes.ilb", two_bit);

  IlbFile dct = sample_ilb(1, 1, 2, 5);
  const int32_t dct_code[11] = {DCT_CODE, 0, 924, 12, 512, 4, 1, 8, 924, 1, 6};
  memcpy(dct.desc, dct_code, sizeof dct_code);
  // One entry with a 924-byte code, matching dct_code's V_len.
  dct.features.assign(924, '\x81');
  seeds.emplace_back("dct_code.ilb", dct);

  for (const auto& [name, file] : seeds) write_file(folder + "/" + name, ilb_bytes(file));
  return int(seeds.size());
}

}  // namespace tt
