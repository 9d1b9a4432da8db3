/*
 * C-linkage entry point that only passes its step name to vdx::fail_unbuilt.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void exclude_individuals_(void) { vdx::fail_unbuilt("exclude_individuals"); }
