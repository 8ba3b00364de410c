// Log-Gabor phase codes: strip rows (or bands of averaged rows) are filtered
// along the angle with a one-dimensional log-Gabor filter through the DFT, and
// the phase of every complex response becomes one bit (TLW, TLW_half) or a
// two-bit quadrant code (TLW_1, MASEK).
//
// The phase rules are stated on atan2(im, re). The signs of re and im decide
// them everywhere except within a hair of an axis, where the rounding of atan2
// itself decides (a tiny positive im next to a negative re rounds to exactly
// pi, for instance); only there is atan2 evaluated, so the bits are those of
// the rule while a strip costs a few hundred instead of thousands of atan2s.
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/loggabor.h"
#include "platform/dft.h"
#include "tarvex/tarvex.h"

static const double kSigmaOnF = 0.5;
static const double kMasekWavelength = 32.0;
static const double kPi = std::numbers::pi;
static const double kHalfPi = std::numbers::pi / 2;
// Below this ratio of the smaller to the larger part, atan2 decides.
static const double kNearAxis = 0x1p-40;

void log_gabor_new(log_gabor* filter, int32_t N, double wavelength) {
  filter->N = N;
  filter->wavelength = wavelength;
  filter->H = N > 0 ? static_cast<double*>(mem_calloc(N, sizeof(double))) : nullptr;
  if (!filter->H) return;
  const double fc = 1.0 / wavelength;
  const double denominator = 2.0 * std::log(kSigmaOnF) * std::log(kSigmaOnF);
  const int32_t half = N / 2;
  for (int32_t k = 1; k <= half; ++k) {
    const double f = k * 0.5 / half;
    const double lf = std::log(f / fc);
    filter->H[k] = std::exp(-(lf * lf) / denominator);
  }
}

void log_gabor_free(log_gabor* filter) {
  if (filter->H) {
    mem_free(filter->H);
    filter->H = nullptr;
  }
}

int log_gabor_apply(const log_gabor* filter, const double* x, int32_t N, double* re, double* im) {
  if (N != filter->N || N < 1 || !filter->H || N > INT32_MAX / 16) return -1;
  auto* buf = static_cast<double*>(mem_malloc(int32_t(sizeof(double)) * 2 * N));
  if (!buf) return -1;
  DFTI_DESCRIPTOR_HANDLE handle = nullptr;
  const long lengths[2] = {1, N};
  const long strides[3] = {0, N, 1};
  long status = DftiCreateDescriptor(&handle, DFTI_DOUBLE, DFTI_COMPLEX, 2, lengths);
  if (DftiErrorClass(status, DFTI_NO_ERROR)) status = DftiSetValue(handle, DFTI_INPUT_STRIDES, strides);
  if (DftiErrorClass(status, DFTI_NO_ERROR)) status = DftiCommitDescriptor(handle);
  if (DftiErrorClass(status, DFTI_NO_ERROR)) {
    for (int32_t n = 0; n < N; ++n) {
      buf[2 * n] = x[n];
      buf[2 * n + 1] = 0.0;
    }
    status = DftiComputeForward(handle, buf);
  }
  if (DftiErrorClass(status, DFTI_NO_ERROR)) {
    for (int32_t k = 0; k < N; ++k) {
      buf[2 * k] *= filter->H[k];
      buf[2 * k + 1] *= filter->H[k];
    }
    status = DftiComputeBackward(handle, buf);
  }
  const bool done = DftiErrorClass(status, DFTI_NO_ERROR);
  if (done) {
    for (int32_t n = 0; n < N; ++n) {
      re[n] = buf[2 * n];
      im[n] = buf[2 * n + 1];
    }
  }
  if (handle && !DftiErrorClass(DftiFreeDescriptor(&handle), DFTI_NO_ERROR)) LogPrint(u" TEST FAIL\n");
  mem_free(buf);
  return done ? 0 : -1;
}

int phase_bit(double re, double im) {
  if (std::fabs(im) > std::fabs(re) * kNearAxis) return im > 0;
  const double p = std::atan2(im, re);
  return p >= 0 && p < kPi;
}

int phase_quadrant(double re, double im) {
  const double ar = std::fabs(re), ai = std::fabs(im);
  if (ai > ar * kNearAxis && ar > ai * kNearAxis) return (re > 0) * 2 + (im > 0);
  const double p = std::atan2(im, re);
  if (p > 0 && p <= kHalfPi) return 3;
  if (p > kHalfPi && p <= kPi) return 1;
  if (p > -kPi && p <= -kHalfPi) return 0;
  return 2;
}

// A code being written: the coder fills a zeroed buffer of the descriptor's
// V_len x elem_size bytes and copies it into `data` only when every row was
// filtered, so a refused or failed strip leaves the previous code in place.
struct code_buffer {
  unsigned char* bits;
  int32_t bytes;
};

// Checks that the strip can be coded with `bits` code bits into the descriptor
// and allocates the code buffer. Logs why it refuses.
static int code_begin(code_buffer* code, const matrix* strip, const hfv* desc, const double* work, int64_t bits,
                      const char16_t* coder) {
  code->bits = nullptr;
  if (!strip || !strip->data || strip->rows < 0 || strip->cols < 1 || !work) {
    LogPrint(u"\t!!! %s: no strip to code", coder);
    return YQP_ERR_FEATURE;
  }
  const int64_t bytes = int64_t(desc->V_len) * desc->elem_size;
  if (!desc->data || desc->V_len < 0 || desc->elem_size < 0 || bytes > INT32_MAX || bytes < (bits + 7) / 8) {
    LogPrint(u"\t!!! %s: a code of %lld bits does not fit the code buffer of %lld bytes", coder, (long long)bits,
             (long long)bytes);
    return YQP_ERR_FEATURE;
  }
  code->bytes = int32_t(bytes);
  code->bits = static_cast<unsigned char*>(mem_calloc(code->bytes > 0 ? code->bytes : 1, 1));
  return code->bits ? 0 : YQP_ERR_FEATURE;
}

static int code_end(code_buffer* code, hfv* desc, bool filtered, const char16_t* coder) {
  if (filtered)
    memcpy(desc->data, code->bits, size_t(code->bytes));
  else
    LogPrint(u"\t!!! %s: the strip could not be filtered", coder);
  mem_free(code->bits);
  code->bits = nullptr;
  return filtered ? 0 : YQP_ERR_FEATURE;
}

static inline void set_bit(unsigned char* code, int64_t p) { code[p >> 3] |= (unsigned char)(0x80 >> (p & 7)); }

// Writes the bits of one filtered row whose first sample is sample `base`,
// a byte at a time where the row starts on a byte.
static void code_row(unsigned char* code, int64_t base, const double* re, const double* im, int32_t cols,
                     bool two_bit) {
  const int per_byte = two_bit ? 4 : 8;
  const int64_t first = two_bit ? 2 * base : base;
  int32_t i = 0;
  if (first % 8 == 0) {
    unsigned char* out = code + first / 8;
    for (; i + per_byte <= cols; i += per_byte) {
      unsigned v = 0;
      if (!two_bit)
        for (int j = 0; j < 8; ++j) v = (v << 1) | unsigned(phase_bit(re[i + j], im[i + j]));
      else
        for (int j = 0; j < 4; ++j) v = (v << 2) | unsigned(phase_quadrant(re[i + j], im[i + j]));
      *out++ = (unsigned char)v;
    }
  }
  for (; i < cols; ++i) {
    if (!two_bit) {
      if (phase_bit(re[i], im[i])) set_bit(code, base + i);
    } else {
      const int q = phase_quadrant(re[i], im[i]);
      if (q & 2) set_bit(code, 2 * (base + i));
      if (q & 1) set_bit(code, 2 * (base + i) + 1);
    }
  }
}

// Codes bands of row_step averaged strip rows; two_bit selects the TLW_1 code.
static int code_bands(const matrix* strip, const control_params* params, hfv* desc, double* work, bool two_bit,
                      const char16_t* coder) {
  if (desc->row_step < 1) {
    LogPrint(u"\t!!! %s: row step %d", coder, desc->row_step);
    return YQP_ERR_FEATURE;
  }
  // A wavelength of 0 would give a filter of zeros and the same code for every strip.
  const double wavelength = (*params)[LG_WAVELEN];
  if (!param_value_ok(LG_WAVELEN, wavelength)) {
    LogPrint(u"\t!!! %s: wavelength %g", coder, wavelength);
    return YQP_ERR_FEATURE;
  }
  const int32_t rows = strip ? strip->rows : 0, cols = strip ? strip->cols : 0;
  const int32_t bands = rows / desc->row_step;
  code_buffer code;
  if (code_begin(&code, strip, desc, work, int64_t(bands) * cols * (two_bit ? 2 : 1), coder) != 0)
    return YQP_ERR_FEATURE;
  auto* input = static_cast<double*>(mem_malloc(int32_t(sizeof(double)) * cols));
  log_gabor filter;
  log_gabor_new(&filter, cols, wavelength);
  double* re = work;
  double* im = work + cols;
  bool filtered = input != nullptr;
  for (int32_t b = 0; filtered && b < bands; ++b) {
    // Each column's rows are added in order to 0, then divided.
    const double* first = strip->data + int64_t(b) * desc->row_step * cols;
    for (int32_t i = 0; i < cols; ++i) input[i] = 0.0;
    for (int32_t r = 0; r < desc->row_step; ++r)
      for (int32_t i = 0; i < cols; ++i) input[i] += first[int64_t(r) * cols + i];
    for (int32_t i = 0; i < cols; ++i) input[i] /= desc->row_step;
    filtered = log_gabor_apply(&filter, input, cols, re, im) == 0;
    if (filtered) code_row(code.bits, int64_t(b) * cols, re, im, cols, two_bit);
  }
  log_gabor_free(&filter);
  if (input) mem_free(input);
  return code_end(&code, desc, filtered, coder);
}

int feature_TLW(const matrix* strip, const control_params* params, hfv* desc, double* work) {
  return code_bands(strip, params, desc, work, false, u"feature_TLW");
}

int feature_TLW_1(const matrix* strip, const control_params* params, hfv* desc, double* work) {
  return code_bands(strip, params, desc, work, true, u"feature_TLW_1");
}

int feature_MASEK(const matrix* strip, hfv* desc, double* work) {
  const int32_t rows = strip ? strip->rows : 0, cols = strip ? strip->cols : 0;
  code_buffer code;
  if (code_begin(&code, strip, desc, work, int64_t(rows) * cols * 2, u"feature_MASEK") != 0) return YQP_ERR_FEATURE;
  log_gabor filter;
  log_gabor_new(&filter, cols, kMasekWavelength);
  bool filtered = true;
  for (int32_t r = 0; filtered && r < rows; ++r) {
    filtered = log_gabor_apply(&filter, strip->data + int64_t(r) * cols, cols, work, work + cols) == 0;
    if (filtered) code_row(code.bits, int64_t(r) * cols, work, work + cols, cols, true);
  }
  log_gabor_free(&filter);
  return code_end(&code, desc, filtered, u"feature_MASEK");
}
