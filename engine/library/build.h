// Internal to the engine and its tests: the localisations build phases 1 and
// 2 have running at this moment.
#pragma once

#include <cstdint>

// Localisations of lib_locate_all and lib_code_all running now, on any thread.
int32_t lib_locations_in_flight();
