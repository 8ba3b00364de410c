#include "tests/support/hard_images.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <random>

namespace tt {

namespace {

eye_image blank(int rows, int cols, int level) {
  eye_image im{rows,
               cols,
               std::vector<unsigned char>(size_t(rows) * size_t(cols), (unsigned char)level),
               {-1, -1, -1},
               {-1, -1, -1}};
  return im;
}

unsigned char& at(eye_image& im, int r, int c) { return im.pixels[size_t(r) * size_t(im.cols) + size_t(c)]; }

}  // namespace

eye_image noise_image(int rows, int cols, uint32_t seed) {
  eye_image im = blank(rows, cols, 0);
  std::mt19937 gen(seed);
  for (auto& v : im.pixels) v = static_cast<unsigned char>(gen() >> 24);
  return im;
}

eye_image checker_image(int rows, int cols, int cell, int dark, int light) {
  eye_image im = blank(rows, cols, dark);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      if ((r / cell + c / cell) % 2) at(im, r, c) = (unsigned char)light;
  return im;
}

eye_image plateau_image(int rows, int cols) {
  eye_image im = blank(rows, cols, 128);
  const int plateau = rows - int(0.45 * rows);
  for (int r = 0; r < rows; ++r) {
    const int level = r >= plateau ? 255 : std::max(128, 255 - (plateau - r));
    std::fill_n(&at(im, r, 0), cols, (unsigned char)level);
  }
  const double radius = 0.07 * rows, sigma = rows / 100.0;
  const double cr = 0.9 * radius, cc = 0.9 * radius;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      const double d = std::hypot(r - cr, c - cc);
      if (d > radius) continue;
      const double blob = 20 + 480 * std::exp(-d * d / (2 * sigma * sigma));
      at(im, r, c) = (unsigned char)std::lround(std::min(255.0, blob));
    }
  return im;
}

eye_image spot_lattice_image(int rows, int cols, int pitch) {
  eye_image im = blank(rows, cols, 128);
  for (int r = 2; r + 2 < rows; r += pitch)
    for (int c = 2; c + 2 < cols; c += pitch) {
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) at(im, r + i, c + j) = 10;
      at(im, r, c) = 250;
    }
  return im;
}

eye_image bright_squares_image(int rows, int cols, int side, int pitch) {
  eye_image im = blank(rows, cols, 128);
  for (int r0 = 2; r0 + side + 2 < rows; r0 += pitch)
    for (int c0 = 2; c0 + side + 2 < cols; c0 += pitch) {
      for (int r = r0; r < r0 + side; ++r) std::fill_n(&at(im, r, c0), side, (unsigned char)255);
      at(im, r0 + side / 2, c0 + side / 2) = 0;
    }
  return im;
}

eye_image slope_peaks_image(int rows, int cols) {
  eye_image im = blank(rows, cols, 0);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      at(im, r, c) =
          (unsigned char)(r % 8 >= 2 && r % 8 < 7 && c % 8 >= 2 && c % 8 < 7 ? 255
                                                                             : 60 + 120 * r / std::max(1, rows - 1));
  return im;
}

eye_image upscaled_eye_image(int rows, int cols, int factor, uint32_t seed) {
  const eye_image small = render_eye(nir_eye(rows / factor, cols / factor, seed));
  const cv::Mat from(small.rows, small.cols, CV_8UC1, const_cast<unsigned char*>(small.pixels.data()));
  eye_image im = blank(rows, cols, 0);
  cv::Mat to(rows, cols, CV_8UC1, im.pixels.data());
  cv::resize(from, to, to.size(), 0, 0, cv::INTER_CUBIC);
  return im;
}

eye_image hard_image(const std::string& kind, int rows, int cols) {
  if (kind == "noise") return noise_image(rows, cols);
  if (kind == "checker1") return checker_image(rows, cols, 1);
  if (kind == "checker2") return checker_image(rows, cols, 2);
  if (kind == "checker8") return checker_image(rows, cols, 8);
  if (kind == "plateau") return plateau_image(rows, cols);
  if (kind == "spots") return spot_lattice_image(rows, cols, 5);
  if (kind == "squares") {
    // Squares of a little under the largest spot (3% of the image).
    const int side = std::max(2, int(std::sqrt(0.029 * rows * cols)));
    return bright_squares_image(rows, cols, side, side + side / 2);
  }
  if (kind == "peaks") return slope_peaks_image(rows, cols);
  if (kind == "eye") return upscaled_eye_image(rows, cols, 4);
  return blank(rows, cols, 128);
}

std::vector<std::string> hard_image_kinds() {
  return {"noise", "checker1", "checker2", "checker8", "plateau", "spots", "squares", "peaks", "eye"};
}

}  // namespace tt
