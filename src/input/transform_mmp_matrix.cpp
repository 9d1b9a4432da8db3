/*
 * C-linkage entry point that touches no matrix, only calling vdx::fail_unbuilt.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void transform_mmp_matrix_(void) { vdx::fail_unbuilt("transform_mmp_matrix"); }
