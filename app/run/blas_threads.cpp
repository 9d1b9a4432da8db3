/*
 * Stops OpenBLAS's threads on request, or after each solver call while an observer object is
 * registered in the global pointer.
 */
#include "run/blas_threads.h"

// OpenBLAS only; absent with another BLAS.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

namespace vdx {

solver_observer *solver_call_observer = nullptr;

namespace cli {

void stop_blas_threads() noexcept {
    // An undefined weak symbol has a null address, so this tests whether OpenBLAS is linked.
    if (blas_thread_shutdown_ != nullptr) static_cast<void>(blas_thread_shutdown_());
}

blas_threads_stopped_after_solvers::blas_threads_stopped_after_solvers() : before_(solver_call_observer) {
    solver_call_observer = this;
}

blas_threads_stopped_after_solvers::~blas_threads_stopped_after_solvers() { solver_call_observer = before_; }

void blas_threads_stopped_after_solvers::returned() noexcept {
    ++calls_;
    stop_blas_threads();
}

}  // namespace cli
}  // namespace vdx
