// The Hamming-windowed sinc.
#include "controls/Filters.h"

#include <cmath>
#include <numbers>

// Weight(0) is 1; at 0.5 the window is 0.08 and the sinc 2/pi, giving about 0.051.
double CHammingFilter::Weight(double x) const {
  if (std::fabs(x) > m_dWidth) return 0.0;
  const double window = 0.54 + 0.46 * std::cos(2.0 * std::numbers::pi * x);
  const double sinc = x == 0.0 ? 1.0 : std::sin(std::numbers::pi * x) / (std::numbers::pi * x);
  return window * sinc;
}
