// Internal to the engine and its tests: sending feedback to the worker's
// dialog.
#pragma once

#include <cstdint>

#include "tarvex/core.h"

void feedback_send(const char16_t* text, feedback* fb, int32_t progress);
// Marks the calling thread as one that never sends feedback (the pool's
// threads): feedback_send does nothing there. Only the thread that owns the
// record talks to its window.
void feedback_mute_thread();
