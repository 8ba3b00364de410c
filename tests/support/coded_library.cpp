/*
 * Builds an in-memory library whose entries and codes a test sets by hand, then reads or edits
 * through `code(i)`. The destructor releases the library and its descriptor through `lib_free` and
 * `hfv_free`. `set_bits` and `flip_samples` write a code's bits most significant bit first, so
 * sample p sits in byte p / 8 under mask 0x80 >> (p % 8).
 */
#include "tests/support/coded_library.h"

#include <cstring>
#include <string>

#include "tests/support/fixtures.h"

namespace tt {

CodedLibrary::CodedLibrary(const std::vector<coded_entry>& entries, int shift_deg) {
  hfv_init(&desc, 48, 512, shift_deg);
  memset(&lib, 0, sizeof lib);
  param_read(nullptr, &lib.params);
  lib.version = 1;
  lib.bins = 1000;
  // Both histograms hold bins + 1 zeroed floats.
  lib.inter_hist = static_cast<float*>(mem_calloc(lib.bins + 1, sizeof(float)));
  lib.intra_hist = static_cast<float*>(mem_calloc(lib.bins + 1, sizeof(float)));
  lib.hfv = &desc;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string path = "/eyes/" + std::to_string(entries[i].class_id) + "/" + std::to_string(i) + ".bmp";
    lib_add_entry(&lib, u16(path).c_str(), 0, entries[i].class_id);
    // Each entry's status is overwritten after it is added, and its score is fixed at 77.
    lib.entries[i].status = entries[i].status;
    lib.entries[i].score = 77.0f;
    // class_count ends as the largest class id plus one, so the ids 0, 4 and 2 give 5.
    if (entries[i].class_id + 1 > lib.class_count) lib.class_count = entries[i].class_id + 1;
  }
  // Codes start all zero; with no entries one byte is still allocated.
  lib.features = static_cast<unsigned char*>(mem_calloc(lib.nEntry ? lib.nEntry * desc.V_len : 1, 1));
  lib.code_bytes = desc.V_len * desc.elem_size;
}

CodedLibrary::~CodedLibrary() {
  lib_free(&lib);
  hfv_free(&desc);
}

void set_bits(unsigned char* code, int from, int to) {
  for (int q = from; q < to; ++q) {
    // Only the first 256 samples of each 512-sample row are used: q = 300 gives row 1, p = 556,
    // byte 69, mask 0x08.
    const int p = (q / 256) * 512 + q % 256;
    code[p / 8] |= 0x80 >> (p % 8);
  }
}

void flip_samples(unsigned char* code, int from, int to, int count) {
  const int width = to - from;
  for (int q = 0; q < count; ++q) {
    // With from = 10, to = 20 and count = 15, row 0 gets samples 10 to 19 and row 1 gets samples
    // 10 to 14; a second call with the same arguments restores the code.
    const int p = (q / width) * 512 + from + q % width;
    code[p / 8] ^= 0x80 >> (p % 8);
  }
}

}  // namespace tt
