// Drawing into a chart's back image with the rules of the window system's
// device contexts, so that a chart comes out pixel for pixel the same on
// every machine: a rectangle outlines [left, right) x [top, bottom) and fills
// its inside with the brush; a line leaves out its end point; a dotted pen is
// three pixels on and three off, its gaps painted in the (opaque, white)
// background colour; a text cell is painted white behind its letters, which
// are drawn without antialiasing. Every pixel write is clipped to the image.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>

// The chart fonts, read from the metric-compatible files the set-up script
// installs (Liberation Sans), so headless runs render the same letters. Each
// is given by its cell height in pixels (letters and internal leading), as
// the window system's font request takes it.
QFont chart_font(int cell_height, bool bold = false);
// "Arial" of the given cell height.
QFont chart_arial(int cell_height);
// The device context's default font: a bold sans serif of 16-pixel cells.
QFont chart_default_font();
// True when the font files were found and loaded (else the system's sans
// serif stands in).
bool chart_fonts_loaded();

// A coordinate or count from a double as a C conversion gives it (toward
// zero), with NaN as 0 and values beyond the int range held at its ends.
int chart_int(double v);

class CChartCanvas {
 public:
  enum PenStyle { PenSolid, PenDot };

  explicit CChartCanvas(QImage* image);
  ~CChartCanvas();
  CChartCanvas(const CChartCanvas&) = delete;
  CChartCanvas& operator=(const CChartCanvas&) = delete;

  int Width() const { return m_image->width(); }
  int Height() const { return m_image->height(); }

  void Fill(QRgb colour);
  void SetPixel(int x, int y, QRgb colour);
  QRgb Pixel(int x, int y) const;
  // The pen of later lines and outlines; solid black is the default.
  void SetPen(QRgb colour, PenStyle style = PenSolid);
  void DefaultPen() { SetPen(qRgb(0, 0, 0), PenSolid); }
  void MoveTo(int x, int y);
  // From the current position to (x, y), (x, y) itself left out; the
  // current position becomes (x, y).
  void LineTo(int x, int y);
  // Outline in the pen, inside filled white.
  void Rectangle(int left, int top, int right, int bottom);
  // The ellipse in [left, right) x [top, bottom): the pixels whose centres
  // lie inside it, those at its edge in the pen, the others white.
  void Ellipse(int left, int top, int right, int bottom);
  // The text's cell with its top left corner at (x, y), black on white.
  void TextOut(int x, int y, const QString& text, const QFont& font);

 private:
  void Plot(int x, int y);
  QImage* m_image;
  QRgb m_pen = qRgb(0, 0, 0);
  PenStyle m_style = PenSolid;
  int m_dash = 0;  // position in the dotted pen's pattern
  int m_x = 0, m_y = 0;
};
