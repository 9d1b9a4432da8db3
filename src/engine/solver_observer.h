// How a program built with the library may act each time an eigen-solver
// call that shares its work among the BLAS library's threads has returned.
// OpenBLAS's threads then wait for more by spinning on every core for about
// a tenth of a second, beside the library's own worker threads (the
// Laplacians, the distances and their text); a program that owns its
// process may stop them there, and the next such call starts them again, as
// many. The solvers' results do not depend on it.
//
// As with output_file_observer, the program defines solver_call_observer
// and sets it before it calls the library; the library only declares it
// (weakly). A host that loads the library (R, Python, C) defines none, since
// it may make BLAS calls of its own on other threads, which stopping the
// threads would race with: then no call is made.
#pragma once

namespace vdx {

class solver_observer {
public:
    // Called on the thread that made the solver call, right after it
    // returned; must not end the run.
    virtual void returned() noexcept = 0;

protected:
    ~solver_observer() = default;
};

// Defined by the program that runs the library, nowhere else.
extern solver_observer *solver_call_observer __attribute__((weak, visibility("default")));

// Tells the program's observer, if it set one, that a solver call returned.
inline void solver_call_returned() noexcept {
    if (&solver_call_observer != nullptr && solver_call_observer != nullptr) solver_call_observer->returned();
}

}  // namespace vdx
