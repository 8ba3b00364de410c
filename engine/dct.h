// Internal to the engine and its tests: the DCT coders and their steps.
#pragma once

#include <cstdint>

#include "tarvex/codes.h"

// Types ROI, COEFFICIENT and DCT_CODE.
int feature_DCT(const matrix* strip, hfv* desc);
// Replaces the 12 values of x by their DCT coefficients; work holds 24 doubles.
void dct12(double* x, double* work);
// ORs into *out the zero-crossing bits of the coefficient differences of
// patches a and b (12 coefficients per patch in `coef`).
void dct_code_bits(const double* coef, unsigned char* out, int32_t a, int32_t b);
