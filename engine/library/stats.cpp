// Evaluation statistics of a library: the application's one record.
#include "engine/tarvex.h"

eval_stats g_stats;
