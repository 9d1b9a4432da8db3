// The library ends a run on bad input by calling exit() after its message:
// for a fuzz target that is an ordinary outcome, not a finding. The targets
// are linked with -Wl,--wrap=exit, so every call of exit() in the program
// reaches __wrap_exit (exit_hook.cpp). While a target runs a library call
// inside ending_run_is_normal, the hook throws run_ended instead of exiting:
// the stack unwinds through the library's destructors, so nothing leaks and
// the state can be cleared for the next input. Outside (libFuzzer's own
// exit at the end of fuzzing) exit() is the real one.
#pragma once

namespace vdx_fuzz {

struct run_ended {
    int status;
};

extern bool catch_exit;

// Runs f(); true when it returned, false when the library ended the run.
template <class F>
bool ending_run_is_normal(F &&f) {
    catch_exit = true;
    try {
        f();
    } catch (const run_ended &) {
        catch_exit = false;
        return false;
    }
    catch_exit = false;
    return true;
}

}  // namespace vdx_fuzz
