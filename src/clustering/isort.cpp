/*
 * Exports isort_ with C linkage; its unnamed arguments are never touched.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void isort_(int32_t *, int32_t *, const int32_t *, const int32_t *) { vdx::fail_unbuilt("isort"); }
