// The distribution chart of the performance dialog: the intra-class and
// inter-class Hamming distance distributions of the current library, column
// by column, with the decision threshold as a dotted line.
#pragma once

#include <QImage>

#include "controls/BoardControl.h"
#include "tarvex/tarvex.h"

class CDistriControl : public CBoardControl {
 public:
  // Reads the current library (g_lib) and its evaluation (g_stats).
  explicit CDistriControl(QWidget* parent = nullptr);

  // Draws the chart into the back image and repaints; a library without any
  // comparison leaves the back image as it was.
  void DrawDistributions();

  // The chart of `lib` and `stats` drawn into `back` (its size is the
  // chart's). False when nothing was drawn.
  static bool Render(QImage* back, const iris_lib* lib, const eval_stats* stats);

  iris_lib* m_pLib;
  eval_stats* m_pStats;
};
