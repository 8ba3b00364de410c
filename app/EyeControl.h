// The eye control: a picture control that draws the pupil and iris circles in
// pure red over the eye image, at the image's own resolution, before the
// picture is resampled to the control.
#pragma once

#include "controls/BoardControl.h"

class CEyeControl : public CBoardControl {
 public:
  explicit CEyeControl(QWidget* parent = nullptr);

  // The base conversion, then both circles' in-image pixels set to 255 (red).
  void ImageToPixels(const matrix* image, uint32_t* pixels) override;

  // Radius, row, column in pixels of the image shown; -1 draws nothing.
  float m_pupil[3];
  float m_iris[3];
};
