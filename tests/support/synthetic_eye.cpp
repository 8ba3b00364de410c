#include "tests/support/synthetic_eye.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace tt {

namespace {

const double kPi = 3.14159265358979323846;

// Uniform in (0, 1) from the generator's raw output, the same on every platform.
double uniform(std::mt19937& gen) { return (double(gen()) + 0.5) / 4294967296.0; }

double gaussian(std::mt19937& gen) {
  const double u = uniform(gen), v = uniform(gen);
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * kPi * v);
}

// Share of a pixel at distance d from a centre that a disc of radius r covers,
// over one pixel of width: soft boundaries, as a camera sees them.
double coverage(double d, double r) { return std::clamp(r - d + 0.5, 0.0, 1.0); }

double distance(double row, double col, const eye_circle& c) { return std::hypot(row - c.row, col - c.col); }

struct wave {
  double amplitude;
  int turns;      // periods around the ring
  double radial;  // periods across the ring
  double phase;
};

std::vector<wave> texture_waves(const eye_params& p, std::mt19937& gen) {
  std::vector<wave> waves(8);
  double total = 0;
  for (wave& w : waves) {
    w.amplitude = 0.3 + uniform(gen);
    w.turns = 4 + int(uniform(gen) * 44);
    w.radial = uniform(gen) * 3;
    w.phase = uniform(gen) * 2 * kPi;
    total += w.amplitude;
  }
  for (wave& w : waves) w.amplitude *= p.texture / 2.0 / total;
  return waves;
}

}  // namespace

eye_params default_eye(int rows, int cols) {
  eye_params p;
  p.rows = rows;
  p.cols = cols;
  p.pupil = {rows * 0.52, cols * 0.48, rows * 0.11};
  p.iris = {p.pupil.row - 1.5, p.pupil.col + 2.0, rows * 0.32};
  const double r = p.pupil.radius, spot = std::max(2.0, rows / 100.0);
  p.spots = {{p.pupil.row - 0.3 * r, p.pupil.col - 0.35 * r, spot, 250},
             {p.pupil.row - 0.25 * r, p.pupil.col + 0.3 * r, spot * 0.8, 245}};
  p.noise = 2.0;
  return p;
}

eye_image render_eye(const eye_params& p) {
  eye_image eye{p.rows, p.cols, std::vector<unsigned char>(size_t(p.rows) * size_t(p.cols)), p.pupil, p.iris};
  std::mt19937 gen(p.seed);
  const std::vector<wave> waves = texture_waves(p, gen);
  const double ring = std::max(1.0, p.iris.radius - p.pupil.radius);
  for (int r = 0; r < p.rows; ++r)
    for (int c = 0; c < p.cols; ++c) {
      const double dp = distance(r, c, p.pupil);
      const double theta = std::atan2(r - p.pupil.row, c - p.pupil.col);
      const double rho = (dp - p.pupil.radius) / ring;
      double iris = p.iris_level;
      for (const wave& w : waves) iris += w.amplitude * std::sin(w.turns * theta + 2 * kPi * w.radial * rho + w.phase);
      double v = p.sclera_level;
      v += (iris - v) * coverage(distance(r, c, p.iris), p.iris.radius);
      v += (p.pupil_level - v) * coverage(dp, p.pupil.radius);
      // Spots saturate the camera: they carry no noise.
      if (p.noise > 0) v += p.noise * gaussian(gen);
      for (const eye_spot& s : p.spots) v += (s.level - v) * coverage(std::hypot(r - s.row, c - s.col), s.radius);
      eye.pixels[size_t(r) * size_t(p.cols) + size_t(c)] = static_cast<unsigned char>(std::clamp(v + 0.5, 0.0, 255.0));
    }
  return eye;
}

matrix* eye_matrix(const eye_image& eye) {
  matrix* m = mat_new(eye.rows, eye.cols, nullptr);
  if (!m || !m->data) return m;
  for (size_t i = 0; i < eye.pixels.size(); ++i) m->data[i] = eye.pixels[i];
  return m;
}

bool write_image(const std::string& path, int rows, int cols, int channels, const unsigned char* pixels,
                 int jpeg_quality) {
  try {
    const cv::Mat image(rows, cols, CV_8UC(channels), const_cast<unsigned char*>(pixels));
    return cv::imwrite(path, image, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality});
  } catch (...) {
    return false;
  }
}

bool write_eye(const eye_image& eye, const std::string& path) {
  return write_image(path, eye.rows, eye.cols, 1, eye.pixels.data());
}

}  // namespace tt
