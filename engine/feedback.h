// Internal to the engine and its tests: sending feedback to the worker's
// dialog, and the stop points where long work heeds its cancel flag.
#pragma once

#include <cstdint>

#include "tarvex/core.h"

void feedback_send(const char16_t* text, feedback* fb, int32_t progress);
// Marks the calling thread as one that never sends feedback (the pool's
// threads): feedback_send does nothing there. Only the thread that owns the
// record talks to its window.
void feedback_mute_thread();

// While it lives, the calling thread's long work (a localisation) watches the
// record's cancel flag at its stop points; a null record is never watched.
// Holders nest, each giving back the record watched before it.
class feedback_watch {
 public:
  explicit feedback_watch(const feedback* fb);
  ~feedback_watch();
  feedback_watch(const feedback_watch&) = delete;
  feedback_watch& operator=(const feedback_watch&) = delete;

 private:
  const feedback* previous_;
};

// What a stop point lies between, for the test hook.
// STAGE: between the stages of a localisation; BAND: between the bands of a
// Hough vote; the others within a pass over the image, every few rows or
// pixels: smoothing, edge detection, the spot search, and the circle search
// (voting table, cost reckoning, voter list, ring fits).
enum {
  FEEDBACK_STEP_STAGE = 0,
  FEEDBACK_STEP_BAND = 1,
  FEEDBACK_STEP_SMOOTH = 2,
  FEEDBACK_STEP_EDGES = 3,
  FEEDBACK_STEP_SPOTS = 4,
  FEEDBACK_STEP_SEARCH = 5
};
// A stop point of the calling thread's long work: true when the watched
// record's cancel is 1, and from then on at every stop point until
// feedback_stop_clear, so that the work ends without looking again.
bool feedback_stop_point(int32_t step);
// The rows of `pixels_per_row` pixels a pass goes over between two of its stop
// points: 64, or fewer in rows wider than the widest square image (as many
// pixels as 64 of its rows, one row at least), so that a thin image is no
// longer between stop points than a square one.
inline int32_t feedback_rows_per_stop(int64_t pixels_per_row) {
  const int64_t pixels = int64_t(64) << 12;
  if (pixels_per_row <= 4096) return 64;
  return pixels_per_row >= pixels ? 1 : int32_t(pixels / pixels_per_row);
}
// Whether a stop point saw the stop since feedback_stop_clear.
bool feedback_stop_seen();
void feedback_stop_clear();
// Test hook: called at each stop point reached while a record is watched and
// no stop was seen yet, before the flag is read, on the working thread (null:
// none).
void feedback_stop_hook(void (*hook)(int32_t step));
