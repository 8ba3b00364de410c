// The distribution and ROC charts drawn from hand-built histograms: colours,
// column heights and positions, the dotted threshold line, the share and FRR
// ticks with their labels, the empty and degenerate libraries.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "app/ChartCanvas.h"
#include "app/DistriControl.h"
#include "app/ROCControl.h"
#include "tarvex/tarvex.h"
#include "tests/app/qt_fixture.h"

namespace {

const QRgb k_white = qRgb(255, 255, 255), k_black = qRgb(0, 0, 0), k_yellow = qRgb(255, 255, 0),
           k_red = qRgb(255, 0, 0), k_green = qRgb(0, 255, 0), k_grey = qRgb(100, 100, 100);

// A library holding only histograms of bins + 1 cells (exactly that many, so
// a read past them is caught by the address sanitizer) and their evaluation.
struct HandLib {
  int bins;
  std::vector<float> inter, intra;
  iris_lib lib;
  eval_stats st;
  explicit HandLib(int b = 1000) : bins(b), inter(size_t(b) + 1, 0.0f), intra(size_t(b) + 1, 0.0f) {
    memset(&lib, 0, sizeof lib);
    memset(&st, 0, sizeof st);
  }
  HandLib& a(int bin, float n) {
    intra[size_t(bin)] += n;
    return *this;
  }
  HandLib& e(int bin, float n) {
    inter[size_t(bin)] += n;
    return *this;
  }
  HandLib& compute() {
    lib.bins = bins;
    lib.inter_hist = inter.data();
    lib.intra_hist = intra.data();
    stat_compute(&lib, &st, bins, inter.data(), intra.data(), 1.0);
    return *this;
  }
  HandLib& threshold(double t) {
    st.decision_threshold = t;
    stat_far_frr(&st, bins, inter.data(), intra.data());
    return *this;
  }
};

const int W = 260, H = 210;

QImage blank(QRgb colour = qRgb(212, 208, 200), int w = W, int h = H) {
  QImage img(w, h, QImage::Format_RGBX8888);  // the picture control's back image
  img.fill(colour);
  return img;
}

QRgb px(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000u; }

// Saves a picture for looking at when TARVEX_SCREENSHOT names a folder.
void keep(const QImage& img, const char* name) {
  const QByteArray dir = qgetenv("TARVEX_SCREENSHOT");
  if (!dir.isEmpty()) img.save(QDir(QString::fromLocal8Bit(dir)).filePath(QString::fromLatin1(name)));
}

// The columns of the plot holding a pixel of `colour`.
std::vector<int> columns_with(const QImage& img, QRgb colour) {
  std::vector<int> xs;
  for (int x = 30; x <= W - 16; ++x)
    for (int y = 15; y <= H - 16; ++y)
      if (px(img, x, y) == colour) {
        xs.push_back(x);
        break;
      }
  return xs;
}

// Pixels of `colour` in column x between the frame's top and bottom rows.
int run_of(const QImage& img, int x, QRgb colour) {
  int n = 0;
  for (int y = 16; y <= H - 16; ++y) n += px(img, x, y) == colour;
  return n;
}

// The chart's pixels in the cell of `text` at (x, y) equal the text drawn
// alone on white; column skip_x and row skip_y (lines drawn over the label
// afterwards) are left out, and so are the columns from clip_right on (where
// the next label's cell begins).
void expect_label(const QImage& chart, int x, int y, const QString& text, const QFont& font, int skip_x = -1,
                  int skip_y = -1, int clip_right = 1 << 30) {
  QImage alone = blank(k_white, chart.width(), chart.height());
  CChartCanvas(&alone).TextOut(x, y, text, font);
  const QFontMetrics fm(font, &alone);
  const QRect cell = QRect(x, y, fm.horizontalAdvance(text), fm.ascent() + fm.descent()) & chart.rect();
  ASSERT_FALSE(cell.isEmpty()) << text.toStdString();
  int dark = 0;
  for (int yy = cell.top(); yy <= cell.bottom(); ++yy)
    for (int xx = cell.left(); xx <= cell.right(); ++xx) {
      if (xx == skip_x || yy == skip_y || xx >= clip_right) continue;
      ASSERT_EQ(px(chart, xx, yy), px(alone, xx, yy)) << text.toStdString() << " at " << xx << "," << yy;
      dark += px(alone, xx, yy) == k_black;
    }
  EXPECT_GT(dark, 3) << "the label " << text.toStdString() << " has letters";
}

// The frame: black outline of [30, W - 15) x [15, H - 15). The top line is
// checked from `top_from` on: a title's cell may cover its left part.
void expect_frame_outline(const QImage& img, int top_from = 31) {
  for (int x = 31; x < W - 16; x += 7) EXPECT_EQ(px(img, x, H - 16), k_black) << x;
  for (int x = top_from; x < W - 16; x += 3) EXPECT_EQ(px(img, x, 15), k_black) << x;
  for (int y = 16; y < H - 16; y += 7) EXPECT_EQ(px(img, W - 16, y), k_black) << y;
}

class Charts : public ::testing::Test {
 protected:
  tt::QtApp app;
};

TEST_F(Charts, FontsAreTheInstalledMetricCompatibleOnes) {
  EXPECT_TRUE(chart_fonts_loaded()) << "fonts-liberation missing: scripts/setup.sh installs it";
  EXPECT_TRUE(QFontInfo(chart_arial(14)).family().contains(QStringLiteral("Liberation Sans")));
}

TEST_F(Charts, OneClassLibraryIsGreenOnlyAndItsRocAnEmptyFrame) {
  HandLib h;
  h.a(230, 30).a(260, 60).a(330, 10).compute();
  QImage d = blank();
  ASSERT_TRUE(CDistriControl::Render(&d, &h.lib, &h.st));
  keep(d, "distri_one_class.png");
  EXPECT_TRUE(columns_with(d, k_red).empty());
  EXPECT_TRUE(columns_with(d, k_yellow).empty());
  const std::vector<int> green = columns_with(d, k_green);
  ASSERT_EQ(green.size(), 3u);
  // The tallest column (60 of 100) reaches the top of the frame, whose row
  // the title's cell covers there.
  EXPECT_EQ(run_of(d, green[1], k_green), H - 30 - 1);
  EXPECT_EQ(px(d, green[1], 15), k_white);
  EXPECT_EQ(run_of(d, green[0], k_green), std::lround(30.0 / 60 * (H - 30)));
  EXPECT_EQ(run_of(d, green[2], k_green), std::lround(10.0 / 60 * (H - 30)));

  QImage r = blank();
  EXPECT_FALSE(CROCControl::Render(&r, &h.lib, &h.st));
  expect_frame_outline(r);
  for (int y = 16; y < H - 16; ++y)
    for (int x = 31; x < W - 16; ++x) ASSERT_EQ(px(r, x, y), k_white) << x << "," << y;
}

TEST_F(Charts, OverlapIsYellowWithTheTallerExcessRedOrGreen) {
  HandLib h;
  // Bins between the distance ticks, whose lines would cover a column's foot.
  // bin 330: intra 80 %, inter 25 % -> yellow up to 25 %, green above;
  // bin 530: inter 25 % alone -> red;
  // bin 730: intra 20 %, inter 50 % -> yellow up to 20 %, red above.
  h.a(330, 100).a(730, 25).e(330, 50).e(530, 50).e(730, 100).compute().threshold(0.9);
  QImage d = blank();
  ASSERT_TRUE(CDistriControl::Render(&d, &h.lib, &h.st));
  keep(d, "distri_overlap.png");
  // Shares: intra 100/125 = 0.8 and 25/125 = 0.2; inter 50/200 = 0.25 twice
  // and 100/200 = 0.5. The largest, 0.8, fills the frame's height.
  const double scale = (H - 30) / 0.8;
  const std::vector<int> yellow = columns_with(d, k_yellow);
  ASSERT_EQ(yellow.size(), 2u);
  const int x300 = yellow[0], x700 = yellow[1];
  EXPECT_NEAR(x300, 30 + 0.33 * (W - 45), 1.0);
  EXPECT_NEAR(x700, 30 + 0.73 * (W - 45), 1.0);
  // Column of bin 330: yellow up to the inter-class height, green above.
  const int he300 = int(0.25 * scale + 0.5), hf300 = int(0.8 * scale + 0.5);
  EXPECT_EQ(run_of(d, x300, k_yellow), he300);
  EXPECT_EQ(run_of(d, x300, k_green) + 1, hf300 - he300);  // top pixel under the title
  EXPECT_EQ(run_of(d, x300, k_red), 0);
  for (int y = H - 16; y > H - 16 - he300; --y) ASSERT_EQ(px(d, x300, y), k_yellow) << y;
  // Column of bin 730: yellow up to the intra-class height, red above.
  const int he700 = int(0.5 * scale + 0.5), hf700 = int(0.2 * scale + 0.5);
  EXPECT_EQ(run_of(d, x700, k_yellow), hf700);
  EXPECT_EQ(run_of(d, x700, k_red), he700 - hf700);
  EXPECT_EQ(px(d, x700, H - 16 - he700), k_white);
  EXPECT_EQ(px(d, x700, H - 15 - he700), k_red);
  // Column of bin 530: red alone.
  const std::vector<int> red = columns_with(d, k_red);
  ASSERT_EQ(red.size(), 2u);
  EXPECT_NEAR(red[0], 30 + 0.53 * (W - 45), 1.0);
  EXPECT_EQ(run_of(d, red[0], k_red), int(0.25 * scale + 0.5));
  EXPECT_EQ(run_of(d, red[0], k_yellow), 0);
  EXPECT_EQ(columns_with(d, k_green), std::vector<int>{x300});
}

// The dotted threshold line: three pixels on, three off, from the frame's
// top down, in the column of the threshold; it moves with the threshold.
struct ThresholdCase {
  double threshold;
  const char* name;
};

class ThresholdLine : public Charts, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(ThresholdLine, DottedInItsColumn) {
  HandLib h;
  h.a(250, 50).a(280, 50).e(450, 100).e(480, 100).compute();
  h.threshold(GetParam().threshold);
  QImage d = blank();
  ASSERT_TRUE(CDistriControl::Render(&d, &h.lib, &h.st));
  const int x = int((W - 45) * GetParam().threshold + 30);
  for (int y = 15; y <= H - 16; ++y) ASSERT_EQ(px(d, x, y), ((y - 15) % 6) < 3 ? k_black : k_white) << "row " << y;
  // No other plot column carries a dotted line.
  for (int xx = 36; xx < W - 16; ++xx) {
    if (xx == x) continue;
    EXPECT_NE(px(d, xx, 40), k_black) << xx;
  }
}

INSTANTIATE_TEST_SUITE_P(Charts, ThresholdLine,
                         ::testing::Values(ThresholdCase{0.36, "t036"}, ThresholdCase{0.3, "t030"},
                                           ThresholdCase{0.99, "t099"}, ThresholdCase{0.1, "t010"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Charts, ShareTicksOfALargestShareOf23Point7PerCent) {
  HandLib h;
  // 237 of 1000 intra-class distances in one bin; the others 50 bins apart,
  // each in a column of its own with a smaller share.
  h.a(300, 237);
  for (int k = 0; k < 7; ++k) h.a(350 + 50 * k, 100);
  h.a(700, 63).compute();
  QImage d = blank();
  ASSERT_TRUE(CDistriControl::Render(&d, &h.lib, &h.st));
  keep(d, "distri_ticks.png");
  const int labels[] = {0, 2, 5, 7, 10, 12, 14, 17, 19, 22};
  const QFont arial = chart_arial(14);
  for (int g = 0; g < 10; ++g) {
    const int y = int(H - 15 - g / 10.0 * (H - 30));
    for (int x = 31; x < 35; ++x) EXPECT_EQ(px(d, x, y), k_black) << "tick " << g;
    expect_label(d, 0, y - 5, QString::number(labels[g]) + u'%', arial);
  }
  // Nothing beyond the tenth tick.
  const int y10 = 15;
  EXPECT_NE(px(d, 33, y10 + 1), k_black);
}

TEST_F(Charts, DistanceAxisIsLabelledOneTenthToNineTenths) {
  HandLib h;
  h.a(250, 50).e(450, 100).compute();
  QImage d = blank();
  ASSERT_TRUE(CDistriControl::Render(&d, &h.lib, &h.st));
  const QFont arial = chart_arial(14);
  for (int g = 1; g <= 9; ++g) {
    const int x = int(g / 10.0 * (W - 45) + 30);
    const QString label = QString::fromStdU16String(u16_format(u"%g", g / 10.0));
    // The tick line runs up from the label's first row into the plot.
    for (int y = H - 19; y <= H - 17; ++y) EXPECT_EQ(px(d, x, y), k_black) << "tick " << g;
    expect_label(d, x - 10, H - 15, label, arial, x);  // the tick is drawn over the label
  }
  // Nothing at 0 or 1: the frame's corners have no label below them.
  for (int y = H - 14; y < H; ++y) EXPECT_EQ(px(d, W - 16, y), k_white);
}

TEST_F(Charts, EmptyLibraryLeavesTheDistributionsAndGivesTheRocFrame) {
  HandLib h;
  h.compute();
  const QImage face = blank();
  QImage d = face;
  EXPECT_FALSE(CDistriControl::Render(&d, &h.lib, &h.st));
  EXPECT_EQ(d, face);
  // An emptied library has no histograms at all.
  iris_lib emptied;
  memset(&emptied, 0, sizeof emptied);
  eval_stats zero;
  stat_compute(&emptied, &zero, 1000, nullptr, nullptr, 0);
  EXPECT_FALSE(CDistriControl::Render(&d, &emptied, &zero));
  EXPECT_EQ(d, face);

  QImage r = face;
  EXPECT_FALSE(CROCControl::Render(&r, &emptied, &zero));
  keep(r, "roc_empty.png");
  expect_frame_outline(r);
  EXPECT_EQ(px(r, 30, 100), k_black);
  EXPECT_EQ(px(r, 10, 100), k_white);
  EXPECT_EQ(px(r, 100, 100), k_white);
}

// The FRR axis' ticks for a curve whose FRR at FAR 1e-7 is FRR0.
struct FrrAxisCase {
  const char* name;
  int frr0_percent;  // of 100 intra-class distances, this many above the first inter-class bin
  double ytop;
  const char* fourth;  // the fourth tick's label
  const char* extra;   // ytop's label at (0, 5), or null
};

class FrrAxis : public Charts, public ::testing::WithParamInterface<FrrAxisCase> {};

TEST_P(FrrAxis, TicksAndLabels) {
  const FrrAxisCase& c = GetParam();
  HandLib h;
  h.a(250, float(100 - c.frr0_percent)).a(420, float(c.frr0_percent)).e(400, 10).e(450, 90).compute();
  QImage r = blank();
  ASSERT_TRUE(CROCControl::Render(&r, &h.lib, &h.st));
  keep(r, (std::string("roc_") + c.name + ".png").c_str());
  const QFont arial = chart_arial(12);
  auto Y = [&](double frr) { return (1 - std::log10(frr / 1e-4) / std::log10(c.ytop / 1e-4)) * (H - 30) + 15; };
  const char* labels[] = {"0.01%", "0.1%", "1%", c.fourth};
  double v = 1e-4;
  for (int i = 0; i < 4; ++i) {
    if (c.ytop < v) v = c.ytop;
    const int y = int(Y(v));
    v *= 10;
    if (i == 3 && c.ytop < 0.1) {
      EXPECT_EQ(y, 15) << "the top tick lies on the frame's top edge";
    }
    // A grey grid line across the plot, drawn over the label's last row.
    EXPECT_EQ(px(r, 35, y), k_grey) << "tick " << i;
    EXPECT_EQ(px(r, W - 17, y), k_grey) << "tick " << i;
    if (!(c.extra && y - 10 == 5)) expect_label(r, 0, y - 10, QString::fromLatin1(labels[i]), arial, 30, y);
  }
  if (c.extra) expect_label(r, 0, 5, QString::fromLatin1(c.extra), arial, 30);
}

INSTANTIATE_TEST_SUITE_P(Charts, FrrAxis,
                         ::testing::Values(FrrAxisCase{"frr0_5_percent", 5, 0.06, "   6%", nullptr},
                                           FrrAxisCase{"frr0_50_percent", 50, 0.6, "10%", "  60%"},
                                           FrrAxisCase{"frr0_90_percent", 90, 0.9, "10%", "  90%"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Charts, RocAxisLabelsAndTheCurveEndingBelowOneHundredthPerCent) {
  HandLib h;
  // A curve from FAR 1e-3 on: the inter-class distances spread over 200 bins.
  h.a(300, 600).a(400, 300).a(480, 100);
  for (int b = 380; b < 580; ++b) h.e(b, 5);
  h.compute().threshold(0.45);
  QImage r = blank();
  ASSERT_TRUE(CROCControl::Render(&r, &h.lib, &h.st));
  keep(r, "roc_curve.png");
  const char* labels[] = {"1E-5%", "1E-4%", "1E-3%", "0.01%", "0.1%", "1%", "10%", "100%"};
  for (int i = 0; i <= 7; ++i) {
    const int x = int(i / 7.0 * (W - 45) + 30);
    EXPECT_EQ(px(r, x, 100), k_grey) << "FAR line " << i;
    // The grid lines of FAR and of FRR 0.01 % are drawn over the label; the
    // next label's cell covers the end of a wide one.
    const int next = i < 7 ? int((i + 1) / 7.0 * (W - 45) + 30) - 10 : W;
    expect_label(r, x - 10, H - 15, QString::fromLatin1(labels[i]), chart_arial(12), x, H - 15, next);
  }
  // Red pixels lie on the curve: FRR stays at or above 1e-4, so none lies
  // below the axis' low end; FAR stays at or above 1e-3 (x of 1e-3).
  int red = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (px(r, x, y) == k_red) {
        ++red;
        EXPECT_LE(y, H - 15);
        EXPECT_GE(x, int(4 / 7.0 * (W - 45) + 30) - 1);
      }
  EXPECT_GT(red, 20);
  // The operating point's circle sits on the curve.
  const double x = std::log10(h.st.far_op / 1e-7) / 7 * (W - 45) + 30;
  const double ytop = std::min(1.2 * 0.4, 0.9);  // FRR0 = 400 / 1000
  const double y = (1 - std::log10(h.st.frr_op / 1e-4) / std::log10(ytop / 1e-4)) * (H - 30) + 15;
  const int cx = int(x), cy = int(y);
  EXPECT_EQ(px(r, cx - 3, cy - 1), k_black);
  EXPECT_EQ(px(r, cx + 2, cy - 1), k_black);
  EXPECT_EQ(px(r, cx - 1, cy - 3), k_black);
  EXPECT_EQ(px(r, cx - 1, cy + 2), k_black);
  EXPECT_EQ(px(r, cx - 1, cy), k_white);  // its inside is white
  int red_near = 0;
  for (int dy = -6; dy <= 6; ++dy)
    for (int dx = -6; dx <= 6; ++dx) red_near += px(r, cx + dx, cy + dy) == k_red;
  EXPECT_GT(red_near, 0);
}

// The cases whose picture the charts choose themselves: each draws a frame,
// stays within the histograms (caught under the address sanitizer) and
// places the operating point on the frame's edge when a rate is 0.
TEST_F(Charts, AllCountsInTheLastEntryDrawAnEmptyFrameWithAxes) {
  HandLib h;
  h.a(1000, 20).e(1000, 40).compute();
  QImage d = blank();
  ASSERT_TRUE(CDistriControl::Render(&d, &h.lib, &h.st));
  keep(d, "distri_last_entry.png");
  expect_frame_outline(d, W - 40);
  EXPECT_TRUE(columns_with(d, k_red).empty());
  EXPECT_TRUE(columns_with(d, k_green).empty());
  EXPECT_TRUE(columns_with(d, k_yellow).empty());
  expect_label(d, 0, H - 20, QStringLiteral("0%"), chart_arial(14));

  // No bin reaches FAR 1e-7: axes of the highest top, no curve.
  QImage r = blank();
  ASSERT_TRUE(CROCControl::Render(&r, &h.lib, &h.st));
  keep(r, "roc_last_entry.png");
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_NE(px(r, x, y), k_red);
  expect_label(r, 0, 5, QString::fromStdU16String(u16_format(u"%4.2g%%", 90.0)), chart_arial(12));
}

TEST_F(Charts, SeparatedClassesHaveNoCurveAndTheOperatingPointInTheCorner) {
  HandLib h;
  h.a(200, 50).a(220, 50).e(450, 60).e(500, 40).compute();
  ASSERT_EQ(h.st.frr_op, 0);  // FRR0 = 0 too
  h.threshold(0.3);           // FAR 0 and FRR 0 at this threshold
  ASSERT_EQ(h.st.far_op, 0);
  QImage r = blank();
  ASSERT_TRUE(CROCControl::Render(&r, &h.lib, &h.st));
  keep(r, "roc_separated.png");
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_NE(px(r, x, y), k_red) << x << "," << y;
  // The circle about (30, H - 15): its top and right edges, and its white
  // inside over the grey FAR line at x = 30.
  EXPECT_EQ(px(r, 29, H - 18), k_black);
  EXPECT_EQ(px(r, 32, H - 17), k_black);
  EXPECT_EQ(px(r, 30, H - 17), k_white);
}

TEST_F(Charts, NaNRatesDrawNoOperatingPoint) {
  HandLib h;
  h.a(200, 50).e(450, 60).compute();
  h.st.far_op = std::nan("");
  QImage r = blank(), plain = blank();
  ASSERT_TRUE(CROCControl::Render(&r, &h.lib, &h.st));
  h.st.far_op = 0, h.st.frr_op = 0;
  ASSERT_TRUE(CROCControl::Render(&plain, &h.lib, &h.st));
  // The two differ in the corner circle's box about (30, H - 15) alone.
  int differ = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (px(r, x, y) == px(plain, x, y)) continue;
      ++differ;
      EXPECT_TRUE(x >= 27 && x <= 32 && y >= H - 18 && y <= H - 13) << x << "," << y;
    }
  EXPECT_GT(differ, 0);
}

struct TinyCase {
  int w, h;
};

class TinyCharts : public Charts, public ::testing::WithParamInterface<TinyCase> {};

TEST_P(TinyCharts, StayInsideTheImage) {
  HandLib h;
  h.a(250, 50).a(600, 10).e(450, 100).e(0, 1).compute();
  QImage d = blank(qRgb(1, 2, 3), GetParam().w, GetParam().h);
  QImage r = d;
  CDistriControl::Render(&d, &h.lib, &h.st);
  CROCControl::Render(&r, &h.lib, &h.st);
  EXPECT_EQ(d.size(), QSize(GetParam().w, GetParam().h));
  EXPECT_EQ(r.size(), QSize(GetParam().w, GetParam().h));
}

INSTANTIATE_TEST_SUITE_P(Charts, TinyCharts,
                         ::testing::Values(TinyCase{1, 1}, TinyCase{45, 30}, TinyCase{46, 31}, TinyCase{60, 40},
                                           TinyCase{600, 31}),
                         [](const auto& info) {
                           return std::to_string(info.param.w) + "x" + std::to_string(info.param.h);
                         });

TEST_F(Charts, HistogramsOfOtherBinCounts) {
  for (int bins : {1, 7, 100, 5000}) {
    HandLib h(bins);
    h.a(bins / 3, 5).e(bins / 2, 5).e(bins - 1, 3).compute();
    QImage d = blank(), r = blank();
    EXPECT_TRUE(CDistriControl::Render(&d, &h.lib, &h.st)) << bins;
    CROCControl::Render(&r, &h.lib, &h.st);
    EXPECT_FALSE(columns_with(d, k_red).empty() && columns_with(d, k_yellow).empty()) << bins;
  }
}

}  // namespace
