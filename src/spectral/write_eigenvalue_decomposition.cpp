/*
 * write_eigenvalue_decomposition_ writes no output: it ends the run with a failure.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void write_eigenvalue_decomposition_(const int32_t *) { vdx::fail_unbuilt("write_eigenvalue_decomposition"); }
