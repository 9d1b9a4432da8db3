// OpenBLAS's threads, as the command keeps them off the cores while its own
// work runs. OpenBLAS starts its threads when it is loaded and again with
// every call that shares its work; after each, they wait for more by
// spinning on every core for about a tenth of a second before they sleep.
// Stopped, they are started again, as many, by the next such call; the
// solvers' results do not depend on it. Nothing happens with another BLAS.
#pragma once

#include "engine/solver_observer.h"

namespace vdx::cli {

// Stops OpenBLAS's threads now. The command's own threads make no BLAS
// calls meanwhile; a host's could, which is why only the command does this.
void stop_blas_threads() noexcept;

// While it lives, the threads are stopped after every solver call of the
// library that shared its work: the run's next steps (the distances and
// their text, the next Laplacian) have every core to themselves.
class blas_threads_stopped_after_solvers final : public solver_observer {
public:
    blas_threads_stopped_after_solvers();
    ~blas_threads_stopped_after_solvers();
    blas_threads_stopped_after_solvers(const blas_threads_stopped_after_solvers &) = delete;
    blas_threads_stopped_after_solvers &operator=(const blas_threads_stopped_after_solvers &) = delete;

    void returned() noexcept override;

    // The solver calls that returned while it lived.
    int calls() const noexcept { return calls_; }

private:
    solver_observer *before_;
    int calls_ = 0;
};

}  // namespace vdx::cli
