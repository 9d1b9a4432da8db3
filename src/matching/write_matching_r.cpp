/*
 * Forwards a C-callable step straight to fail_unbuilt, passing the step's name.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void write_matching_r_(void) { vdx::fail_unbuilt("write_matching_r"); }
