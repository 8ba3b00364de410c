// Device-context drawing rules on a QImage: lines, outlines, dotted pens,
// ellipses and opaque text, pixel by pixel; and the chart fonts.
#include "ChartCanvas.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Where Debian's fonts-liberation (and its successor) put the files.
const char* const k_regular[] = {"/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
                                 "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf"};
// Tried in the listed order, like the regular files; the first file the font database accepts
// gives the bold family.
const char* const k_bold[] = {"/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
                              "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf"};

// Arial's (and Liberation Sans') em square and cell: ascent 1854 plus
// descent 434 font units of 2048.
const double k_emPerCell = 2048.0 / 2288.0;

// Returns the family name of the first path that loads and has a family. An empty result makes
// chart_font fall back to asking for "Liberation Sans" by name, with a sans-serif hint.
QString load_family(const char* const* paths, int count) {
  for (int i = 0; i < count; ++i) {
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(paths[i]));
    if (id < 0) continue;
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) return families.first();
  }
  return QString();
}

struct ChartFamilies {
  QString regular, bold;
};

const ChartFamilies& families() {
  // Function-local static: the font files are registered only on the first call, and every later
  // call reuses the two names.
  static const ChartFamilies f{load_family(k_regular, 2), load_family(k_bold, 2)};
  return f;
}

// The dotted pen: three pixels on, three off.
const int k_dotOn = 3, k_dotPeriod = 6;

}  // namespace

int chart_int(double v) {
  if (std::isnan(v)) return 0;
  // 2147483647.0 is exactly representable as a double, so v at or above it maps to the int
  // maximum. A direct int(v) of an out-of-range double would be undefined behaviour.
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return -2147483647 - 1;
  return int(v);
}

bool chart_fonts_loaded() { return !families().regular.isEmpty() && !families().bold.isEmpty(); }

QFont chart_font(int cell_height, bool bold) {
  const QString& loaded = bold ? families().bold : families().regular;
  QFont f(loaded.isEmpty() ? QStringLiteral("Liberation Sans") : loaded);
  if (loaded.isEmpty()) f.setStyleHint(QFont::SansSerif);
  f.setBold(bold);
  // The cell height times 2048/2288 gives the em size in pixels: 16 gives 14.32, rounded to 14; 14
  // gives 12.53, rounded to 13. The max keeps a zero or negative cell at 1 pixel.
  f.setPixelSize(std::max(1, int(std::lround(cell_height * k_emPerCell))));
  // With no antialiasing, no fallback to other families and no kerning, each glyph's pixels and
  // advance depend only on the one loaded font.
  f.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoFontMerging));
  f.setKerning(false);
  return f;
}

QFont chart_arial(int cell_height) { return chart_font(cell_height, false); }

QFont chart_default_font() { return chart_font(16, true); }

CChartCanvas::CChartCanvas(QImage* image) : m_image(image) {}

CChartCanvas::~CChartCanvas() = default;

void CChartCanvas::Fill(QRgb colour) { m_image->fill(colour); }

void CChartCanvas::SetPixel(int x, int y, QRgb colour) {
  if (x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height()) return;
  m_image->setPixel(x, y, colour);
}

QRgb CChartCanvas::Pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height()) return 0;
  // Pixels inside the image always come back with alpha FF. A point outside the image gives 0, so
  // it never matches an in-image colour.
  return m_image->pixel(x, y) | 0xFF000000u;
}

void CChartCanvas::SetPen(QRgb colour, PenStyle style) {
  m_pen = colour;
  m_style = style;
  // Restarting the phase makes every new pen begin with its three "on" pixels.
  m_dash = 0;
}

void CChartCanvas::MoveTo(int x, int y) {
  m_x = x;
  m_y = y;
}

void CChartCanvas::Plot(int x, int y) {
  if (m_style == PenSolid) {
    SetPixel(x, y, m_pen);
    return;
  }
  // Phases 0 to 2 use the pen and phases 3 to 5 use white. The phase carries over between LineTo
  // calls: after a 10-pixel line it is 4, so the next line starts in a gap.
  SetPixel(x, y, m_dash < k_dotOn ? m_pen : qRgb(255, 255, 255));
  m_dash = (m_dash + 1) % k_dotPeriod;
}

// Bresenham's walk along the major axis; the end point is not drawn.
void CChartCanvas::LineTo(int x, int y) {
  const int dx = std::abs(x - m_x), dy = std::abs(y - m_y);
  const int sx = x > m_x ? 1 : -1, sy = y > m_y ? 1 : -1;
  int px = m_x, py = m_y;
  // The x axis is major here. err starts at dx/2 so that y steps at the midpoint. From (0,0) to
  // (4,2) the plotted pixels are (0,0), (1,0), (2,1) and (3,1). A zero-length line plots nothing.
  if (dx >= dy) {
    int err = dx / 2;
    for (int i = 0; i < dx; ++i) {
      Plot(px, py);
      px += sx;
      err -= dy;
      if (err < 0) {
        py += sy;
        err += dx;
      }
    }
  } else {
    int err = dy / 2;
    for (int i = 0; i < dy; ++i) {
      Plot(px, py);
      py += sy;
      err -= dx;
      if (err < 0) {
        px += sx;
        err += dy;
      }
    }
  }
  // The undrawn end point becomes the next start, so joined lines plot each shared vertex exactly
  // once.
  m_x = x;
  m_y = y;
}

void CChartCanvas::Rectangle(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  const QRgb white = qRgb(255, 255, 255);
  // The inside is filled first and the outline overwrites its edges. Boxes one or two pixels wide
  // have no inside.
  for (int y = top + 1; y < bottom - 1; ++y)
    for (int x = left + 1; x < right - 1; ++x) SetPixel(x, y, white);
  for (int x = left; x < right; ++x) {
    SetPixel(x, top, m_pen);
    SetPixel(x, bottom - 1, m_pen);
  }
  for (int y = top; y < bottom; ++y) {
    SetPixel(left, y, m_pen);
    SetPixel(right - 1, y, m_pen);
  }
}

void CChartCanvas::Ellipse(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  const double cx = (left + right) / 2.0, cy = (top + bottom) / 2.0;
  const double rx = (right - left) / 2.0, ry = (bottom - top) / 2.0;
  auto inside = [&](int x, int y) {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    // Pixel centres are tested against the unit circle. In a 4×4 box, (0,0) gives 1.125, which is
    // outside, and (1,0) gives 0.625, which is inside.
    const double u = (x + 0.5 - cx) / rx, v = (y + 0.5 - cy) / ry;
    return u * u + v * v <= 1.0;
  };
  for (int y = top; y < bottom; ++y)
    for (int x = left; x < right; ++x) {
      if (!inside(x, y)) continue;
      // Neighbours outside the box count as outside, so inside pixels on the box border are drawn
      // in the pen.
      const bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      SetPixel(x, y, edge ? m_pen : qRgb(255, 255, 255));
    }
}

void CChartCanvas::TextOut(int x, int y, const QString& text, const QFont& font) {
  if (text.isEmpty()) return;
  QPainter p(m_image);
  p.setFont(font);
  const QFontMetrics fm(font, m_image);
  // The white cell spans the text's advance and ascent plus descent, with no leading. The metrics
  // use the image's resolution, so they match what the painter draws.
  p.fillRect(QRect(x, y, fm.horizontalAdvance(text), fm.ascent() + fm.descent()), QColor(255, 255, 255));
  p.setPen(QColor(0, 0, 0));
  p.drawText(QPoint(x, y + fm.ascent()), text);
}
