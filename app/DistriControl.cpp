// The distance distributions: for every pixel column of the plot, the shares
// of each class's comparisons whose distances fall in the column's bins, the
// overlap of the two in yellow and the taller one's excess in red (inter-class)
// or green (intra-class).
#include "DistriControl.h"

#include <cmath>

#include "ChartCanvas.h"
#include "tarvex/tarvex.h"

namespace {

const int k_margin = 15;
const QRgb k_yellow = qRgb(255, 255, 0), k_red = qRgb(255, 0, 0), k_green = qRgb(0, 255, 0);

// A total as the chart reads it: single precision, and nothing counted when
// it is not a positive number.
float class_total(double total) {
  const float t = float(total);
  return std::isfinite(t) && t > 0 ? t : 0.0f;
}

// The bins lo .. hi - 1 that column x covers, within 0 .. bins.
void column_bins(int x, int span, int bins, int* lo, int* hi) {
  *lo = chart_int(double(x - 2 * k_margin) / span * bins + 0.5);
  *hi = chart_int(double(x - 2 * k_margin + 1) / span * bins + 0.5);
  *lo = std::max(0, std::min(*lo, bins));
  *hi = std::max(*lo, std::min(*hi, bins));
}

// The counts of bins lo .. hi - 1, summed as whole numbers.
int column_sum(const float* hist, int lo, int hi) {
  int sum = 0;
  for (int b = lo; b < hi; ++b) sum = chart_int(double(sum) + double(hist[b]));
  return sum;
}

}  // namespace

CDistriControl::CDistriControl(QWidget* parent) : CBoardControl(parent), m_pLib(&g_lib), m_pStats(&g_stats) {}

void CDistriControl::DrawDistributions() {
  if (Render(m_pBitmap.get(), m_pLib, m_pStats)) update();
}

bool CDistriControl::Render(QImage* back, const iris_lib* lib, const eval_stats* stats) {
  if (!back || !lib || !stats) return false;
  const float Ti = class_total(stats->intra_total), Te = class_total(stats->inter_total);
  if (Ti <= 0 && Te <= 0) return false;
  if (lib->bins < 1 || !lib->inter_hist || !lib->intra_hist) return false;

  CChartCanvas dc(back);
  const int W = dc.Width(), H = dc.Height(), m = k_margin;
  const int span = W - 3 * m;  // distance 0 .. 1 from x = 30
  const int bins = lib->bins;

  // The largest share of either class in one column sets the scale.
  float ymax = 0;
  for (int x = 2 * m; x <= W - m - 1 && span > 0; ++x) {
    int lo, hi;
    column_bins(x, span, bins, &lo, &hi);
    if (Te > 0) ymax = std::max(ymax, column_sum(lib->inter_hist, lo, hi) / Te);
    if (Ti > 0) ymax = std::max(ymax, column_sum(lib->intra_hist, lo, hi) / Ti);
  }

  dc.Fill(qRgb(255, 255, 255));
  dc.DefaultPen();
  dc.Rectangle(2 * m, m, W - m, H - m);

  // When every counted distance lies in the last histogram entry, which the
  // chart does not read, no column has a height: the frame stays empty.
  if (ymax > 0 && H - 2 * m > 0) {
    const float scale = float(H - 2 * m) / ymax;
    for (int x = 2 * m; x <= W - m - 1; ++x) {
      int lo, hi;
      column_bins(x, span, bins, &lo, &hi);
      const int e = column_sum(lib->inter_hist, lo, hi), f = column_sum(lib->intra_hist, lo, hi);
      const int he = Te > 0 ? std::min(chart_int(e / Te * scale + 0.5f), H - 2 * m) : 0;
      const int hf = Ti > 0 ? std::min(chart_int(f / Ti * scale + 0.5f), H - 2 * m) : 0;
      if (he <= 0 && hf <= 0) continue;
      const int low = std::max(0, std::min(he, hf)), high = std::max(he, hf);
      for (int y = H - m - low; y <= H - m - 1; ++y) dc.SetPixel(x, y, k_yellow);
      const QRgb excess = he > hf ? k_red : k_green;
      for (int y = H - m - high; y <= H - m - 1 - low; ++y) dc.SetPixel(x, y, excess);
    }
  }

  dc.TextOut(0, 0, QStringLiteral("Hamming Distance Distributions"), chart_default_font());

  const QFont arial = chart_arial(14);
  for (int g = 1; g <= 9; ++g) {
    const int x = chart_int(g / 10.0 * span + 2 * m);
    dc.TextOut(x - 10, H - m, QString::fromStdU16String(u16_format(u"%g", g / 10.0)), arial);
    dc.MoveTo(x, H - m);
    dc.LineTo(x, H - m - 5);
  }

  // Share ticks in whole per cent of each class's comparisons.
  const int top = std::min(chart_int(double(ymax) * 100 + 1), 100);
  const int n = std::min(top, 10);
  for (int g = 0; g < n; ++g) {
    const int y = chart_int(H - m - double(g) / n * (H - 2 * m));
    const int label = chart_int(double(g) / n * top + 0.5);
    dc.TextOut(0, y - 5, QString::fromStdU16String(u16_format(u"%d%%", label)), arial);
    dc.MoveTo(2 * m, y);
    dc.LineTo(2 * m + 5, y);
  }

  const double threshold = stats->decision_threshold;
  if (std::isfinite(threshold)) {
    const int x = chart_int(span * threshold + 2 * m);
    dc.SetPen(qRgb(0, 0, 0), CChartCanvas::PenDot);
    dc.MoveTo(x, m);
    dc.LineTo(x, H - m);
    dc.DefaultPen();
  }
  return true;
}
