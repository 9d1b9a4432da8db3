// OpenBLAS's threads stopped as each solver call of the library returns (the
// command's runs with worker threads): every call that shares its work is
// seen once, on the caller's thread; the threads are gone after it and back,
// as many, for the next call; and the eigenpairs are the very same bits as
// with the threads left waiting.
#include "run/blas_threads.h"
#include "cli_process.h"
#include "run/run_speed.h"
#include "test_support.h"
#include "engine/spectral/lapack.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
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

// Setting the count stops the threads OpenBLAS started for every core when
// it was loaded: none is left to spin, one thread starts none, and the
// results are the bits of the threads left waiting.
TEST(BlasThreadCount, SettingItStopsTheThreadsOfTheLoad) {
    if (openblas_set_num_threads == nullptr || openblas_get_num_threads == nullptr)
        GTEST_SKIP() << "not OpenBLAS: there are no threads to stop";
    const char *preset = std::getenv("OPENBLAS_NUM_THREADS");
    const std::optional<std::string> kept = preset ? std::optional<std::string>(preset) : std::nullopt;
    unsetenv("OPENBLAS_NUM_THREADS");
    const int before = openblas_get_num_threads();
    const std::vector<double> matrix = test_matrix();
    openblas_set_num_threads(4);
    const spectrum waiting = solve(matrix);
    const std::size_t with_threads = threads_of_this_process();

    ASSERT_TRUE(cli::set_blas_thread_count(1));
    EXPECT_EQ(openblas_get_num_threads(), 1);
    EXPECT_LT(threads_of_this_process(), with_threads);
    const std::size_t alone = threads_of_this_process();
    const spectrum one = solve(matrix);
    EXPECT_EQ(threads_of_this_process(), alone);
    EXPECT_EQ(one.eigenvalues.size(), waiting.eigenvalues.size());
    for (std::size_t i = 0; i < one.eigenvalues.size(); ++i)
        EXPECT_NEAR(one.eigenvalues[i], waiting.eigenvalues[i], 1e-12) << i;

    // OPENBLAS_NUM_THREADS is the user's: the count is left as it is.
    setenv("OPENBLAS_NUM_THREADS", "3", 1);
    EXPECT_FALSE(cli::set_blas_thread_count(2));
    EXPECT_EQ(openblas_get_num_threads(), 1);
    if (kept) setenv("OPENBLAS_NUM_THREADS", kept->c_str(), 1);
    else unsetenv("OPENBLAS_NUM_THREADS");
    openblas_set_num_threads(before);
}

TEST(ThreadsBySize, OneForSmallRunsMoreForLargeOnesNeverPastTheCores) {
    const struct {
        std::int64_t n_ind;
        unsigned cores;
        double load;
        unsigned workers, blas;
    } cases[] = {
        {0, 15, 0.0, 1, 1},       {500, 15, 0.0, 1, 1},     {1500, 15, 0.0, 1, 1},   {1999, 15, 40.0, 1, 1},
        {2000, 15, 0.0, 4, 4},    {5000, 15, 0.0, 10, 10},  {5000, 15, 9.6, 10, 10}, {5000, 15, 14.4, 8, 10},
        // A machine loaded to twice its cores gets one worker; OpenBLAS's
        // count, which the files depend on, never follows the load.
        {5000, 15, 29.0, 1, 10},  {5000, 15, 40.0, 1, 10},  {5000, 4, 0.0, 4, 4},    {100000, 15, 0.0, 15, 15},
        {100000, 15, 13.6, 8, 15}, {100000, 15, 12.6, 9, 15}, {100000, 15, 26.9, 2, 15}, {5000, 1, 0.0, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.n_ind) + " individuals, " + std::to_string(c.cores) + " cores, load " +
                     std::to_string(c.load));
        const cli::run_threads t = cli::threads_for_run(c.n_ind, {c.cores, c.load});
        EXPECT_EQ(t.workers, c.workers);
        EXPECT_EQ(t.blas, c.blas);
    }
    // The genotype product: the pairs times the SNPs, about 10^9 of them a
    // thread; writing rows alone is little work.
    const struct {
        std::size_t n_ind, n_snp;
        unsigned cores;
        double load;
        unsigned threads;
    } products[] = {
        {300, 400, 15, 0.0, 1},   {500, 10000, 15, 0.0, 1},  {1500, 10000, 15, 0.0, 11},
        {1500, 10000, 15, 9.0, 10}, {5000, 100000, 15, 0.0, 15}, {5000, 100000, 2, 0.0, 2},
        {5000, 100000, 15, 30.0, 1},
        {700, 0, 15, 0.0, 1},     {20000, 0, 15, 0.0, 15},
    };
    for (const auto &c : products) {
        SCOPED_TRACE(std::to_string(c.n_ind) + " x " + std::to_string(c.n_snp));
        EXPECT_EQ(cli::threads_for_genotype_product(c.n_ind, c.n_snp, {c.cores, c.load}), c.threads);
    }
}

// The run's default by its MMp file's header; --threads and a
// VDX_NUM_THREADS already set win for the workers, and leave OpenBLAS's
// count to the rule (one for a small run).
TEST(ThreadsBySize, TheRunsDefaultFollowsItsMmpFile) {
    test::scratch_dir dir;
    const auto r = test::run_cli({"simulate", "-n", "90", "-s", "500", "--name", "small"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the header is read for the choice: 3000 individuals announced.
    test::write_file(dir.file("large.mmp"), "3000\r\n500\r\n");
    std::string params = test::read_file(dir.file("small_params.txt"));
    params.replace(params.find("small.mmp"), 9, "large.mmp");
    test::write_file(dir.file("large_params.txt"), params);

    const char *preset = std::getenv("VDX_NUM_THREADS");
    const std::optional<std::string> kept = preset ? std::optional<std::string>(preset) : std::nullopt;
    const auto chosen = [&](const std::string &file, std::int32_t threads) {
        unsetenv("VDX_NUM_THREADS");
        cli::speed_options o;
        o.params = file;
        o.threads = threads;
        cli::apply_speed_options(o);
        const char *v = std::getenv("VDX_NUM_THREADS");
        return std::string(v ? v : "(unset)");
    };
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());  // the parameter file's paths are relative to the run's directory
    EXPECT_EQ(chosen("small_params.txt", 0), "1");
    EXPECT_EQ(chosen("small_params.txt", 3), "3");
    if (openblas_get_num_threads != nullptr && std::getenv("OPENBLAS_NUM_THREADS") == nullptr) {
        EXPECT_EQ(openblas_get_num_threads(), 1);
    }
    // Six for 3000 individuals, fewer on a loaded machine.
    const int large = std::stoi(chosen("large_params.txt", 0));
    EXPECT_GE(large, 1);
    EXPECT_LE(large, 6);
    const cli::machine_cores idle{cli::current_machine().cores, 0.0};
    EXPECT_EQ(cli::threads_for_run(3000, idle).workers, std::min(6u, idle.cores));
    EXPECT_EQ(chosen("no_such_params.txt", 0), "1");
    setenv("VDX_NUM_THREADS", "5", 1);
    cli::apply_speed_options(cli::speed_options{0, false, "small_params.txt"});
    EXPECT_STREQ(std::getenv("VDX_NUM_THREADS"), "5");
    std::filesystem::current_path(here);
    if (kept) setenv("VDX_NUM_THREADS", kept->c_str(), 1);
    else unsetenv("VDX_NUM_THREADS");
}

}  // namespace
}  // namespace vdx
