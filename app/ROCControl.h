// The ROC chart of the performance dialog: FRR against FAR on logarithmic
// axes, with the operating point at the decision threshold as a circle.
#pragma once

#include <QImage>

#include "controls/BoardControl.h"
#include "tarvex/tarvex.h"

class CROCControl : public CBoardControl {
 public:
  // Reads the current library (g_lib) and its evaluation (g_stats).
  explicit CROCControl(QWidget* parent = nullptr);

  // Draws the chart into the back image and repaints; a library without
  // comparisons of both classes leaves an empty frame, shown at the next
  // repaint.
  void DrawRoc();

  // The chart of `lib` and `stats` drawn into `back`. False when it ended
  // at the empty frame.
  static bool Render(QImage* back, const iris_lib* lib, const eval_stats* stats);

  iris_lib* m_pLib;
  eval_stats* m_pStats;
};
