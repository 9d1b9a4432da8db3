/*
 * Exports determine_clusters_ with C linkage; its whole body reports failure through fail_unbuilt.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void determine_clusters_(void) { vdx::fail_unbuilt("determine_clusters"); }
