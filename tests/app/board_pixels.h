// Reading a picture control's back image in tests: one pixel as the control
// wrote it (top byte masked), the dialog face colour in the same layout, and
// whole-image checks.
#pragma once

#include <QImage>

#include <cstdint>
#include <cstring>

#include "app/controls/BoardControl.h"

namespace tt {

inline uint32_t back_pixel(const CBoardControl& ctrl, int x, int y) {
  uint32_t v;
  std::memcpy(&v, ctrl.GetBitmap()->constScanLine(y) + 4 * x, 4);
  return v & 0x00FFFFFFu;
}

inline uint32_t face_pixel(const CBoardControl& ctrl) {
  QImage one(1, 1, QImage::Format_RGBX8888);
  one.fill(ctrl.palette().color(QPalette::Window));
  uint32_t v;
  std::memcpy(&v, one.constScanLine(0), 4);
  return v & 0x00FFFFFFu;
}

// Every pixel of the back image is the face colour.
inline bool all_face(const CBoardControl& ctrl) {
  const uint32_t face = face_pixel(ctrl);
  const QImage* b = ctrl.GetBitmap();
  for (int y = 0; y < b->height(); ++y)
    for (int x = 0; x < b->width(); ++x)
      if (back_pixel(ctrl, x, y) != face) return false;
  return true;
}

// Pixels whose red clearly exceeds their green: the circles' outlines.
inline int red_pixels(const CBoardControl& ctrl) {
  int n = 0;
  const QImage* b = ctrl.GetBitmap();
  for (int y = 0; y < b->height(); ++y)
    for (int x = 0; x < b->width(); ++x) {
      const uint32_t v = back_pixel(ctrl, x, y);
      if ((v & 0xFF) > (v >> 8 & 0xFF) + 40) ++n;
    }
  return n;
}

}  // namespace tt
