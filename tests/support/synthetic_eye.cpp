/*
 * Draws grey eye images pixel by pixel from eye_params and writes them out for tests. render_eye
 * starts each pixel at the sclera level and blends toward the iris texture, pupil, lids, lashes,
 * noise and spots in turn, each layer by the share of the pixel it covers. One generator seeded by
 * seed makes the texture and then, unless noise_seed is set, the noise, so the order of draws
 * fixes the image. default_eye, nir_eye and eye_capture only build parameters. The rest convert a
 * rendered eye into engine images and matrices, or into files through OpenCV or a hand-written
 * BMP.
 */
#include "tests/support/synthetic_eye.h"

#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

namespace tt {

namespace {

using std::numbers::pi;

// Uniform in (0, 1) from the generator's raw output, the same on every platform.
double uniform(std::mt19937& gen) { return (double(gen()) + 0.5) / 4294967296.0; }

// Box–Muller transform; uniform never returns 0, so the logarithm stays finite. Each sample uses
// two draws.
double gaussian(std::mt19937& gen) {
  const double u = uniform(gen), v = uniform(gen);
  return std::sqrt(-2 * std::log(u)) * std::cos(2 * pi * v);
}

// Share of a pixel at distance d from a centre that a disc of radius r covers,
// over one pixel of width: soft boundaries, as a camera sees them.
double coverage(double d, double r) { return std::clamp(r - d + 0.5, 0.0, 1.0); }

double distance(double row, double col, const eye_circle& c) { return std::hypot(row - c.row, col - c.col); }

// One texture component: sin(turns * theta + 2π * radial * rho + phase) over the ring's angle
// theta and share rho.
struct wave {
  double amplitude;
  int turns;      // periods around the ring
  double radial;  // periods across the ring
  double phase;
};

// Eight waves with amplitudes in [0.3, 1.3), scaled so they sum to texture / 2, which keeps the
// texture within ±texture / 2 of iris_level (texture 40: ±20). Whole turns make the pattern meet
// itself across the angle's wrap. The 32 draws come before any noise draw.
std::vector<wave> texture_waves(const eye_params& p, std::mt19937& gen) {
  std::vector<wave> waves(8);
  double total = 0;
  for (wave& w : waves) {
    w.amplitude = 0.3 + uniform(gen);
    w.turns = 4 + int(uniform(gen) * 44);
    w.radial = uniform(gen) * 3;
    w.phase = uniform(gen) * 2 * pi;
    total += w.amplitude;
  }
  for (wave& w : waves) w.amplitude *= p.texture / 2.0 / total;
  return waves;
}

// Share of a pixel that an eyelid covers, over one pixel of width.
double lid_cover(const eye_lid& lid, double row, double col, double centre_col) {
  // The parabola dc² / (2 * curve) matches a circle of radius curve near the apex: with curve 200,
  // a pixel 20 columns off the apex is lowered by 1 row, and there an upper lid covers half of the
  // row apex_row + 1.
  const double dc = col - centre_col, bend = dc * dc / (2 * lid.curve);
  return lid.upper ? std::clamp(lid.apex_row + bend - row + 0.5, 0.0, 1.0)
                   : std::clamp(row - (lid.apex_row - bend) + 0.5, 0.0, 1.0);
}

struct lash {
  double row0, col0, row1, col1;
};

// Strokes hanging from an upper lid's edge across the iris width.
std::vector<lash> lid_lashes(const eye_lid& lid, const eye_params& p, std::mt19937& gen) {
  std::vector<lash> out;
  if (!lid.upper) return out;
  // Lashes spread over ±1.1 iris radii of columns and start one row above the lid edge. Each is 8%
  // to 22% of the iris radius long and slants up to ±0.4 columns per row.
  for (int k = 0; k < lid.lashes; ++k) {
    const double col = p.iris.col + (uniform(gen) * 2 - 1) * p.iris.radius * 1.1;
    const double dc = col - p.iris.col, row = lid.apex_row + dc * dc / (2 * lid.curve);
    const double length = p.iris.radius * (0.08 + 0.14 * uniform(gen)), slant = (uniform(gen) - 0.5) * 0.8;
    out.push_back({row - 1, col, row + length, col + slant * length});
  }
  return out;
}

// Projects onto the segment and clamps to its ends; a zero-length stroke measures from its start
// point.
double segment_distance(double r, double c, const lash& l) {
  const double vr = l.row1 - l.row0, vc = l.col1 - l.col0, len2 = vr * vr + vc * vc;
  const double t = len2 > 0 ? std::clamp(((r - l.row0) * vr + (c - l.col0) * vc) / len2, 0.0, 1.0) : 0.0;
  return std::hypot(r - (l.row0 + t * vr), c - (l.col0 + t * vc));
}

}  // namespace

// At 280 rows the pupil radius is 30.8, the iris radius 89.6 and the spot radius 2.8; the iris
// centre sits 1.5 rows above and 2 columns right of the pupil's.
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
  std::mt19937 own_noise(p.noise_seed);
  std::mt19937& noise = p.noise_seed ? own_noise : gen;
  // Lashes draw from a generator of their own seeded by seed alone, so every capture of an eye has
  // the same lashes.
  std::mt19937 lash_gen(p.seed ^ 0x9e3779b9u);
  std::vector<lash> lashes;
  for (const eye_lid& lid : p.lids)
    for (const lash& l : lid_lashes(lid, p, lash_gen)) lashes.push_back(l);
  // The ring is at least one pixel wide and the edge above zero, so the divisions stay finite when
  // radii coincide.
  const double ring = std::max(1.0, p.iris.radius - p.pupil.radius);
  const double edge = std::max(1e-3, p.iris_edge);
  for (int r = 0; r < p.rows; ++r)
    for (int c = 0; c < p.cols; ++c) {
      const double dp = distance(r, c, p.pupil);
      const double theta = std::atan2(r - p.pupil.row, c - p.pupil.col) - p.rotation;
      const double rho = (dp - p.pupil.radius) / ring;
      double iris = p.iris_level;
      for (const wave& w : waves) iris += w.amplitude * std::sin(w.turns * theta + 2 * pi * w.radial * rho + w.phase);
      double v = p.sclera_level;
      // Full iris inside the boundary, fading to sclera over iris_edge pixels, half and half on
      // the boundary itself.
      v += (iris - v) * std::clamp((p.iris.radius - distance(r, c, p.iris)) / edge + 0.5, 0.0, 1.0);
      v += (p.pupil_level - v) * coverage(dp, p.pupil.radius);
      for (const eye_lid& lid : p.lids) v += (lid.level - v) * lid_cover(lid, r, c, p.iris.col);
      for (const eye_lid& lid : p.lids)
        if (lid.upper && lid.lashes > 0)
          for (const lash& l : lashes)
            v += (lid.lash_level - v) * std::clamp(1.0 - segment_distance(r, c, l), 0.0, 1.0);
      // One Gaussian per pixel in raster order, so the noise depends on the image size.
      if (p.noise > 0) v += p.noise * gaussian(noise);
      // Spots saturate the camera: they carry no noise.
      for (const eye_spot& s : p.spots) v += (s.level - v) * coverage(std::hypot(r - s.row, c - s.col), s.radius);
      // Overrides every layer, spots inside the pupil included.
      if (p.flat_pupil && dp < p.pupil.radius) v = p.pupil_level;
      // Rounds to the nearest grey level and clamps to 0..255.
      eye.pixels[size_t(r) * size_t(p.cols) + size_t(c)] = static_cast<unsigned char>(std::clamp(v + 0.5, 0.0, 255.0));
    }
  return eye;
}

// Draws in a fixed order (rotation, shift, pupil radius). The iris radius and the texture seed
// stay those of base, and the noise gets its own seed so captures differ from base.
eye_params eye_capture(const eye_params& base, uint32_t capture) {
  if (capture == 0) return base;
  std::mt19937 gen(base.seed * 2654435761u + capture);
  eye_params p = base;
  p.rotation = base.rotation + (uniform(gen) * 2 - 1) * 5 * pi / 180;
  const double dr = (uniform(gen) * 2 - 1) * 4, dc = (uniform(gen) * 2 - 1) * 4;
  p.pupil.row += dr, p.pupil.col += dc, p.iris.row += dr, p.iris.col += dc;
  for (eye_spot& s : p.spots) s.row += dr, s.col += dc;
  p.pupil.radius = base.pupil.radius * (0.9 + 0.2 * uniform(gen));
  p.noise_seed = base.seed * 7919u + capture;
  if (p.noise <= 0) p.noise = 2.0;
  return p;
}

// The lid apex lies 0.82 iris radii above the iris centre; noise_seed seed + 1 keeps the noise
// apart from the texture generator.
eye_params nir_eye(int rows, int cols, uint32_t seed) {
  eye_params p = default_eye(rows, cols);
  p.seed = seed;
  p.noise_seed = seed + 1;
  p.pupil_level = 28;
  p.iris_level = 105;
  p.sclera_level = 172;
  p.texture = 46;
  p.noise = 3.0;
  p.iris_edge = 2.5;
  eye_lid lid;
  lid.apex_row = p.iris.row - 0.82 * p.iris.radius;
  lid.curve = 2.4 * p.iris.radius;
  lid.level = 145;
  lid.lashes = 14;
  p.lids = {lid};
  const double spot = std::max(2.0, rows / 90.0);
  p.spots = {{p.pupil.row + 0.2 * p.pupil.radius, p.pupil.col - 0.25 * p.pupil.radius, spot, 252}};
  return p;
}

// Copied row by row because widthStep may exceed cols; null when the image cannot be created.
ipl_image* eye_ipl(const eye_image& eye) {
  ipl_image* image = image_create(eye.cols, eye.rows, YQP_DEPTH_8U, 1);
  if (!image) return nullptr;
  for (int r = 0; r < eye.rows; ++r)
    memcpy(image->imageData + size_t(r) * size_t(image->widthStep), &eye.pixels[size_t(r) * size_t(eye.cols)],
           size_t(eye.cols));
  return image;
}

// Returns the matrix unchanged when its data was not allocated; otherwise data is filled as rows *
// cols values in raster order.
matrix* eye_matrix(const eye_image& eye) {
  matrix* m = mat_new(eye.rows, eye.cols, nullptr);
  if (!m || !m->data) return m;
  for (size_t i = 0; i < eye.pixels.size(); ++i) m->data[i] = eye.pixels[i];
  return m;
}

bool write_image(const std::string& path, int rows, int cols, int channels, const unsigned char* pixels,
                 int jpeg_quality) {
  try {
    // Wraps the pixels without copying; imwrite picks the format from the extension, and any
    // exception becomes false.
    const cv::Mat image(rows, cols, CV_8UC(channels), const_cast<unsigned char*>(pixels));
    return cv::imwrite(path, image, {cv::IMWRITE_JPEG_QUALITY, jpeg_quality});
  } catch (...) {
    return false;
  }
}

bool write_eye(const eye_image& eye, const std::string& path) {
  return write_image(path, eye.rows, eye.cols, 1, eye.pixels.data());
}

// Encodes to memory first, so a failed encode leaves no file; false also when the stream fails.
bool write_progressive_jpeg(const eye_image& eye, const std::string& path) {
  try {
    const cv::Mat image(eye.rows, eye.cols, CV_8UC1, const_cast<unsigned char*>(eye.pixels.data()));
    std::vector<unsigned char> bytes;
    if (!cv::imencode(".jpg", image, bytes, {cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_PROGRESSIVE, 1}))
      return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
  } catch (...) {
    return false;
  }
}

}  // namespace tt

namespace tt {

namespace {

void put16(std::string& b, uint32_t v) { b += char(v & 0xFF), b += char((v >> 8) & 0xFF); }
void put32(std::string& b, uint32_t v) { put16(b, v & 0xFFFF), put16(b, v >> 16); }

// Rows are padded to four bytes: 321 columns at 24 bits take 963 bytes, stored as 964. The 14-byte
// file header and 40-byte info header come first, then 1024 palette bytes for 8 bits. A positive
// height means bottom-up rows, hence the loop from the last row; a 24-bit pixel repeats its grey
// three times.
bool write_bmp(const eye_image& eye, const std::string& path, int bits) {
  const uint32_t bytes_per_pixel = uint32_t(bits / 8);
  const uint32_t stride = (uint32_t(eye.cols) * bytes_per_pixel + 3) / 4 * 4;
  const uint32_t palette = bits == 8 ? 256 * 4 : 0, offset = 14 + 40 + palette;
  const uint32_t size = offset + stride * uint32_t(eye.rows);
  std::string b;
  b += "BM";
  put32(b, size), put32(b, 0), put32(b, offset);
  put32(b, 40), put32(b, uint32_t(eye.cols)), put32(b, uint32_t(eye.rows));
  put16(b, 1), put16(b, uint32_t(bits)), put32(b, 0), put32(b, stride * uint32_t(eye.rows));
  put32(b, 2835), put32(b, 2835), put32(b, bits == 8 ? 256 : 0), put32(b, 0);
  for (uint32_t k = 0; k < palette / 4; ++k) b += char(k), b += char(k), b += char(k), b += char(0);
  for (int r = eye.rows - 1; r >= 0; --r) {
    const size_t start = b.size();
    for (int c = 0; c < eye.cols; ++c)
      b.append(bytes_per_pixel, char(eye.pixels[size_t(r) * size_t(eye.cols) + size_t(c)]));
    b.append(start + stride - b.size(), '\0');
  }
  std::ofstream f(path, std::ios::binary);
  f.write(b.data(), std::streamsize(b.size()));
  return bool(f);
}

}  // namespace

bool write_bmp8(const eye_image& eye, const std::string& path) { return write_bmp(eye, path, 8); }
bool write_bmp24(const eye_image& eye, const std::string& path) { return write_bmp(eye, path, 24); }

}  // namespace tt
