// Ownership of the arrays of the shared state.
#include "base/analysis_state.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vdx {
namespace {

// Used to check that deallocation clears each descriptor; an array that is missing here goes
// unchecked.
vdx_array *all_arrays[] = {&state::ind, &state::mmp, &state::list, &state::id_list, &state::eval,
                           &state::evec, &state::dist, &state::min_distance, &state::sd_ev};

// Covers three situations in turn: no array allocated, two of the nine allocated, and all of them
// already released.
TEST(SharedState, DeallocateArraysToleratesAnyMixAndRepeats) {
    test::reset_state();
    deallocate_arrays_();  // before anything was allocated
    allocate_array(state::mmp, 3, 3, sizeof(double), "test", "mmp");
    allocate_array(state::eval, 3, 1, sizeof(double), "test", "eval");
    state::n_ind = 3;
    state::master_ev = 2;
    deallocate_arrays_();
    deallocate_arrays_();
    for (const vdx_array *a : all_arrays) {
        EXPECT_EQ(a->base, nullptr);
        EXPECT_EQ(a->extent[0], 0);
        EXPECT_EQ(a->extent[1], 0);
    }
    // Scalars keep their values.
    EXPECT_EQ(state::n_ind, 3);
    EXPECT_EQ(state::master_ev, 2);
}

TEST(SharedState, ReallocateReplacesExtentAndContents) {
    test::reset_state();
    allocate_array(state::evec, 4, 2, sizeof(double), "test", "evec");
    // Index 7 is the last element of the 4 by 2 array and also lies inside the new 3 by 3 one, so
    // a value carried over would be found by the loop below.
    evec_data()[7] = 5.0;
    reallocate_array(state::evec, 3, 3, sizeof(double), "test", "evec");
    EXPECT_EQ(state::evec.extent[0], 3);
    EXPECT_EQ(state::evec.extent[1], 3);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(evec_data()[k], 0.0);
    deallocate_arrays_();
}

TEST(SharedState, EmptyExtentsGiveAnAllocatedEmptyArray) {
    test::reset_state();
    allocate_array(state::list, 0, 1, sizeof(std::int32_t), "test", "list");
    // Allocated and empty is a different state from not allocated, even though both have a first
    // extent of 0.
    EXPECT_TRUE(is_allocated(state::list));
    EXPECT_EQ(state::list.extent[0], 0);
    allocate_array(state::eval, -5, 1, sizeof(double), "test", "eval");  // negative counts as 0
    EXPECT_EQ(state::eval.extent[0], 0);
    deallocate_arrays_();
}

// Allocating over a live array would lose its first block, so it is an error; reallocate_array is
// the call that replaces one.
TEST(SharedStateFailure, AllocatingAnArrayThatIsStillAllocatedEndsTheRun) {
    test::reset_state();
    EXPECT_RUN_ERROR(
        {
            allocate_array(state::ind, 2, 1, sizeof(individual), "read_mmp_matrix", "ind");
            allocate_array(state::ind, 2, 1, sizeof(individual), "read_mmp_matrix", "ind");
        },
        2, "read_mmp_matrix.*ind is already allocated");
}

TEST(SharedStateFailure, AnImpossibleSizeEndsTheRunWithStatusOne) {
    test::reset_state();
    // The element count, just under 2^62, still fits 64 bits, but at 8 bytes each the size does
    // not.
    const std::int64_t n = std::numeric_limits<std::int32_t>::max();
    EXPECT_RUN_ERROR(allocate_array(state::mmp, n, n, sizeof(double), "read_mmp_matrix", "mmp"),
                     1, "out of memory.*mmp");
    // Here the element count itself, 2^80, overflows. Unchecked 64-bit arithmetic would wrap it to
    // 0 and the request would look like an empty array.
    EXPECT_RUN_ERROR(allocate_array(state::mmp, std::int64_t{1} << 40, std::int64_t{1} << 40, sizeof(double),
                               "read_mmp_matrix", "mmp"),
                     1, "out of memory");
}

}  // namespace
}  // namespace vdx
