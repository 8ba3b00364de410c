// Evaluation statistics of a library, from its intra-class and inter-class
// distance histograms alone: totals, means, deviations, decidability, the
// equal error rate, the operating point and the FRR at FAR levels 1e-7 .. 1.
//
// A histogram has bins + 1 cells; cell b counts the distances whose bin is b,
// and the threshold b / bins accepts bins 0 .. b. Shares are plain double
// divisions: over an empty histogram they are NaN, which no comparison
// satisfies, so an empty inter-class histogram reaches no level, no EER and
// no operating point, and an empty intra-class one leaves NaN in the FRR
// fields it reaches. Means, deviations and the decidability are guarded.
//
// The decision rule lives here too: the threshold in force and the verdict
// on a distance, which every accept/reject decision of the application uses.
#include <cmath>
#include <cstring>

#include "engine/tarvex.h"

eval_stats g_stats;

namespace {

// Sums of one histogram over all its cells.
struct hist_sums {
  double total;
  double weighted;  // sum of b x count
};

hist_sums sum_hist(const float* h, int32_t bins) {
  hist_sums s{0, 0};
  for (int32_t b = 0; b <= bins; ++b) {
    s.total += h[b];
    s.weighted += double(b) * h[b];
  }
  return s;
}

}  // namespace

void stat_compute(iris_lib* lib, eval_stats* st, int32_t bins, const float* inter, const float* intra, double rate) {
  memset(st, 0, sizeof *st);
  if (!inter || !intra || bins < 1) return;
  for (int k = 0; k < YQP_FAR_LEVELS; ++k) st->far_level[k] = st->frr_level[k] = st->thr_level[k] = -1;
  st->lib = lib;
  st->recognition_rate = rate;
  const double w = 1.0 / bins;

  const hist_sums a = sum_hist(intra, bins), e = sum_hist(inter, bins);
  st->intra_total = a.total;
  st->inter_total = e.total;
  st->intra_mean = a.total != 0 ? a.weighted / a.total * w : 0;
  st->inter_mean = e.total != 0 ? e.weighted / e.total * w : 0;

  double c_a = 0, c_e = 0, v_a = 0, v_e = 0, level = 1e-7;
  int k = 0;
  for (int32_t b = 0; b <= bins; ++b) {
    c_a += intra[b];
    c_e += inter[b];
    const double far = c_e / e.total;
    const double frr = (a.total - c_a) / a.total;
    const double thr = double(b) / bins;
    for (; k < YQP_FAR_LEVELS && far >= level; ++k, level *= 10) {
      st->far_level[k] = far;
      st->frr_level[k] = frr;
      st->thr_level[k] = thr;
    }
    if (far >= frr && st->eer == 0) st->eer = (far + frr) / 2;
    if (far > 1e-4 && st->decision_threshold == 0) {
      st->decision_threshold = thr;
      st->far_op = far;
      st->frr_op = frr;
    }
    const double da = b * w - st->intra_mean, de = b * w - st->inter_mean;
    if (intra[b] != 0) v_a += intra[b] * (da * da);
    v_e += inter[b] * (de * de);
  }

  st->intra_dev = a.total != 0 ? std::sqrt(v_a / a.total) : 0;
  st->inter_dev = e.total != 0 ? std::sqrt(v_e / e.total) : 0;
  const double spread = 0.5 * std::sqrt(st->intra_dev * st->intra_dev + st->inter_dev * st->inter_dev);
  st->decidability = spread != 0 ? std::fabs(st->intra_mean - st->inter_mean) / spread : 0;
}

void stat_far_frr(eval_stats* st, int32_t bins, const float* inter, const float* intra) {
  if (!inter || !intra || bins < 1) return;
  // The bin of the threshold, kept inside the histogram: a threshold that is
  // not a number accepts nothing, one above 1 accepts everything.
  const double x = st->decision_threshold / (1.0 / bins) + 0.5;
  int32_t b = -1;
  if (x >= bins + 1)
    b = bins;
  else if (x > -1)
    b = int32_t(x);
  double c_e = 0, c_a = 0;
  for (int32_t i = 0; i <= b; ++i) {
    c_e += inter[i];
    c_a += intra[i];
  }
  st->far_op = c_e / st->inter_total;
  st->frr_op = (st->intra_total - c_a) / st->intra_total;
}

double stat_threshold(const eval_stats* st, const iris_lib* lib) {
  const double set = st ? st->decision_threshold : 0;
  return set != 0 ? set : lib->params[T_DECISION];
}

bool stat_accept(double distance, double threshold, int rule) {
  return rule == YQP_ACCEPT_AT_OR_BELOW ? distance <= threshold : distance < threshold;
}
