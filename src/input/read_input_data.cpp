/*
 * C-linkage entry point that ignores its pointer argument and only calls vdx::fail_unbuilt.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void read_input_data_(const char *) { vdx::fail_unbuilt("read_input_data"); }
