#include "run/unbuilt_step.h"
#include "vardelmotrix.h"

extern "C" void read_mmp_matrix_(void) { vdx::fail_unbuilt("read_mmp_matrix"); }
