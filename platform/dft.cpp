// The descriptor DFT on FFTW3.
//
// FFTW's planner is not thread-safe while its execute functions are, so plans
// live in one process-wide cache guarded by a lock and are only ever executed
// outside it. A plan is keyed by the transform's shape, its direction and the
// SIMD alignment of the buffer (a plan may only be executed on arrays of the
// alignment it was made for). FFTW_ESTIMATE keeps planning cheap, leaves the
// caller's buffer untouched and, unlike measured plans, picks the same
// algorithm in every run, so a given input always gives the same bits.
//
// FFTW's in-place plans shuffle the data through internal copies; for points
// that lie next to each other in memory a transform into a per-thread scratch
// array followed by one copy back is faster, and is what those descriptors do.
#include "platform/dft.h"

#include <fftw3.h>

#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <new>

namespace {

struct plan_key {
  int rank;
  int n[DFTI_MAX_DIMENSIONS];
  long stride[DFTI_MAX_DIMENSIONS];
  int sign;
  int alignment;
  int to_scratch;  // out of place into an aligned scratch array
  int unused;      // keeps the record free of padding: keys compare bytewise
  bool operator<(const plan_key& o) const { return memcmp(this, &o, sizeof *this) < 0; }
};

struct plan_cache {
  std::mutex lock;
  std::map<plan_key, fftw_plan> plans;
};

// Never destroyed: a worker thread may still transform while the process exits.
plan_cache& cache() {
  static plan_cache* c = new plan_cache;
  return *c;
}

}  // namespace

struct dfti_descriptor {
  int dimension;
  long length[DFTI_MAX_DIMENSIONS];
  long stride[DFTI_MAX_DIMENSIONS + 1];  // offset, then one per dimension
  bool committed;
  plan_key key;  // shape of the committed transform, length-1 dimensions left out
  long points;   // product of the lengths
  bool contiguous;
};

namespace {

// The calling thread's scratch array for out-of-place transforms.
struct scratch_array {
  fftw_complex* data = nullptr;
  long size = 0;
  ~scratch_array() {
    if (data) fftw_free(data);
  }
  fftw_complex* reserve(long points) {
    if (points > size) {
      if (data) fftw_free(data);
      data = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * size_t(points)));
      size = data ? points : 0;
    }
    return data;
  }
};

thread_local scratch_array t_scratch;

}  // namespace

static void default_strides(dfti_descriptor* d) {
  d->stride[0] = 0;
  long s = 1;
  for (int i = d->dimension - 1; i >= 0; --i) {
    d->stride[i + 1] = s;
    s *= d->length[i];
  }
}

long DftiCreateDescriptor(DFTI_DESCRIPTOR_HANDLE* handle, DFTI_CONFIG_VALUE precision, DFTI_CONFIG_VALUE domain,
                          long dimension, const long* lengths) {
  if (!handle) return DFTI_INVALID_CONFIGURATION;
  *handle = nullptr;
  if (precision != DFTI_DOUBLE || domain != DFTI_COMPLEX) return DFTI_UNIMPLEMENTED;
  if (dimension < 1 || dimension > DFTI_MAX_DIMENSIONS || !lengths) return DFTI_INVALID_CONFIGURATION;
  long total = 1;
  for (long i = 0; i < dimension; ++i) {
    if (lengths[i] < 1 || lengths[i] > INT_MAX / total) return DFTI_INVALID_CONFIGURATION;
    total *= lengths[i];
  }
  auto* d = new (std::nothrow) dfti_descriptor{};
  if (!d) return DFTI_MEMORY_ERROR;
  d->dimension = int(dimension);
  for (long i = 0; i < dimension; ++i) d->length[i] = lengths[i];
  default_strides(d);
  *handle = d;
  return DFTI_NO_ERROR;
}

long DftiCreateDescriptor(DFTI_DESCRIPTOR_HANDLE* handle, DFTI_CONFIG_VALUE precision, DFTI_CONFIG_VALUE domain,
                          long dimension, long length) {
  if (dimension != 1) {
    if (handle) *handle = nullptr;
    return DFTI_INVALID_CONFIGURATION;
  }
  return DftiCreateDescriptor(handle, precision, domain, 1, &length);
}

long DftiSetValue(DFTI_DESCRIPTOR_HANDLE d, DFTI_CONFIG_PARAM param, const long* values) {
  if (!d) return DFTI_BAD_DESCRIPTOR;
  if (param != DFTI_INPUT_STRIDES) return DFTI_UNIMPLEMENTED;
  if (!values) return DFTI_INVALID_CONFIGURATION;
  if (d->committed) return DFTI_INCONSISTENT_CONFIGURATION;
  for (int i = 0; i <= d->dimension; ++i) {
    if (values[i] < INT_MIN || values[i] > INT_MAX) return DFTI_INVALID_CONFIGURATION;
    if (i == 0 && values[i] < 0) return DFTI_INVALID_CONFIGURATION;
  }
  for (int i = 0; i <= d->dimension; ++i) d->stride[i] = values[i];
  return DFTI_NO_ERROR;
}

long DftiCommitDescriptor(DFTI_DESCRIPTOR_HANDLE d) {
  if (!d) return DFTI_BAD_DESCRIPTOR;
  plan_key k;
  memset(&k, 0, sizeof k);  // the key is compared bytewise
  for (int i = 0; i < d->dimension; ++i) {
    if (d->length[i] == 1) continue;  // a length-1 dimension transforms nothing
    k.n[k.rank] = int(d->length[i]);
    k.stride[k.rank] = d->stride[i + 1];
    ++k.rank;
  }
  d->points = 1;
  for (int i = 0; i < d->dimension; ++i) d->points *= d->length[i];
  // Row-major without gaps: each dimension's stride is the product of the
  // lengths after it (length-1 dimensions may have any stride).
  long expected = 1;
  d->contiguous = true;
  for (int i = k.rank - 1; i >= 0; --i) {
    if (k.stride[i] != expected) d->contiguous = false;
    expected *= k.n[i];
  }
  k.to_scratch = d->contiguous ? 1 : 0;
  d->key = k;
  d->committed = true;
  return DFTI_NO_ERROR;
}

// The cached plan for the descriptor's shape, this direction and the
// alignment of its arrays; made on first use. Null when FFTW cannot plan it.
static fftw_plan plan_for(const plan_key& shape, int sign, fftw_complex* in, fftw_complex* out) {
  plan_key k = shape;
  k.sign = sign;
  k.alignment = fftw_alignment_of(reinterpret_cast<double*>(in));
  plan_cache& c = cache();
  std::lock_guard<std::mutex> guard(c.lock);
  auto it = c.plans.find(k);
  if (it != c.plans.end()) return it->second;
  fftw_iodim dims[DFTI_MAX_DIMENSIONS];
  for (int i = 0; i < k.rank; ++i) {
    dims[i].n = k.n[i];
    dims[i].is = int(k.stride[i]);
    dims[i].os = int(k.stride[i]);
  }
  fftw_plan p = fftw_plan_guru_dft(k.rank, dims, 0, nullptr, in, out, sign, FFTW_ESTIMATE);
  if (p) c.plans.emplace(k, p);
  return p;
}

static long compute(DFTI_DESCRIPTOR_HANDLE d, void* data, int sign) {
  if (!d || !d->committed) return DFTI_BAD_DESCRIPTOR;
  if (!data) return DFTI_INVALID_CONFIGURATION;
  fftw_complex* first = static_cast<fftw_complex*>(data) + d->stride[0];
  fftw_complex* out = first;
  if (d->key.to_scratch) {
    out = t_scratch.reserve(d->points);
    if (!out) return DFTI_MEMORY_ERROR;
  }
  fftw_plan p = plan_for(d->key, sign, first, out);
  if (!p) return DFTI_INTERNAL_ERROR;
  fftw_execute_dft(p, first, out);
  if (out != first) memcpy(first, out, sizeof(fftw_complex) * size_t(d->points));
  return DFTI_NO_ERROR;
}

long DftiComputeForward(DFTI_DESCRIPTOR_HANDLE d, void* data) { return compute(d, data, FFTW_FORWARD); }

long DftiComputeBackward(DFTI_DESCRIPTOR_HANDLE d, void* data) { return compute(d, data, FFTW_BACKWARD); }

long DftiFreeDescriptor(DFTI_DESCRIPTOR_HANDLE* handle) {
  if (!handle || !*handle) return DFTI_BAD_DESCRIPTOR;
  delete *handle;
  *handle = nullptr;
  return DFTI_NO_ERROR;
}

bool DftiErrorClass(long status, long error_class) {
  if (error_class == DFTI_NO_ERROR) return status == DFTI_NO_ERROR;
  return status == error_class;
}
