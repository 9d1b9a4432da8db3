// Integer sort with a carried array: R. C. Singleton's quicksort (Algorithm
// 347, Communications of the ACM 12(3), 1969) in the variant with the pivot at
// a fractional position of the segment, a median-of-three exchange and the
// larger part of every split deferred on a fixed stack. It is not stable, and
// the recursive cluster determination depends on the exact order it leaves
// among equal values, so every step below is kept as the method defines it.
#include "engine/clustering/clustering_codes.h"
#include "text/text_output.h"
#include "base/exported.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <cstdint>
#include <utility>

namespace {

// The larger part of every split is deferred, so the stack holds at most
// log2(n) + 1 segments: 32 for any 4-byte count; 64 leaves room.
constexpr int stack_capacity = 64;

// Sorts positions 1..n so that no value is `after` one to its right.
// Increasing order uses a < b; decreasing order uses a > b, which is the
// method's negate-sort-negate done inside the comparisons: the same exchanges
// for every value, without the overflow of negating -2^31.
template <bool carry, typename Order>
void singleton_sort(std::int32_t *x, std::int32_t *y, std::int32_t n, Order before) {
    const auto exchange = [&](std::int32_t p, std::int32_t q) {
        std::swap(x[p - 1], x[q - 1]);
        if constexpr (carry) std::swap(y[p - 1], y[q - 1]);
    };
    const auto at = [&](std::int32_t p) { return x[p - 1]; };

    std::int32_t i = 1;
    std::int32_t j = n;
    if (n == 1) return;
    // The method adjusts r once before the first split; in single precision,
    // as it is defined, 0.375 becomes 0.4140625 and stays so for the sort.
    float r = 0.375f;
    if (r <= 0.5898437f) r += 0.0390625f;
    else r -= 0.21875f;

    std::int32_t first[stack_capacity];
    std::int32_t last[stack_capacity];
    int depth = 0;

    for (;;) {
        // Pivot at i + trunc((j - i) r), the product in single precision, and
        // the median of positions i, ij and j moved to ij.
        const std::int32_t ij = i + static_cast<std::int32_t>(static_cast<float>(j - i) * r);
        std::int32_t t = at(ij);
        if (before(t, at(i))) {
            exchange(i, ij);
            t = at(ij);
        }
        if (before(at(j), t)) {
            exchange(j, ij);
            t = at(ij);
            if (before(t, at(i))) {
                exchange(i, ij);
                t = at(ij);
            }
        }

        // Split. Invariant: positions i..kk-1 hold no value after t and
        // positions l+1..j none before it; the median of three puts a stop
        // for each scan at both ends. Tie rule: both scans stop on values
        // equal to t, so equal values are exchanged across the pivot and
        // leave in the order these exchanges give, not their input order.
        std::int32_t l = j;
        std::int32_t kk = i;
        for (;;) {
            do --l;
            while (before(t, at(l)));
            do ++kk;
            while (before(at(kk), t));
            if (kk > l) break;
            exchange(kk, l);
        }

        // Defer the larger part, go on with the smaller.
        if (l - i > j - kk) {
            first[depth] = i;
            last[depth] = l;
            i = kk;
        } else {
            first[depth] = kk;
            last[depth] = j;
            j = l;
        }
        ++depth;

        // A segment of one position needs no work: take deferred ones until
        // one has two or more, or none is left.
        while (j - i < 1) {
            if (depth == 0) return;
            --depth;
            i = first[depth];
            j = last[depth];
        }
    }
}

}  // namespace

// isort_: sorts ix(1..n) in place, k = 2 or 1 increasing, -1 or -2
// decreasing; for |k| = 2 iy receives the same exchanges, otherwise iy is
// neither read nor written. A count below 1 or another k writes one message
// to standard output (a blank, the text, CR LF) and returns with both arrays
// untouched: the run goes on. Allocation-free; stateless.
//
// Source: Singleton's Algorithm 347 as described at the top of this file.
// Invariant: every segment on the stack lies wholly before or after the
// segment being split in the final order, and is never longer than the part
// that was kept, so the stack stays within log2(n) + 1 entries.
// Tie rule: none that preserves input order; equal values end where the
// pivot exchanges and the two stopping scans put them, which is what the
// cluster determination relies on to examine equally large clusters.
void vdx::steps::isort(int32_t *ix, int32_t *iy, const int32_t *n_arg, const int32_t *k_arg) {
    const std::int32_t n = *n_arg;
    const std::int32_t k = *k_arg;
    if (n < 1) {
        vdx::write_stdout_text("The number of values to be sorted is not positive.");
        return;
    }
    const auto increasing = [](std::int32_t a, std::int32_t b) { return a < b; };
    const auto decreasing = [](std::int32_t a, std::int32_t b) { return a > b; };
    switch (static_cast<vdx::sort_mode>(k)) {
    case vdx::sort_mode::increasing_carried: singleton_sort<true>(ix, iy, n, increasing); break;
    case vdx::sort_mode::increasing: singleton_sort<false>(ix, iy, n, increasing); break;
    case vdx::sort_mode::decreasing: singleton_sort<false>(ix, iy, n, decreasing); break;
    case vdx::sort_mode::decreasing_carried: singleton_sort<true>(ix, iy, n, decreasing); break;
    default: vdx::write_stdout_text("The sort control parameter, K, is not 2, 1, -1, or -2."); break;
    }
}

extern "C" void isort_(int32_t *ix, int32_t *iy, const int32_t *n_arg, const int32_t *k_arg) {
    vdx::at_boundary([&] { vdx::steps::isort(ix, iy, n_arg, k_arg); });
}
