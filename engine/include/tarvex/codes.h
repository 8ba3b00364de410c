// Tarvex iris codes: the feature-vector descriptor, the coders that turn a
// normalised strip into a code, and the shifted Hamming distance between codes.
#pragma once

#include <cstdint>

#include "tarvex/core.h"

// ---------------------------------------------------------------------------
// Feature-vector descriptor
// ---------------------------------------------------------------------------
enum hfv_type {
  DCT_CODE = 0,
  ROI = 256,
  COEFFICIENT = 257,
  MALI = 258,
  MASEK = 259,
  TLW = 260,
  TLW_1 = 261,
  TLW_half = 262,
};

struct hfv {
  int32_t type;
  int32_t reserved;
  int32_t V_len;
  int32_t f_M;
  int32_t f_N;
  int32_t row_step;
  int32_t col_step;
  int32_t dct_keep;
  int32_t dct_patches;
  int32_t elem_size;
  int32_t shift_deg;
  unsigned char* data;
};

extern hfv g_hfv;

// A TLW_half descriptor for a strip of rows x cols, with its code buffer.
void hfv_init(hfv* desc, int32_t rows, int32_t cols, int32_t angle);
// Changes the coding level; the same steps change nothing.
void hfv_resample(int32_t row_step, hfv* desc, int32_t col_step);
void hfv_free(hfv* desc);
void hfv_info(const hfv* desc);
// 1 when the descriptor can code the 48 x 512 strip with its type's coder, and
// compare the codes of the log-Gabor types, within its own lengths; 0 otherwise.
// It asks: steps of at least 1 whose products with f_M and f_N give 48 and 512;
// shift_deg within -180..180; V_len x elem_size at least what the type's coder
// writes and at most the strip as doubles (196608 bytes); byte elements for the
// bit and DCT codes, doubles (8) for ROI and COEFFICIENT; f_N 512 for the
// log-Gabor types, whose coders code every strip column; dct_keep 1..12 for
// COEFFICIENT. Types without a coder are held to the steps and bounds only.
int hfv_valid(const hfv* desc);

// ---------------------------------------------------------------------------
// Iris codes
// ---------------------------------------------------------------------------
// Coders report 0 when they wrote the code, YQP_ERR_FEATURE when they refused
// the strip or the descriptor (a logged reason; `data` is left as it was).
#define YQP_ERR_FEATURE (-10201)

// Codes the strip into desc->data with the coder of desc->type; the library's
// parameter copy supplies the filter wavelength. Returns 0, or YQP_ERR_FEATURE
// (logged) when the type has no coder or the coder refused; `data` then keeps
// what it held.
int feature_extract(const matrix* strip, hfv* desc, const control_params* params);
// 1 when feature_extract has a coder for descriptors of this type (MALI has none).
int feature_has_coder(int32_t type);

// ---------------------------------------------------------------------------
// Code shifts and shifted Hamming distance
// ---------------------------------------------------------------------------
// Shift steps each way for a rotation compensation of shift_deg degrees (9 for
// 6 degrees); negative means no copies at all.
int32_t shift_steps(int32_t shift_deg);
// 1 when codes of this descriptor can be compared: a MASEK, TLW, TLW_1 or
// TLW_half descriptor whose compared bytes lie within its V_len. Any other
// descriptor gives no copies and leaves every distance at the largest double.
int hamming_supported(const hfv* desc);
// Writes the 2s + 1 rotated copies (shifts -s .. s) of `code` into `copies`,
// V_len bytes each.
void code_shift(int32_t type, int32_t s, int32_t V_len, const unsigned char* code, unsigned char* copies);
// out[t] = the smallest fractional Hamming distance between template t and any
// of the copies in desc->data (made by code_shift with shift_steps(shift_deg)).
void hamming_shift(int32_t n, double* out, const unsigned char* templates, const hfv* desc);
