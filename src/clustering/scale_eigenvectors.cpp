#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void scale_eigenvectors_(void) { vdx::fail_unbuilt("scale_eigenvectors"); }
