// Internal to the engine and its tests: the angle constants and helpers the
// edge detector, the circle search and the normalisation share. Directions
// are radians in (-pi, pi], as atan2 gives them.
#pragma once

#include <cmath>
#include <cstdint>
#include <numbers>

inline constexpr double k_two_pi = 2 * std::numbers::pi;
// The Hough table's direction bins and the stored angles use these truncated
// forms of 2 pi and 180 / pi.
inline constexpr double k_two_pi_table = 6.283185307179;
inline constexpr double k_deg_per_rad = 57.295779513082;

// |a - b| folded onto 0..pi: the gap between two directions the short way round.
inline double angle_gap(double a, double b) {
  double w = std::fabs(a - b);
  if (w > k_two_pi) w -= k_two_pi;
  return k_two_pi - w < w ? k_two_pi - w : w;
}

// The one-degree bin 0..360 of a direction, negative ones taken once round.
inline int32_t degree_bin(double angle) {
  if (angle < 0) angle += k_two_pi_table;
  return int32_t(angle * k_deg_per_rad + 0.5);
}
