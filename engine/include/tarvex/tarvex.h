// Tarvex iris engine: the records and functions its callers use.
//
// Plain records and free functions; nothing throws. Results are int codes, 0 for
// success and negative for failure. Text in records is UTF-16 (char16_t); log
// formats are UTF-16 printf formats in which %s takes a const char16_t*.
//
// This umbrella header gathers the four families of the public interface:
//   tarvex/core.h     result codes, counted memory, matrices, the log, worker
//                     feedback and the parameter block
//   tarvex/image.h    images, the iris workspace and localisation
//   tarvex/codes.h    the feature-vector descriptor, iris codes and the shifted
//                     Hamming distance
//   tarvex/library.h  the iris library: record, folder scan, file, build phases,
//                     statistics, identification and verification
// Helpers that only the engine and its tests use are declared in internal
// headers beside their sources (engine/*.h, engine/library/*.h).
#pragma once

#include "tarvex/codes.h"
#include "tarvex/core.h"
#include "tarvex/image.h"
#include "tarvex/library.h"
