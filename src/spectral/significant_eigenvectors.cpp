/*
 * Calling significant_eigenvectors_ ends the run before its arguments are read.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void significant_eigenvectors_(const int32_t *, const int32_t *) { vdx::fail_unbuilt("significant_eigenvectors"); }
