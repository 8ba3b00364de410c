// Internal to the engine and its tests: the packed pair index and the class
// walk of the all-against-all comparison.
#pragma once

#include <cstdint>

#include "tarvex/library.h"

// Index of the pair (i, j) in a packed upper triangle of n x n, diagonal included.
int32_t tri_index(int32_t n, int32_t i, int32_t j);
// One step of the class walk: the end of class k, which starts at `start`
// (the entry there is taken as class k). Never passes nEntry.
int32_t class_walk(const iris_lib* lib, int32_t start, int32_t k);
// 0 when the entries' classes are the runs 0 .. class_count - 1 in entry
// order, else YQP_ERR_CLASSES.
int lib_class_check(const iris_lib* lib);
