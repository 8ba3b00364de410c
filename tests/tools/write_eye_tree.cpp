// Writes a folder tree of synthetic eye images (ROOT/eyeNN/imgM.bmp), for
// trying the application on a library of real size.
// Usage: write_eye_tree ROOT EYES IMAGES_PER_EYE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/eye_library.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s ROOT EYES IMAGES_PER_EYE\n", argv[0]);
    return 2;
  }
  const int eyes = std::atoi(argv[2]), images = std::atoi(argv[3]);
  if (eyes < 1 || images < 1 || eyes > 100 || images > 1000) {
    std::fprintf(stderr, "EYES must be 1-100 and IMAGES_PER_EYE 1-1000\n");
    return 2;
  }
  const size_t n = tt::write_eye_tree(argv[1], eyes, images).size();
  if (n != size_t(eyes) * size_t(images)) {
    std::fprintf(stderr, "could not write the images under %s\n", argv[1]);
    return 1;
  }
  std::printf("%zu images under %s\n", n, argv[1]);
  return 0;
}
