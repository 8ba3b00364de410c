/*
 * Builds deterministic 8-bit test images. A file-local blank() fills a grey level and sets both
 * circle triples to -1, at() addresses pixel (r, c) in row-major order, and each generator paints
 * its pattern over a blank ground. draw_blob adds the dark disc with a bright centre that the
 * plateau and channel images share. upscaled_eye_image renders a small synthetic eye and resizes
 * it with OpenCV straight into the pixel buffer. hard_image dispatches by name and gives plain
 * grey 128 for an unknown kind.
 */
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

// Callers keep r and c inside the image.
unsigned char& at(eye_image& im, int r, int c) { return im.pixels[size_t(r) * size_t(im.cols) + size_t(c)]; }

// A dark disc of radius 0.07 x rows holding a soft bright Gaussian blob (sigma
// rows / 100), centred at (cr, cc).
void draw_blob(eye_image& im, double cr, double cc) {
  // The loops scan the disc's bounding box widened by a pixel on each side and clipped to the
  // image; pixels beyond the radius keep their value.
  const double radius = 0.07 * im.rows, sigma = im.rows / 100.0;
  for (int r = std::max(0, int(cr - radius) - 1); r < std::min(im.rows, int(cr + radius) + 2); ++r)
    for (int c = std::max(0, int(cc - radius) - 1); c < std::min(im.cols, int(cc + radius) + 2); ++c) {
      const double d = std::hypot(r - cr, c - cc);
      if (d > radius) continue;
      // The blob is 500 at the centre, clipped to 255, and falls towards 20. Rows 280 give sigma
      // 2.8 and radius 19.6, so at d = 5.6 it is 20 + 480 e^-2 ≈ 85.
      const double blob = 20 + 480 * std::exp(-d * d / (2 * sigma * sigma));
      at(im, r, c) = (unsigned char)std::lround(std::min(255.0, blob));
    }
}

}  // namespace

eye_image noise_image(int rows, int cols, uint32_t seed) {
  eye_image im = blank(rows, cols, 0);
  std::mt19937 gen(seed);
  // Each pixel keeps the top 8 bits of a 32-bit draw, uniform over 0..255.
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
  // plateau is the first row of the lower part; rows 280 give 280 - 126 = 154.
  const int plateau = rows - int(0.45 * rows);
  for (int r = 0; r < rows; ++r) {
    // Above the plateau the level drops one per row going up, from 254 just above it, and never
    // goes below 128; 10 rows above gives 245.
    const int level = r >= plateau ? 255 : std::max(128, 255 - (plateau - r));
    std::fill_n(&at(im, r, 0), cols, (unsigned char)level);
  }
  const double radius = 0.07 * rows;
  // With its centre 0.9 radius from the top and left edges, part of the disc is cut off by those
  // borders.
  draw_blob(im, 0.9 * radius, 0.9 * radius);
  return im;
}

eye_image spot_lattice_image(int rows, int cols, int pitch) {
  eye_image im = blank(rows, cols, 128);
  // Starting at 2 and stopping while r + 2 < rows keeps each 3 x 3 ring inside the image.
  for (int r = 2; r + 2 < rows; r += pitch)
    for (int c = 2; c + 2 < cols; c += pitch) {
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) at(im, r + i, c + j) = 10;
      // The centre is written after the ring, so it alone is 250 within a ring of 10.
      at(im, r, c) = 250;
    }
  return im;
}

eye_image bright_squares_image(int rows, int cols, int side, int pitch) {
  eye_image im = blank(rows, cols, 128);
  // The bound r0 + side + 2 < rows keeps every square at least two pixels from the border.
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

eye_image channel_image(int rows, int cols) {
  const int ground = 190, floor_level = 150, level = 140, pit = 30;
  const int width = 11, wall = 3, period = width + wall;
  eye_image im = blank(rows, cols, ground);
  // The ridge and its floor, in the top left corner.
  const int r0 = std::min(20, rows / 8), c0 = std::min(20, cols / 8), h = std::min(27, rows / 3);
  const int ridge = std::max(1, std::min(400, cols / 4));
  const int rr = r0 + h / 2;
  for (int r = r0; r < r0 + h; ++r)
    for (int c = c0; c < std::min(cols, c0 + ridge + 16); ++c) at(im, r, c) = (unsigned char)floor_level;
  for (int c = c0 + 8; c < std::min(cols, c0 + 8 + ridge); ++c)
    for (int k = -10; k <= 10; ++k) {
      if (rr + k < r0 || rr + k >= r0 + h) continue;
      // Across the ridge the level is 255 within 3 rows of rr, then falls 12 per row down to the
      // floor level; k = 5 gives 231. Rows outside the floor are skipped.
      const int v = std::abs(k) <= 3 ? 255 : std::max(floor_level, 255 - 12 * (std::abs(k) - 3));
      at(im, rr + k, c) = (unsigned char)v;
    }
  // The channel's middle line from the floor's right edge: along the floor's
  // rows, then down and up columns `period` apart, as long as the region may
  // be (it holds about 1.14 pixels of the smoothed level for each point of
  // its middle line).
  const double region = 0.65 * 0.03 * double(rows) * double(cols) - double(h) * (ridge + 16);
  const int64_t length = int64_t(std::max(0.0, region / 1.14));
  struct point {
    int r, c;
    bool down_the_column;
  };
  std::vector<point> line;
  // top centres the channel's width on rr, and x0 leaves a 30-column horizontal run after the
  // floor before the first column.
  const int top = rr - width / 2, x0 = c0 + ridge + 16 + 30;
  for (int c = c0 + ridge + 16; c < std::min(x0, cols - 2) && int64_t(line.size()) < length; ++c)
    line.push_back({top, c, false});
  int r = top;
  for (int k = 0; int64_t(line.size()) < length; ++k) {
    const int c = x0 + k * period;
    // The walk ends when the next column plus its width would come within two pixels of the right
    // edge, or when the image is too short for a column.
    if (c + period + width >= cols - 2 || rows < 2 * width + 8) break;
    // Even columns run down to rows - 3 - width and odd ones up to row 2, so the line zigzags.
    const int target = k % 2 == 0 ? rows - 3 - width : 2;
    while (r != target && int64_t(line.size()) < length) {
      line.push_back({r, c, true});
      r += r < target ? 1 : -1;
    }
    for (int j = 0; j < period + width && int64_t(line.size()) < length; ++j) line.push_back({r, c + j, false});
  }
  for (size_t i = 0; i < line.size(); ++i) {
    // The last 60 points of the line take the pit level, and all others take the channel level.
    const int v = i + 60 >= line.size() ? pit : level;
    for (int k = 0; k < width; ++k) {
      // A horizontal point paints width rows downward from r; a vertical point paints width
      // columns rightward from c.
      const int pr = line[i].down_the_column ? line[i].r : line[i].r + k;
      const int pc = line[i].down_the_column ? line[i].c + k : line[i].c;
      if (pr < 0 || pr >= rows || pc < 0 || pc >= cols) continue;
      unsigned char& p = at(im, pr, pc);
      // A pixel is overwritten only while it is still ground or brighter than v, so overlaps keep
      // the darker level and the pit wins over the channel.
      if (p == ground || v < p) p = (unsigned char)v;
    }
  }
  const double radius = 0.07 * rows;
  // The same blob as plateau_image, mirrored into the bottom-right corner.
  draw_blob(im, rows - 1 - 0.9 * radius, cols - 1 - 0.9 * radius);
  return im;
}

eye_image dots_image(int rows, int cols, int count, uint32_t seed) {
  eye_image im = blank(rows, cols, 128);
  // Below 5 pixels a side the centre range 2..n-3 is empty, so the grey image is returned as is.
  if (rows < 5 || cols < 5) return im;
  std::mt19937 gen(seed);
  for (int k = 0; k < count; ++k) {
    // Centres lie in 2..rows-3 and 2..cols-3, so every arm of a cross stays inside the image.
    const int r = 2 + int(gen() % uint32_t(rows - 4)), c = 2 + int(gen() % uint32_t(cols - 4));
    at(im, r, c) = at(im, r - 1, c) = at(im, r + 1, c) = at(im, r, c - 1) = at(im, r, c + 1) = 255;
  }
  return im;
}

eye_image upscaled_eye_image(int rows, int cols, int factor, uint32_t seed) {
  const eye_image small = render_eye(nir_eye(rows / factor, cols / factor, seed));
  // from wraps small's pixels without copying; the const_cast only satisfies the Mat constructor,
  // and the data is only read.
  const cv::Mat from(small.rows, small.cols, CV_8UC1, const_cast<unsigned char*>(small.pixels.data()));
  eye_image im = blank(rows, cols, 0);
  cv::Mat to(rows, cols, CV_8UC1, im.pixels.data());
  // to already has exactly rows x cols, so resize writes straight into im.pixels. The small eye's
  // size is rows / factor, rounded down.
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
  if (kind == "channel") return channel_image(rows, cols);
  if (kind == "dots") {
    // About as many as keep a square image's full-resolution vote just under
    // its bound at 1024 to 2048 pixels a side (fewer than at the bound).
    const double side = std::sqrt(double(rows) * double(cols));
    // At 1024 x 1024, min(52428.8, 1800) gives 1800 crosses; at 2048 a side, 1800 x 2^-3.45 ≈ 164.
    return dots_image(rows, cols, int(std::min(0.05 * rows * cols, 1800 * std::pow(1024 / side, 3.45))));
  }
  return blank(rows, cols, 128);
}

std::vector<std::string> hard_image_kinds() {
  return {"noise",   "checker1", "checker2", "checker8", "plateau", "spots",
          "squares", "peaks",    "eye",      "channel",  "dots"};
}

}  // namespace tt
