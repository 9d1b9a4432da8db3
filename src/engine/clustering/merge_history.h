// The merge history of hc_ on the caller's thread or on worker threads.
//
// hc_ runs on as many threads as merge_threads gives; every count writes the
// same history, heights, neighbour list, sizes, flags and dissimilarities,
// bit for bit, and ends a run with the same message. Internal to the
// library; the tests call it with the counts they compare.
#pragma once

#include "engine/clustering/clustering_codes.h"

#include <cstddef>
#include <cstdint>

namespace vdx {

// hc_'s arrays, named as its arguments (vardelmotrix.h), checked.
struct merge_arrays {
    std::uint32_t n;
    std::int32_t m;
    hc_method method;
    const double *data;
    std::int32_t *ia;
    std::int32_t *ib;
    double *crit;
    double *membr;
    std::int32_t *nn;
    double *disnn;
    std::int32_t *flag;
    double *diss;
};

// hc_ with its arguments as it takes them, on `threads` threads (1 or less:
// the caller's alone).
void hc_on_threads(std::int32_t threads, const std::int32_t *n_arg, const std::int32_t *m_arg,
                   const std::int32_t *len_arg, const std::int32_t *iopt_arg, const double *data, std::int32_t *ia,
                   std::int32_t *ib, double *crit, double *membr, std::int32_t *nn, double *disnn,
                   std::int32_t *flag, double *diss);

// How many threads hc_ takes for n objects: the worker threads
// (VDX_NUM_THREADS), no more than the processors this process may run on,
// and one for every `objects_per_merge_thread` objects, since each merge's
// work must outweigh its two hand-overs between the threads.
inline constexpr std::uint32_t objects_per_merge_thread = 256;
std::int32_t merge_threads(std::int32_t n);

// The processors this process may run on.
std::int32_t usable_processors();

// Steps 1-4 of the history (the arrays checked) on `threads` >= 2 threads.
void merge_on_threads(const merge_arrays &a, std::uint32_t threads);

// The two ways a history ends the run once its arguments are accepted.
[[noreturn]] void fail_unmergeable_pair(std::size_t i, std::size_t j);  // zero-based objects
[[noreturn]] void fail_stalled_merge(std::uint32_t step);

}  // namespace vdx
