// Internal to the engine and its tests: the entry array's first size and the
// image extensions of the folder scan.
#pragma once

#include <cstdint>

#include "tarvex/library.h"

// Entry records of a new library; the array doubles when full.
#define YQP_ENTRY_CAPACITY 1000
#define YQP_EXT_JPG 17
#define YQP_EXT_BMP 18

// YQP_EXT_JPG for ".jpg", YQP_EXT_BMP for ".bmp" (exact case), else 0.
int ext_kind(const char16_t* name);
