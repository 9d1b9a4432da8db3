#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void calculate_distance_njw_(const int32_t *, const int32_t *, const int32_t *) { vdx::fail_unbuilt("calculate_distance_njw"); }
