// Synthetic eye images for tests and benchmarks: a dark pupil disc, a textured
// iris ring and a brighter sclera, with optional specular spots and noise. The
// true circles travel with the image, so a test can compare what the engine
// finds with what was drawn. Rendering is deterministic for given parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/tarvex.h"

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

struct eye_params {
  int rows = 280;
  int cols = 320;
  eye_circle pupil{140, 160, 30};
  eye_circle iris{140, 160, 90};
  int pupil_level = 40;
  int iris_level = 110;
  int sclera_level = 190;
  int texture = 40;       // peak-to-peak amplitude of the iris texture
  uint32_t seed = 1;      // texture and noise
  double noise = 0;       // standard deviation of added Gaussian noise
  std::vector<eye_spot> spots;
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

// A counted matrix of the image's grey levels; release with mat_free_data and
// mem_free.
matrix* eye_matrix(const eye_image& eye);

// Writes 8-bit pixels (1 channel grey, or 3 channels in blue, green, red order)
// as a BMP or JPEG file, chosen by the name's extension. False on failure.
bool write_image(const std::string& path, int rows, int cols, int channels, const unsigned char* pixels,
                 int jpeg_quality = 95);
bool write_eye(const eye_image& eye, const std::string& path);

}  // namespace tt
