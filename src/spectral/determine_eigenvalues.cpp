#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void determine_eigenvalues_(const int32_t *) { vdx::fail_unbuilt("determine_eigenvalues"); }
