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
// How many exported routines the calling thread is inside.
extern thread_local int depth;
}  // namespace boundary_detail

// Runs body() as the exported routine's step. An exported routine reached
// from inside another (a step that calls a step through its exported name,
// which a program may define anew at link time) adds no boundary of its own:
// the outermost one ends the run, once.
template <class Body>
decltype(auto) at_boundary(Body &&body) {
    if (boundary_detail::depth > 0) return std::forward<Body>(body)();
    struct inside {
        inside() { ++boundary_detail::depth; }
        ~inside() { --boundary_detail::depth; }
        inside(const inside &) = delete;
        inside &operator=(const inside &) = delete;
    };
    try {
        const inside scope;
        return std::forward<Body>(body)();
    } catch (const run_error &error) {
        end_run(error);
    }
}

}  // namespace vdx
