/*
 * Does no distance work: the C-callable entry only hands its name to fail_unbuilt.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void write_minimum_distance_r_(void) { vdx::fail_unbuilt("write_minimum_distance_r"); }
