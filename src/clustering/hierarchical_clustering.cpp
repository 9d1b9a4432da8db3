/*
 * Exports three clustering routines with C linkage, each of which only calls fail_unbuilt with its
 * own name.
 */
#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" {
void hc_(const int32_t *, const int32_t *, const int32_t *, const int32_t *, const double *, int32_t *,
         int32_t *, double *, double *, int32_t *, double *, int32_t *, double *) {
    vdx::fail_unbuilt("hc");
}
void hcass_(const int32_t *, const int32_t *, const int32_t *, const double *, const int32_t *,
            int32_t *, int32_t *) {
    vdx::fail_unbuilt("hcass");
}
// No return statement follows, so this relies on fail_unbuilt not coming back.
int32_t ioffset_(const int32_t *, const int32_t *, const int32_t *) { vdx::fail_unbuilt("ioffset"); }
}
