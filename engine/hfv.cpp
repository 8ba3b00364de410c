// The feature-vector descriptor: how a 48 x 512 strip becomes a code, how long
// the code is, and the code buffer the coders and comparisons work in.
#include <cstring>

#include "engine/tarvex.h"

hfv g_hfv;

void hfv_init(hfv* desc, int32_t rows, int32_t cols, int32_t angle) {
  memset(desc, 0, sizeof *desc);
  desc->shift_deg = angle;
  desc->type = TLW_half;
  desc->row_step = 4;
  desc->col_step = 1;
  desc->elem_size = 1;
  desc->dct_keep = 8;
  desc->dct_patches = ((cols - 6) / 6) * ((rows - 4) / 4);
  desc->f_M = rows / 4;
  desc->f_N = cols;
  desc->V_len = (desc->f_M * cols) / 8;
  desc->data = static_cast<unsigned char*>(mem_malloc(desc->V_len));
}

void hfv_resample(int32_t row_step, hfv* desc, int32_t col_step) {
  if (row_step == desc->row_step && col_step == desc->col_step) return;
  desc->f_M = (desc->f_M * desc->row_step) / row_step;
  desc->f_N = (desc->f_N * desc->col_step) / col_step;
  desc->row_step = row_step;
  desc->col_step = col_step;
  if (desc->type == TLW || desc->type == TLW_half)
    desc->V_len = (desc->f_M * desc->f_N) / 8;
  else
    desc->V_len = (desc->f_M * desc->f_N * 2) / 8;
  if (desc->data) {
    mem_free(desc->data);
    desc->data = nullptr;
  }
  desc->data = static_cast<unsigned char*>(mem_malloc(desc->elem_size * desc->V_len));
}

void hfv_free(hfv* desc) {
  if (desc->data) {
    mem_free(desc->data);
    desc->data = nullptr;
  }
  memset(desc, 0, sizeof *desc);
}

void hfv_info(const hfv* desc) {
  LogPrint(u"------ Feature Vector Infomation ------\r\n");
  if (!desc) {
    LogPrint(u"!!!hfv=YQP_NULL!!!");
    return;
  }
  const char16_t* label = u" type=UNKNOWN\r\n";
  switch (desc->type) {
    case ROI: label = u" type=ROI\r\n"; break;
    case COEFFICIENT: label = u" type=COEFFICIENT\r\n"; break;
    case MALI: label = u" type=MALI\r\n"; break;
    case MASEK: label = u" type=MASEK\r\n"; break;
    case TLW: label = u" type=TLW\r\n"; break;
    case TLW_1: label = u" type=TLW_1\r\n"; break;
    case TLW_half: label = u" type=TLW_half\r\n"; break;
    default: break;
  }
  LogPrint(u"%s", label);
  LogPrint(u" f_M=%d,f_N=%d,V_len=%d\r\n", desc->f_M, desc->f_N, desc->V_len);
}
