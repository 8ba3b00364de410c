// The ROC curve: per histogram bin the share of inter-class comparisons at or
// below it (FAR) and of intra-class comparisons above it (FRR), from FAR 1e-7
// to 1 along x and FRR 1e-4 to a top that follows the curve along y, both
// logarithmic.
#include "ROCControl.h"

#include <cmath>
#include <vector>

#include "ChartCanvas.h"
#include "tarvex/tarvex.h"

namespace {

const int k_margin = 15;
const double k_farLow = 1e-7, k_frrLow = 1e-4;
// The FRR axis' highest top, also taken when the curve gives it no extent.
const double k_frrTop = 0.9;

// The logarithmic axes of one chart.
struct RocAxes {
  int W, H;
  double ytop;
  double X(double far) const { return std::log10(far / k_farLow) / 7 * (W - 3 * k_margin) + 2 * k_margin; }
  double Y(double frr) const {
    return (1 - std::log10(frr / k_frrLow) / std::log10(ytop / k_frrLow)) * (H - 2 * k_margin) + k_margin;
  }
};

QString text16(const std::u16string& s) { return QString::fromStdU16String(s); }

}  // namespace

CROCControl::CROCControl(QWidget* parent) : CBoardControl(parent), m_pLib(&g_lib), m_pStats(&g_stats) {}

void CROCControl::DrawRoc() {
  if (Render(m_pBitmap.get(), m_pLib, m_pStats)) update();
}

bool CROCControl::Render(QImage* back, const iris_lib* lib, const eval_stats* stats) {
  if (!back) return false;
  CChartCanvas dc(back);
  const int W = dc.Width(), H = dc.Height(), m = k_margin;
  dc.Fill(qRgb(255, 255, 255));
  dc.DefaultPen();
  dc.Rectangle(2 * m, m, W - m, H - m);

  if (!lib || !stats || lib->bins < 1 || !lib->inter_hist || !lib->intra_hist) return false;
  const int Ti = chart_int(stats->intra_total), Te = chart_int(stats->inter_total);
  if (Ti <= 0 || Te <= 0) return false;

  // Error rates per bin, from running whole-number sums.
  const int bins = lib->bins;
  std::vector<float> FAR(static_cast<size_t>(bins)), FRR(static_cast<size_t>(bins));
  int Ce = 0, Ci = 0, i0 = -1;
  for (int i = 0; i < bins; ++i) {
    Ce = chart_int(double(Ce) + double(lib->inter_hist[i]));
    Ci = chart_int(double(Ci) + double(lib->intra_hist[i]));
    FAR[size_t(i)] = float(double(Ce) / Te);
    FRR[size_t(i)] = float(double(Ti - Ci) / Ti);
    if (i0 < 0 && FAR[size_t(i)] >= k_farLow) i0 = i;
  }

  // Without a starting bin, or when the curve never rises above 1e-4 (FRR0
  // of 0 among them), the FRR axis takes its highest top and the curve has
  // no point to draw.
  RocAxes axes{W, H, k_frrTop};
  if (i0 >= 0) {
    const double ytop = std::min(1.2 * FRR[size_t(i0)], k_frrTop);
    if (ytop > k_frrLow) axes.ytop = ytop;
  }

  const QFont arial = chart_arial(12);
  dc.SetPen(qRgb(100, 100, 100));
  static const char16_t* const far_labels[] = {u"1E-5%", u"1E-4%", u"1E-3%", u"0.01%", u"0.1%", u"1%", u"10%", u"100%"};
  for (int i = 0; i <= 7; ++i) {
    const int x = chart_int(i / 7.0 * (W - 3 * m) + 2 * m);
    dc.TextOut(x - 10, H - m, text16(far_labels[i]), arial);
    dc.MoveTo(x, H - m);
    dc.LineTo(x, m);
  }

  static const char16_t* const frr_labels[] = {u"0.01%", u"0.1%", u"1%", u"10%"};
  double v = k_frrLow;
  for (int i = 0; i <= 3; ++i) {
    QString label = text16(frr_labels[i]);
    if (axes.ytop < v) {
      v = axes.ytop;
      label = text16(u16_format(u"%4.2g%%", axes.ytop * 100));
    }
    const int y = chart_int(axes.Y(v));
    v *= 10;
    dc.TextOut(0, y - 10, label, arial);
    dc.MoveTo(2 * m, y);
    dc.LineTo(W - m, y);
  }
  if (axes.ytop > 0.15) dc.TextOut(0, 5, text16(u16_format(u"%4.2g%%", axes.ytop * 100)), arial);

  dc.SetPen(qRgb(255, 0, 0));
  bool first = true;
  for (int i = std::max(i0, 0); i0 >= 0 && i < bins; ++i) {
    if (!(FRR[size_t(i)] >= k_frrLow)) continue;
    const int x = chart_int(axes.X(FAR[size_t(i)])), y = chart_int(axes.Y(FRR[size_t(i)]));
    if (first)
      dc.MoveTo(x, y);
    else
      dc.LineTo(x, y);
    first = false;
    dc.SetPixel(x, y, qRgb(255, 0, 0));
  }
  dc.DefaultPen();

  // The operating point; a rate below an axis' low end (0 among them) sits
  // on that edge of the frame, and one above the FRR axis on its top.
  const double far_op = stats->far_op, frr_op = stats->frr_op;
  if (std::isfinite(far_op) && std::isfinite(frr_op)) {
    const double x = std::min(std::max(axes.X(std::max(far_op, k_farLow)), double(2 * m)), double(W - m));
    const double y = std::max(axes.Y(std::max(std::min(frr_op, axes.ytop), k_frrLow)), double(m));
    const int cx = chart_int(x), cy = chart_int(y);
    dc.Ellipse(cx - 3, cy - 3, cx + 3, cy + 3);
  }

  const QFont title = chart_default_font();
  dc.TextOut(W / 3, 0, QStringLiteral("ROC curves"), title);
  dc.TextOut(W / 2, H - 2 * m, QStringLiteral("FAR"), title);
  dc.TextOut(0, H / 2, QStringLiteral("FRR"), title);
  return true;
}
