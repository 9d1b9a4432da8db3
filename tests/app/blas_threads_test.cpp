// OpenBLAS's threads stopped as each solver call of the library returns (the
// command's runs with worker threads): every call that shares its work is
// seen once, on the caller's thread; the threads are gone after it and back,
// as many, for the next call; and the eigenpairs are the very same bits as
// with the threads left waiting.
#include "run/blas_threads.h"
#include "engine/spectral/lapack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

extern "C" void openblas_set_num_threads(int threads) __attribute__((weak));
extern "C" int openblas_get_num_threads(void) __attribute__((weak));

namespace vdx {
namespace {

// Large enough that OpenBLAS shares the reduction's products among its threads.
constexpr int order = 400;
constexpr int pairs = 6;

std::vector<double> test_matrix() {
    std::vector<double> a(static_cast<std::size_t>(order) * order);
    for (int j = 0; j < order; ++j) {
        for (int i = 0; i < order; ++i) {
            const int lo = std::min(i, j);
            const int hi = std::max(i, j);
            a[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * order] =
                (i == j ? 2.0 + 0.01 * i : 0.0) + 0.3 * std::cos(0.37 * (lo + 1) * (hi + 2)) / (1.0 + hi - lo);
        }
    }
    return a;
}

std::size_t threads_of_this_process() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

struct spectrum {
    std::vector<double> eigenvalues;
    std::vector<double> pair_values;
    std::vector<double> vectors;
};

spectrum solve(const std::vector<double> &matrix) {
    spectrum s{std::vector<double>(order), std::vector<double>(order),
               std::vector<double>(static_cast<std::size_t>(order) * pairs)};
    std::vector<double> a = matrix;
    EXPECT_EQ(lapack::all_eigenvalues(order, a.data(), s.eigenvalues.data(), "test"), 0);
    a = matrix;
    EXPECT_EQ(lapack::smallest_eigenpairs(order, a.data(), pairs, s.pair_values.data(), s.vectors.data(), "test"), 0);
    return s;
}

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

TEST(BlasThreadsStoppedAfterSolvers, EveryCallThatSharesItsWorkIsSeenOnceAndOnlyWhileSet) {
    const std::vector<double> matrix = test_matrix();
    const std::thread::id caller = std::this_thread::get_id();
    cli::blas_threads_stopped_after_solvers outer;
    {
        cli::blas_threads_stopped_after_solvers stopper;
        ASSERT_EQ(solver_call_observer, &stopper);
        static_cast<void>(solve(matrix));  // DSYEV, DSYEVR
        EXPECT_EQ(stopper.calls(), 2);
        work_array<double> a(order, order, "test", "A");
        std::copy(matrix.begin(), matrix.end(), a.begin());
        const lapack::tridiagonal_reduction t = lapack::reduce_to_tridiagonal(order, std::move(a), "test");
        EXPECT_EQ(stopper.calls(), 3);
        std::vector<double> w(order);
        ASSERT_EQ(lapack::all_eigenvalues(t, w.data(), "test"), 0);  // DSTERF alone runs on this thread
        EXPECT_EQ(stopper.calls(), 3);
        std::vector<double> z(static_cast<std::size_t>(order) * pairs);
        ASSERT_EQ(lapack::smallest_eigenpairs(t, pairs, w.data(), z.data(), "test"), 0);
        EXPECT_EQ(stopper.calls(), 4);
        EXPECT_EQ(std::this_thread::get_id(), caller);
    }
    // The inner one gone, the outer one is set again and sees the next call.
    EXPECT_EQ(solver_call_observer, &outer);
    EXPECT_EQ(outer.calls(), 0);
    static_cast<void>(solve(matrix));
    EXPECT_EQ(outer.calls(), 2);
}

TEST(BlasThreadsStoppedAfterSolvers, TheThreadsAreGoneAfterEachCallAndTheResultsAreTheSameBits) {
    if (openblas_set_num_threads == nullptr || openblas_get_num_threads == nullptr)
        GTEST_SKIP() << "not OpenBLAS: there are no threads to stop";
    const int before = openblas_get_num_threads();
    openblas_set_num_threads(4);
    const std::vector<double> matrix = test_matrix();

    // Left waiting, as a host has them: the threads outlive the calls.
    cli::stop_blas_threads();
    const std::size_t alone = threads_of_this_process();
    const spectrum waiting = solve(matrix);
    EXPECT_GT(threads_of_this_process(), alone);

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        cli::blas_threads_stopped_after_solvers stopper;
        const spectrum stopped = solve(matrix);
        EXPECT_EQ(stopper.calls(), 2);
        EXPECT_EQ(threads_of_this_process(), alone);
        EXPECT_EQ(openblas_get_num_threads(), 4);
        EXPECT_TRUE(same_bits(stopped.eigenvalues, waiting.eigenvalues));
        EXPECT_TRUE(same_bits(stopped.pair_values, waiting.pair_values));
        EXPECT_TRUE(same_bits(stopped.vectors, waiting.vectors));
    }
    openblas_set_num_threads(before);
}

}  // namespace
}  // namespace vdx
