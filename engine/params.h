// Internal to the engine and its tests: the line reader of the parameter file.
#pragma once

#include <cstdio>

#include "tarvex/core.h"

// Line buffer of the parameter file reader, terminator included.
#define YQP_LINE_UNITS 300

// Reads one line (up to CR, LF, CR LF or the end) into buf, keeping at most
// cap - 1 units and skipping the rest of a longer line. Returns 1 when it
// consumed anything, 0 at the end of the stream.
int read_wline(char16_t* buf, FILE* stream, int cap = YQP_LINE_UNITS);
