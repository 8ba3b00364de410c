// A localisation workspace for tests and benchmarks of the single steps: a
// counted copy of an image, its statistics with scratch large enough for the
// strip, and gradient and edge buffers of the image's size.
#pragma once

#include "tarvex/tarvex.h"

namespace tt {

class TestWorkspace {
 public:
  TestWorkspace(int32_t rows, int32_t cols, const double* pixels);
  ~TestWorkspace();
  TestWorkspace(const TestWorkspace&) = delete;
  TestWorkspace& operator=(const TestWorkspace&) = delete;

  // Puts the given pixels back into the image; the statistics stay.
  void restore(const double* pixels);
  double at(int32_t row, int32_t col) const { return ws.image->data[row * ws.image->cols + col]; }

  iris_workspace ws{};
};

}  // namespace tt
