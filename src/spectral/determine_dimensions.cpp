/*
 * Keeps determine_dimensions_ callable, but any call ends the run.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void determine_dimensions_(void) { vdx::fail_unbuilt("determine_dimensions"); }
