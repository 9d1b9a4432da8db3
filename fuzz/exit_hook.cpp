/*
 * Throws run_ended in place of exit() while catch_exit is set.
 */
#include "exit_hook.h"

#include <cstdlib>

namespace vdx_fuzz {
bool catch_exit = false;
}

extern "C" [[noreturn]] void __real_exit(int status);

extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (vdx_fuzz::catch_exit) {
        // Cleared before unwinding, so an exit() from a destructor cannot throw again.
        vdx_fuzz::catch_exit = false;
        throw vdx_fuzz::run_ended{status};
    }
    __real_exit(status);
}
