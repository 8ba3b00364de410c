// The feature dispatcher and the DCT family of features.
//
// feature_extract hands a normalised strip to the coder of the descriptor's
// type. The DCT features cut the strip into bands of 8 rows (overlapping by 4)
// and patches of 12 columns (overlapping by 6); each patch's column means go
// through a 12-point DCT. COEFFICIENT keeps the first coefficients of every
// patch, DCT_CODE one byte of zero crossings per patch, ROI the strip itself.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>

#include "engine/dct.h"
#include "engine/image.h"
#include "engine/loggabor.h"
#include "tarvex/tarvex.h"

namespace {

const int kTaps = 12;  // DCT points per patch

struct dct_table {
  double T[kTaps][kTaps];
};

// T[u][n] = s(u) cos(pi u (2n + 1) / 24), s(0) = (1/6) / sqrt(2), s(u) = 1/6.
const dct_table& cos_table() {
  static const dct_table table = [] {
    dct_table t;
    const double sixth = 0.16666666666666666;
    for (int u = 0; u < kTaps; ++u) {
      const double s = u == 0 ? sixth / std::sqrt(2.0) : sixth;
      for (int n = 0; n < kTaps; ++n) t.T[u][n] = s * std::cos(std::numbers::pi * u * (2 * n + 1) / 24);
    }
    return t;
  }();
  return table;
}

// Bands and patches of a strip.
struct dct_grid {
  int32_t bands;    // of 8 rows, band j covering rows 4j .. 4j + 7
  int32_t patches;  // per band, patch k covering columns 6k .. 6k + 11
};

dct_grid grid_of(const matrix* strip) {
  dct_grid g;
  g.bands = strip->rows / 4 - 1;
  g.patches = strip->cols / 6 - 1;
  if (g.bands < 0 || g.patches < 0) g.bands = g.patches = 0;
  return g;
}

// The 12 coefficients of every patch, band by band; null when it cannot be made.
double* patch_coefficients(const matrix* strip, const dct_grid& g) {
  const int64_t count = int64_t(g.bands) * g.patches * kTaps;
  if (count * int64_t(sizeof(double)) >= INT32_MAX) return nullptr;
  auto* coef = static_cast<double*>(mem_malloc(int32_t(count * sizeof(double)) + 1));
  if (!coef) return nullptr;
  const int32_t cols = strip->cols;
  double work[2 * kTaps];
  for (int32_t j = 0; j < g.bands; ++j) {
    for (int32_t k = 0; k < g.patches; ++k) {
      double* v = coef + (int64_t(j) * g.patches + k) * kTaps;
      for (int c = 0; c < kTaps; ++c) {
        double sum = 0.0;
        for (int r = 0; r < 8; ++r) sum += strip->data[int64_t(4 * j + r) * cols + 6 * k + c];
        v[c] = sum * 0.125;
      }
      dct12(v, work);
    }
  }
  return coef;
}

int refuse(const char16_t* what, int64_t need, int64_t have) {
  LogPrint(u"\t!!! feature_DCT: %s needs %lld bytes, the code buffer holds %lld", what, (long long)need,
           (long long)have);
  return YQP_ERR_FEATURE;
}

}  // namespace

void dct12(double* x, double* work) {
  const dct_table& t = cos_table();
  memcpy(work, x, sizeof(double) * kTaps);
  for (int u = 0; u < kTaps; ++u) {
    double sum = 0.0;
    for (int n = 0; n < kTaps; ++n) sum += t.T[u][n] * work[n];
    x[u] = sum;
  }
}

void dct_code_bits(const double* coef, unsigned char* out, int32_t a, int32_t b) {
  const double* A = coef + int64_t(a) * kTaps;
  const double* B = coef + int64_t(b) * kTaps;
  double d[9];
  for (int i = 0; i < 9; ++i) d[i] = A[i] - B[i];
  for (int m = 0; m < 8; ++m)
    if (d[m] * d[m + 1] < 0) *out |= (unsigned char)(1 << m);
}

int feature_DCT(const matrix* strip, hfv* desc) {
  if (!strip || !strip->data || strip->rows < 0 || strip->cols < 0 || !desc->data) {
    LogPrint(u"\t!!! feature_DCT: no strip or no code buffer");
    return YQP_ERR_FEATURE;
  }
  const int64_t have = desc->V_len < 0 || desc->elem_size < 0 ? 0 : int64_t(desc->V_len) * desc->elem_size;
  const int64_t samples = int64_t(strip->rows) * strip->cols;
  if (desc->type == ROI) {
    if (have < samples * int64_t(sizeof(double))) return refuse(u"ROI", samples * int64_t(sizeof(double)), have);
    memcpy(desc->data, strip->data, size_t(samples) * sizeof(double));
    return 0;
  }
  if (desc->type != COEFFICIENT && desc->type != DCT_CODE) {
    LogPrint(u"\t!!! feature_DCT: type %d is not a DCT feature", desc->type);
    return YQP_ERR_FEATURE;
  }
  const dct_grid g = grid_of(strip);
  const int64_t patches = int64_t(g.bands) * g.patches;
  if (desc->type == COEFFICIENT) {
    if (desc->dct_keep < 0 || desc->dct_keep > kTaps) {
      LogPrint(u"\t!!! feature_DCT: %d coefficients of 12 cannot be kept", desc->dct_keep);
      return YQP_ERR_FEATURE;
    }
    const int64_t need = patches * desc->dct_keep * int64_t(sizeof(double));
    if (have < need) return refuse(u"COEFFICIENT", need, have);
  } else if (have < patches) {
    return refuse(u"DCT_CODE", patches, have);
  }
  double* coef = patch_coefficients(strip, g);
  if (!coef) return YQP_ERR_FEATURE;
  if (desc->type == COEFFICIENT) {
    auto* out = reinterpret_cast<double*>(desc->data);
    for (int64_t p = 0; p < patches; ++p)
      for (int l = 0; l < desc->dct_keep; ++l) out[p * desc->dct_keep + l] = coef[p * kTaps + l];
    // The dump shows V_len doubles of the buffer, as far as the buffer holds them.
    const int64_t shown = desc->V_len < have / int64_t(sizeof(double)) ? desc->V_len : have / int64_t(sizeof(double));
    D_ouput(trace_path(u"dv"), int32_t(shown), out);
  } else {
    for (int32_t j = 0; j < g.bands; ++j) {
      for (int32_t k = 0; k < g.patches; ++k) {
        const int32_t p = j * g.patches + k;
        unsigned char byte = 0;
        if (k + 1 < g.patches) dct_code_bits(coef, &byte, p, p + 1);
        if (j + 1 < g.bands) dct_code_bits(coef, &byte, p, p + g.patches);
        desc->data[p] = byte;
      }
    }
  }
  mem_free(coef);
  return 0;
}

int feature_has_coder(int32_t type) {
  switch (type) {
    case DCT_CODE:
    case ROI:
    case COEFFICIENT:
    case MASEK:
    case TLW:
    case TLW_half:
    case TLW_1: return 1;
    default: return 0;
  }
}

int feature_extract(const matrix* strip, hfv* desc, const control_params* params) {
  if (!strip || !desc || !params) {
    LogPrint(u"\t!!! feature_extract: no strip, descriptor or parameters");
    return YQP_ERR_FEATURE;
  }
  const int32_t cols = strip->cols > 0 ? strip->cols : 0;
  if (cols > (INT32_MAX - 1) / 16) {
    LogPrint(u"\t!!! feature_extract: a strip of %d columns", cols);
    return YQP_ERR_FEATURE;
  }
  auto* work = static_cast<double*>(mem_malloc(int32_t(sizeof(double)) * 2 * cols + 1));
  if (!work) return YQP_ERR_FEATURE;
  int result;
  switch (desc->type) {
    case DCT_CODE:
    case ROI:
    case COEFFICIENT: result = feature_DCT(strip, desc); break;
    case MASEK: result = feature_MASEK(strip, desc, work); break;
    case TLW:
    case TLW_half: result = feature_TLW(strip, params, desc, work); break;
    case TLW_1: result = feature_TLW_1(strip, params, desc, work); break;
    default:  // MALI has no defined coder
      LogPrint(u"\t!!! feature_extract: feature type %d has no coder; the code is not written", desc->type);
      result = YQP_ERR_FEATURE;
      break;
  }
  mem_free(work);
  return result;
}
