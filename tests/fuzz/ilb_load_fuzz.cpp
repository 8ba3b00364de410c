// libFuzzer target of the library reader. Whatever the bytes, lib_load must
// either fail with a negative code and leave both records empty (parameters
// outside the engine's rule are such a refusal, YQP_ILB_RANGE), or load a
// library whose descriptor is valid, whose parameters keep to the rule, whose
// rows are the descriptor's and whose counts the file backed; such a library,
// saved again, must give back exactly the bytes it was read from.
// Every block must be released again. A broken rule aborts, which libFuzzer
// reports as a crash.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/library/ilb.h"
#include "platform/utf.h"
#include "tarvex/tarvex.h"

namespace {

std::string scratch_file(const char* suffix) {
  const char* folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return std::string(folder) + "/tarvex-fuzz-" + std::to_string(getpid()) + suffix;
}

const std::string& in_file() {
  static const std::string path = scratch_file(".in.ilb");
  return path;
}

const std::string& out_file() {
  static const std::string path = scratch_file(".out.ilb");
  return path;
}

std::u16string wide(const std::string& s) {
  std::u16string out;
  if (!utf8_to_utf16(s, out)) abort();
  return out;
}

void remove_scratch() {
  unlink(in_file().c_str());
  unlink(out_file().c_str());
}

void write_all(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || (size && fwrite(data, 1, size, f) != size) || fclose(f) != 0) abort();
}

std::string read_all(const std::string& path) {
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) abort();
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  fclose(f);
  return bytes;
}

// Where the library's capacity lies in a file (after nEntry and located).
constexpr size_t k_capacity_offset = 492;

bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_logMode = YQP_LOG_NONE;
  atexit(remove_scratch);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::u16string in_path = wide(in_file());
  static const std::u16string out_path = wide(out_file());
  write_all(in_file(), data, size);
  mem_reset();
  iris_lib lib;
  hfv desc;
  memset(&lib, 0, sizeof lib);
  memset(&desc, 0, sizeof desc);

  const int r = lib_load(&lib, &desc, in_path.c_str());
  if (r > 0) abort();
  if (r < 0 && !(all_zero(&lib, sizeof lib) && all_zero(&desc, sizeof desc))) abort();
  if (r == 0) {
    if (lib.hfv != &desc || !hfv_valid(&desc)) abort();
    if (param_bad_slot(&lib.params) >= 0 || lib.code_bytes != desc.V_len * desc.elem_size) abort();
    const int64_t used = ilb_file_bytes(lib.nEntry, int64_t(desc.V_len) * desc.elem_size, lib.bins);
    if (used > int64_t(size)) abort();
    if (lib_save(&lib, out_path.c_str()) != 0) abort();
    const std::string again = read_all(out_file());
    // The same bytes, but for the capacity field, which says the entry
    // records the reader allocated rather than the number the file claimed.
    std::string expected(reinterpret_cast<const char*>(data), size_t(used));
    const uint32_t capacity = uint32_t(lib.capacity);
    for (int k = 0; k < 4; ++k) expected[k_capacity_offset + k] = char((capacity >> (8 * k)) & 0xFF);
    if (again != expected) abort();
  }
  lib_free(&lib);
  hfv_free(&desc);
  if (g_allocCount != g_freeCount) abort();
  return 0;
}
