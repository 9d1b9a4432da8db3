// A step that is not built yet ends the run loudly; it never pretends.
#pragma once

#include "run/failure.h"

namespace vdx {
[[noreturn]] inline void fail_unbuilt(std::string_view routine) {
    fail(routine, "this step is not built yet in this version of the library");
}
}  // namespace vdx
