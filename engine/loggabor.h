// Internal to the engine and its tests: the log-Gabor filter, the phase rules
// and the phase coders that feature_extract dispatches to.
#pragma once

#include <cstdint>

#include "tarvex/codes.h"

// A one-dimensional log-Gabor filter over the N bins of a DFT.
struct log_gabor {
  int32_t N;
  double wavelength;  // of the centre frequency, in samples
  double* H;          // N doubles, counted memory, owned by the record
};

void log_gabor_new(log_gabor* filter, int32_t N, double wavelength);
void log_gabor_free(log_gabor* filter);
// Filters the N samples of x; re and im receive the response. Returns 0, or -1
// without writing re and im when N is not the filter's length or a transform
// step fails.
int log_gabor_apply(const log_gabor* filter, const double* x, int32_t N, double* re, double* im);

// The phase rules of the codes, on the phase p = atan2(im, re) of a response:
// phase_bit is 1 for 0 <= p < pi; phase_quadrant gives the quadrant pair as
// first bit x 2 + second bit, the first bit 1 for p in (-pi/2, pi/2] and for
// p = -pi, the second for p in (0, pi].
int phase_bit(double re, double im);
int phase_quadrant(double re, double im);

// Phase codes of a strip; `work` holds 2 x strip cols doubles. TLW, TLW_half
// and TLW_1 refuse a wavelength (LG_WAVELEN) outside param_range.
// TLW and TLW_half: one bit per sample of each band of row_step averaged rows.
int feature_TLW(const matrix* strip, const control_params* params, hfv* desc, double* work);
// TLW_1: a two-bit quadrant code per sample of each averaged band.
int feature_TLW_1(const matrix* strip, const control_params* params, hfv* desc, double* work);
// MASEK: a two-bit quadrant code per sample of every strip row, wavelength 32.
int feature_MASEK(const matrix* strip, hfv* desc, double* work);
