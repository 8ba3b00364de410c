// The picture control: conversion into 32-bit pixels, resampling into the
// back image, and painting.
#include "controls/BoardControl.h"

#include <QPaintEvent>
#include <QPainter>

#include <cstring>
#include <new>

#include "controls/TwoPassScale.h"
#include "framework/DialogBuilder.h"

uint32_t board_grey_pixel(double v) {
  const double x = v + 0.5;
  // Truncation toward zero, then 0..255; a value that is not a number is 0.
  const uint32_t g = !(x >= 1.0) ? 0u : x >= 255.0 ? 255u : uint32_t(x);
  return g | g << 8 | g << 16;
}

namespace {

// The window class of the templates' picture controls; a member bound to one
// (an eye control, a chart) is used as it is.
[[maybe_unused]] const bool k_registered = [] {
  dlg_register_class(QStringLiteral("Q_BOARD_CTRL"), [](const CtrlTemplate&) -> QWidget* { return new CBoardControl; });
  return true;
}();

}  // namespace

CBoardControl::CBoardControl(QWidget* parent) : QWidget(parent), m_strClassName(QStringLiteral("Q_BOARD_CTRL")) {}

CBoardControl::~CBoardControl() = default;

void CBoardControl::InitBitmap() {
  m_rcClient = rect();
  if (m_rcClient.width() < 1 || m_rcClient.height() < 1) return;
  m_pBitmap = std::make_unique<QImage>(m_rcClient.size(), QImage::Format_RGBX8888);
  if (m_pBitmap->isNull()) {
    m_pBitmap.reset();
    return;
  }
  // The back image covers the whole client area: no erasing before a paint.
  setAttribute(Qt::WA_OpaquePaintEvent);
  SetImage(nullptr);
}

void CBoardControl::ImageToPixels(const matrix* image, uint32_t* pixels) {
  if (!image || !image->data) return;
  const size_t n = size_t(image->rows) * size_t(image->cols);
  for (size_t i = 0; i < n; ++i) pixels[i] = board_grey_pixel(image->data[i]);
}

void CBoardControl::SetImage(const matrix* image) {
  if (!m_pBitmap) return;
  const int W = m_pBitmap->width(), H = m_pBitmap->height();
  if (!image) {
    m_pBitmap->fill(palette().color(QPalette::Window));
    update();
    return;
  }
  const int rows = image->rows > 0 ? image->rows : 0, cols = image->cols > 0 ? image->cols : 0;
  std::unique_ptr<uint32_t[]> pixels(new (std::nothrow) uint32_t[size_t(rows) * size_t(cols)]);
  if (!pixels) return;
  ImageToPixels(image, pixels.get());
  if (W != cols || H != rows) {
    C2PassScale<CHammingFilter> scaler(nullptr);
    uint32_t* scaled = scaler.ScaleImage(pixels.get(), cols, rows, W, H);
    if (!scaled) return;  // out of memory: the picture stays as it was
    pixels.reset(scaled);
  }
  for (int y = 0; y < H; ++y)
    std::memcpy(m_pBitmap->scanLine(y), pixels.get() + size_t(y) * size_t(W), size_t(W) * sizeof(uint32_t));
  update();
}

void CBoardControl::paintEvent(QPaintEvent* e) {
  if (!m_pBitmap) {
    QWidget::paintEvent(e);
    return;
  }
  QPainter p(this);
  if (m_pBitmap->size() == m_rcClient.size()) {
    p.drawImage(QPoint(0, 0), *m_pBitmap);
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(QRect(QPoint(0, 0), m_rcClient.size()), *m_pBitmap);
  }
}
