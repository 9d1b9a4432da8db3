#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void write_matching_files_(const int32_t *) { vdx::fail_unbuilt("write_matching_files"); }
