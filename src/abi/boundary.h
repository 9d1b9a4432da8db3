// Where a failure ends the run: every exported routine runs its step inside
// at_boundary, which catches the step's run_error, flushes the open output
// files, prints the message on standard error and exits with the error's
// status (2, or 1 when memory ran out). Nothing below the exported routines
// exits.
#pragma once

#include "base/failure.h"

#include <utility>

namespace vdx {

// Flushes every registered output file and standard output, writes the
// message to standard error and exits with the error's status.
[[noreturn]] void end_run(const run_error &error) noexcept;

namespace boundary_detail {
// How many exported routines and steps the calling thread is inside.
extern thread_local int depth;
}  // namespace boundary_detail

// While it lives, the calling thread is inside a step: an exported routine
// called now (a step that calls another through its exported name, which a
// program may define anew at link time) adds no boundary of its own, and its
// failure reaches the step as run_error. A step that calls exported routines
// holds one, so that it fails by throwing also when no boundary runs it (a
// test, a fuzz target).
class inside_a_step {
public:
    inside_a_step() noexcept { ++boundary_detail::depth; }
    ~inside_a_step() { --boundary_detail::depth; }
    inside_a_step(const inside_a_step &) = delete;
    inside_a_step &operator=(const inside_a_step &) = delete;
};

// Runs body() as the exported routine's step; inside a step it only runs
// it, so that the outermost boundary ends the run, once.
template <class Body>
decltype(auto) at_boundary(Body &&body) {
    if (boundary_detail::depth > 0) return std::forward<Body>(body)();
    try {
        const inside_a_step scope;
        return std::forward<Body>(body)();
    } catch (const run_error &error) {
        end_run(error);
    }
}

}  // namespace vdx
