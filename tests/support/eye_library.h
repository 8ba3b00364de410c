// Folder trees of synthetic eye images for library tests: one folder per eye,
// several captures per eye that differ by rotation, position, pupil size and
// noise.
#pragma once

#include <string>
#include <vector>

#include "tests/support/synthetic_eye.h"

namespace tt {

// Capture `image` of eye `eye` (a near-infrared looking eye with an upper lid).
eye_params eye_variant(int eye, int image, int rows = 280, int cols = 320);

// Writes root/eyeNN/imgM.bmp for every eye and image, of rows x cols pixels,
// and returns the paths in the order the folder scan lists them.
std::vector<std::string> write_eye_tree(const std::string& root, int eyes, int images, int rows = 280, int cols = 320);

// A uniform grey image without any eye.
bool write_blank(const std::string& path, int rows = 280, int cols = 320, int level = 128);

}  // namespace tt
