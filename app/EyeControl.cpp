// The eye control's circles.
#include "EyeControl.h"

#include <algorithm>
#include <cmath>

namespace {

// Counted memory released on every way out.
struct MemHolder {
  void* p;
  ~MemHolder() { mem_free(p); }
};

// Sets the in-image pixels of one digital circle to pure red. A radius that
// or centre that is not a number, or too large for any image, draws nothing.
void draw_circle(const matrix* image, const float circle[3], uint32_t* pixels) {
  const double r = circle[0], row = circle[1], col = circle[2];
  const double far = double(1 << 24);
  if (!(std::fabs(r) <= far && std::fabs(row) <= far && std::fabs(col) <= far)) return;
  // circle_pixels lists up to 8 x (round(r) + 1) pixels, with the walk's
  // repeats: a large circle over a small image needs more than rows x cols.
  const long long n =
      std::max<long long>(8LL * (std::llround(std::max(r, 0.0)) + 2), (long long)image->rows * image->cols);
  if (n > 0x7FFFFFFF / (long long)sizeof(int32_t)) return;
  MemHolder buf{mem_malloc(int32_t(n * sizeof(int32_t)))};
  if (!buf.p) return;
  auto* idx = static_cast<int32_t*>(buf.p);
  const int32_t count = circle_pixels(image, row, col, r, idx);
  for (int32_t k = 0; k < count; ++k) pixels[idx[k]] = 255u;
}

}  // namespace

CEyeControl::CEyeControl(QWidget* parent) : CBoardControl(parent) {
  std::fill(std::begin(m_pupil), std::end(m_pupil), -1.0f);
  std::fill(std::begin(m_iris), std::end(m_iris), -1.0f);
}

void CEyeControl::ImageToPixels(const matrix* image, uint32_t* pixels) {
  if (!image || !image->data) return;
  CBoardControl::ImageToPixels(image, pixels);
  draw_circle(image, m_pupil, pixels);
  draw_circle(image, m_iris, pixels);
}
