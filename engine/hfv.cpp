// The feature-vector descriptor: how a 48 x 512 strip becomes a code, how long
// the code is, and the code buffer the coders and comparisons work in.
//
// hfv_valid is the one test of whether a descriptor's lengths fit the strip and
// its coder: the library reader refuses a file whose descriptor fails it, and
// a coder or comparison should refuse such a descriptor too, since
// hfv_resample can shorten the codes of types it does not size for.
#include <cstring>

#include "engine/loggabor.h"
#include "tarvex/tarvex.h"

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
  // Zeroed, so that the buffer holds the same bytes however it is used first.
  desc->data = static_cast<unsigned char*>(mem_calloc(desc->V_len, 1));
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
  desc->data = static_cast<unsigned char*>(mem_calloc(desc->V_len, desc->elem_size));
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

// The strip every coder reads is always 48 x 512 (parameter slots 18 and 19).
#define HFV_STRIP_ROWS 48
#define HFV_STRIP_COLS 512
// No coder writes more than the strip as doubles.
#define HFV_MAX_CODE_BYTES (HFV_STRIP_ROWS * HFV_STRIP_COLS * 8)
// Patches of the DCT coders over the strip: 11 bands of 84.
#define HFV_DCT_PATCHES (((HFV_STRIP_ROWS / 4) - 1) * ((HFV_STRIP_COLS / 6) - 1))

// Bytes the coder of the descriptor's type writes, and the element size it
// writes them in; 0 bytes for a type without a coder.
static int64_t coded_bytes(const hfv* d, int32_t* elem) {
  *elem = 1;
  switch (d->type) {
    case TLW:
    case TLW_half: return int64_t(d->f_M) * HFV_STRIP_COLS / 8;
    case TLW_1: return int64_t(d->f_M) * HFV_STRIP_COLS * 2 / 8;
    case MASEK: return int64_t(HFV_STRIP_ROWS) * HFV_STRIP_COLS * 2 / 8;
    case DCT_CODE: return HFV_DCT_PATCHES;
    case ROI: *elem = 8; return int64_t(HFV_STRIP_ROWS) * HFV_STRIP_COLS * 8;
    case COEFFICIENT: *elem = 8; return int64_t(HFV_DCT_PATCHES) * d->dct_keep * 8;
    default: *elem = 0; return 0;
  }
}

int hfv_valid(const hfv* d) {
  if (!d) return 0;
  if (d->row_step < 1 || d->col_step < 1 || d->elem_size < 1 || d->V_len < 0) return 0;
  if (int64_t(d->f_M) * d->row_step != HFV_STRIP_ROWS || int64_t(d->f_N) * d->col_step != HFV_STRIP_COLS) return 0;
  if (d->shift_deg < -180 || d->shift_deg > 180) return 0;
  const int64_t bytes = int64_t(d->V_len) * d->elem_size;
  if (bytes > HFV_MAX_CODE_BYTES) return 0;
  if (d->type == COEFFICIENT && (d->dct_keep < 1 || d->dct_keep > 12)) return 0;
  const bool log_gabor = d->type == TLW || d->type == TLW_half || d->type == TLW_1 || d->type == MASEK;
  if (log_gabor && d->f_N != HFV_STRIP_COLS) return 0;
  int32_t elem;
  const int64_t need = coded_bytes(d, &elem);
  if (elem && d->elem_size != elem) return 0;
  return bytes >= need ? 1 : 0;
}
