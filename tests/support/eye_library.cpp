/*
 * Writes synthetic eye captures to disk for library tests. eye_variant takes capture `image` of a
 * near-infrared eye seeded 100 + eye. write_eye_tree renders each variant into
 * root/eyeNN/imgM.bmp, eye by eye. write_blank writes one uniform grey plane through write_image.
 */
#include "tests/support/eye_library.h"

#include <cstdio>

#include "tests/support/fixtures.h"

namespace tt {

eye_params eye_variant(int eye, int image, int rows, int cols) {
  return eye_capture(nir_eye(rows, cols, 100 + uint32_t(eye)), uint32_t(image));
}

std::vector<std::string> write_eye_tree(const std::string& root, int eyes, int images, int rows, int cols) {
  std::vector<std::string> paths;
  for (int e = 0; e < eyes; ++e) {
    char folder[32];
    snprintf(folder, sizeof folder, "/eye%02d", e);
    make_dirs(root + folder);
    for (int m = 0; m < images; ++m) {
      const std::string path = root + folder + "/img" + std::to_string(m) + ".bmp";
      // A single failed write returns no paths at all, though files written before it stay on
      // disk.
      if (!write_eye(render_eye(eye_variant(e, m, rows, cols)), path)) return {};
      paths.push_back(path);
    }
  }
  return paths;
}

bool write_blank(const std::string& path, int rows, int cols, int level) {
  const std::vector<unsigned char> pixels(size_t(rows) * size_t(cols), static_cast<unsigned char>(level));
  return write_image(path, rows, cols, 1, pixels.data());
}

}  // namespace tt
