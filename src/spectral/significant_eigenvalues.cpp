/*
 * Gives significant_eigenvalues_ its C entry point; calling it ends the run.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void significant_eigenvalues_(double *, const int32_t *, int32_t *, const int32_t *) { vdx::fail_unbuilt("significant_eigenvalues"); }
