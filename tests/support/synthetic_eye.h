// Synthetic eye images for tests and benchmarks: a dark pupil disc, a textured
// iris ring and a brighter sclera, with optional specular spots, eyelids,
// lashes and noise, drawn as near-infrared eye cameras see an eye. The true
// circles travel with the image, so a test can compare what the engine finds
// with what was drawn. Rendering is deterministic for given parameters.
//
// The iris texture is fixed in the coordinates of the ring (angle about the
// pupil centre, share of the way from pupil to iris boundary) and seeded by
// `seed` alone, so captures of one eye (eye_capture) that differ by rotation,
// shift, pupil size and noise share their texture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tarvex/tarvex.h"

namespace tt {

struct eye_circle {
  double row;
  double col;
  double radius;
};

// A bright disc, as the reflection of a light source on the cornea; drawn flat
// (a saturated camera), over the noise.
struct eye_spot {
  double row;
  double col;
  double radius;
  int level;
};

// An eyelid: the skin above (upper) or below (lower) a parabolic arc whose
// apex lies at `apex_row` in the iris centre's column and whose curvature is
// that of a circle of radius `curve`. Lashes hang from the upper lid as thin
// dark strokes.
struct eye_lid {
  bool upper = true;
  double apex_row = 0;
  double curve = 200;
  int level = 150;
  int lashes = 0;  // number of lash strokes (upper lid only)
  int lash_level = 30;
};

struct eye_params {
  int rows = 280;
  int cols = 320;
  eye_circle pupil{140, 160, 30};
  eye_circle iris{140, 160, 90};
  int pupil_level = 40;
  int iris_level = 110;
  int sclera_level = 190;
  int texture = 40;   // peak-to-peak amplitude of the iris texture
  uint32_t seed = 1;  // texture and noise
  double noise = 0;   // standard deviation of added Gaussian noise
  std::vector<eye_spot> spots;
  // Added to the texture angle: the eye turned clockwise on the screen.
  double rotation = 0;
  // Noise of its own generator when not 0; otherwise the noise continues the
  // texture's generator (the default: one seed fixes the whole image).
  uint32_t noise_seed = 0;
  // A pupil painted as a disc of exactly pupil_level (no noise, hard edge), as
  // some eye image collections have them.
  bool flat_pupil = false;
  // Width in pixels over which the iris fades into the sclera.
  double iris_edge = 1.0;
  std::vector<eye_lid> lids;
};

// An eye of the given size: circles centred a little off the middle, radii in
// proportion to the height, two specular spots inside the pupil, mild noise.
eye_params default_eye(int rows, int cols);

struct eye_image {
  int rows;
  int cols;
  std::vector<unsigned char> pixels;  // rows x cols grey levels, row by row
  eye_circle pupil;
  eye_circle iris;
};

eye_image render_eye(const eye_params& params);

// Capture `capture` of the eye `base`: the same texture seed, turned by up to
// 5 degrees, moved by up to 4 pixels (the iris with the pupil), the pupil 10%
// wider or narrower, and noise of its own. Capture 0 is `base` itself.
eye_params eye_capture(const eye_params& base, uint32_t capture);

// A near-infrared looking eye of the given size: default_eye without noise
// seeding quirks, with an upper eyelid just over the iris top, a few lashes,
// one spot at the pupil edge and camera noise.
eye_params nir_eye(int rows, int cols, uint32_t seed);

// An 8-bit single-channel image of the pixels; release with image_release.
ipl_image* eye_ipl(const eye_image& eye);

// A counted matrix of the image's grey levels; release with mat_free_data and
// mem_free.
matrix* eye_matrix(const eye_image& eye);

// Writes 8-bit pixels (1 channel grey, or 3 channels in blue, green, red order)
// as a BMP, JPEG or PNG file, chosen by the name's extension. False on failure.
bool write_image(const std::string& path, int rows, int cols, int channels, const unsigned char* pixels,
                 int jpeg_quality = 95);
bool write_eye(const eye_image& eye, const std::string& path);
// The eye as a progressive JPEG file.
bool write_progressive_jpeg(const eye_image& eye, const std::string& path);

// BMP files written byte by byte: 8 bits per pixel with a 256-entry grey ramp
// palette, or 24 bits per pixel with R = G = B. Rows bottom-up, padded to four
// bytes.
bool write_bmp8(const eye_image& eye, const std::string& path);
bool write_bmp24(const eye_image& eye, const std::string& path);

}  // namespace tt
