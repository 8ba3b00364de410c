#include "tests/support/eye_library.h"

#include <cstdio>

#include "tests/support/fixtures.h"

namespace tt {

eye_params eye_variant(int eye, int image, int rows, int cols) {
  eye_params p = default_eye(rows, cols);
  p.seed = 100 + uint32_t(eye);
  // Offsets and dilations cycle through a small set, as between two captures.
  static const double moves[][3] = {{-2, 3, 0}, {3, 3, -1}, {-2, -4, 0}, {3, -4, 2}, {1, 5, 1}, {-3, 0, -1}};
  const double* m = moves[image % 6];
  p.pupil.row += m[0];
  p.pupil.col += m[1];
  p.pupil.radius += m[2];
  p.iris.row += m[0];
  p.iris.col += m[1];
  for (eye_spot& s : p.spots) {
    s.row += m[0];
    s.col += m[1];
  }
  return p;
}

std::vector<std::string> write_eye_tree(const std::string& root, int eyes, int images) {
  std::vector<std::string> paths;
  for (int e = 0; e < eyes; ++e) {
    char folder[32];
    snprintf(folder, sizeof folder, "/eye%02d", e);
    make_dirs(root + folder);
    for (int m = 0; m < images; ++m) {
      const std::string path = root + folder + "/img" + std::to_string(m) + ".bmp";
      if (!write_eye(render_eye(eye_variant(e, m)), path)) return {};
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
