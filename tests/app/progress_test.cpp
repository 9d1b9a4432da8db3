// Progress told from the run log: the solver times and their estimates, the
// tracker's reading of the log's lines, and how the lines are printed on a
// terminal and elsewhere.
#include "cli_process.h"
#include "run/progress.h"
#include "run/run_progress.h"
#include "run/solver_timing.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using vdx::cli::progress_event;
using vdx::cli::progress_tracker;
using vdx::cli::solver_curve;
using vdx::cli::solver_kind;
using vdx::cli::solver_timings;

// Eigenvalues: 1 s at 1000, 8 s at 2000 (cubic throughout); eigenvectors
// half as long.
solver_timings cubic_timings() {
    return solver_timings({1000, 1.0, 2000, 8.0}, {1000, 0.5, 2000, 4.0});
}

TEST(SolverCurve, QuadraticBelowPowerLawBetweenCubicAbove) {
    // 0.1 s at 500 and 1.6 s at 2000: exponent 2 between the two calls.
    const solver_curve c{500, 0.1, 2000, 1.6};
    EXPECT_DOUBLE_EQ(c.seconds(250), 0.1 / 4);
    EXPECT_DOUBLE_EQ(c.seconds(500), 0.1);
    EXPECT_NEAR(c.seconds(1000), 0.4, 1e-12);
    EXPECT_DOUBLE_EQ(c.seconds(2000), 1.6);
    EXPECT_DOUBLE_EQ(c.seconds(4000), 1.6 * 8);
    EXPECT_DOUBLE_EQ(c.seconds(20000), 1.6 * 1000);
    // A calibration disturbed by other work: the exponent stays within 1..3.
    const solver_curve flat{500, 1.0, 1000, 1.0};
    EXPECT_DOUBLE_EQ(flat.seconds(750), 1.5);
    EXPECT_EQ(solver_curve{}.seconds(1000), 0.0);
}

TEST(ReductionSteps, CostPerElementInterpolatedAndSummedOverTheOrders) {
    // 1 ns per element at 2000 (in the caches), 3 ns from 3000 on (from the
    // memory), linear between.
    const vdx::cli::reduction_steps r{{2000, 3000}, {1e-9 * 2000 * 2000, 3e-9 * 3000 * 3000}};
    EXPECT_DOUBLE_EQ(r.at(1000), 1e-9 * 1000 * 1000);
    EXPECT_DOUBLE_EQ(r.at(2500), 2e-9 * 2500 * 2500);
    EXPECT_DOUBLE_EQ(r.at(6000), 3e-9 * 6000 * 6000);
    const auto cubic = [](double c, double a, double b) { return c * (b * b * b - a * a * a) / 3; };
    // The midpoint rule on fine slices: within a millionth.
    EXPECT_NEAR(r.between(3000, 5000), cubic(3e-9, 3000, 5000), cubic(3e-9, 3000, 5000) * 1e-6);
    EXPECT_NEAR(r.between(1000, 2000), cubic(1e-9, 1000, 2000), cubic(1e-9, 1000, 2000) * 1e-6);
    // Between the orders: the integral of (1 + 2 (m - 2000) / 1000) m^2 ns.
    const double ramp = 1e-9 * (cubic(1.0, 2000, 3000) + 2.0 / 1000 * ((std::pow(3000.0, 4) - std::pow(2000.0, 4)) / 4 -
                                                                       2000 * cubic(1.0, 2000, 3000)));
    EXPECT_NEAR(r.between(2000, 3000), ramp, ramp * 1e-5);
    EXPECT_EQ(r.between(3000, 2000), 0.0);
    EXPECT_EQ(vdx::cli::reduction_steps{}.between(1000, 2000), 0.0);
}

TEST(SolverCurve, AboveTheLargerCallTheStepsOfTheLargerOrdersAreAdded) {
    // 8 s at 2000: steps of 3 ns per element while the matrix is in the
    // caches, and 9 ns from the memory from 3000 on. The time at 4000 is
    // the 8 s and the steps from 2000 to 4000, well above the cubic growth.
    solver_curve c{1000, 1.0, 2000, 8.0};
    c.steps = {{1000, 2000, 3000, 6000}, {3e-3, 12e-3, 81e-3, 324e-3}};
    EXPECT_DOUBLE_EQ(c.seconds(2000), 8.0);
    EXPECT_NEAR(c.seconds(4000), 8.0 + c.steps.between(2000, 4000), 1e-12);
    EXPECT_GT(c.seconds(4000), 2 * 8.0 * 8);
    // Where the cost per element no longer changes, the growth is cubic.
    EXPECT_NEAR(c.seconds(12000) - c.seconds(6000), 9e-9 * (12000.0 * 12000 * 12000 - 6000.0 * 6000 * 6000) / 3, 0.01);
    // Below the larger call the steps do not count.
    const solver_curve without_steps{1000, 1.0, 2000, 8.0};
    EXPECT_NEAR(c.seconds(1500), without_steps.seconds(1500), 1e-12);
    // Steps timed far too short on a disturbed machine: never below the
    // growth of the matrix.
    c.steps = {{2000, 4000}, {1e-9, 1e-9}};
    EXPECT_DOUBLE_EQ(c.seconds(4000), 8.0 * 4);
}

TEST(SolverTimings, ReductionOrdersReachThreeTimesTheLargerCallUpTo6000) {
    const struct {
        std::int64_t n_large;
        std::vector<std::int64_t> orders;
    } cases[] = {
        {2000, {1000, 2000, 3000, 4000, 6000}}, {4000, {2000, 4000, 6000}}, {8000, {4000, 8000}},
        {300, {150, 300, 450, 600, 900}},       {3, {1, 3, 4, 6, 9}},
    };
    for (const auto &c : cases) EXPECT_EQ(vdx::cli::reduction_orders(c.n_large), c.orders) << c.n_large;
}

TEST(SolverTimings, ObservedDecompositionsCorrectTheLevelOfLaterEstimates) {
    solver_timings t = cubic_timings();
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvalues, 4000), 64.0);
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvectors, 4000), 32.0);
    // The eigenvalues of 4000 took twice the curve: the eigenvectors, with
    // no observation of their own, are taken to run twice as long as well.
    t.observe(solver_kind::eigenvalues, 4000, 128.0);
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvalues, 2000), 16.0);
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvectors, 4000), 64.0);
    // An observation of the same kind wins; the nearest in size counts.
    t.observe(solver_kind::eigenvectors, 1000, 0.25);
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvectors, 1000), 0.25);
    t.observe(solver_kind::eigenvectors, 4000, 32.0);
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvectors, 3000), 13.5);
    // Too short to time well: not kept.
    solver_timings quick = cubic_timings();
    quick.observe(solver_kind::eigenvalues, 100, 0.05);
    EXPECT_TRUE(quick.observations().empty());
}

TEST(SolverTimings, FileFormRoundTripsAndBelongsToOneMachine) {
    solver_timings t = cubic_timings();
    t.observe(solver_kind::eigenvalues, 20000, 330.5);
    t.observe(solver_kind::eigenvectors, 400, 0.3);  // small: the calibration covers it
    const std::string text = t.to_text("host=a;cpu=b");
    const auto back = solver_timings::from_text(text, "host=a;cpu=b");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_text("host=a;cpu=b"), text);
    EXPECT_EQ(back->observations().size(), 1u);
    EXPECT_DOUBLE_EQ(back->estimate(solver_kind::eigenvalues, 20000), 330.5);
    EXPECT_FALSE(solver_timings::from_text(text, "host=a;cpu=c"));

    // With the steps of the reductions, whichever line comes first.
    const std::string stepped = "machine m\nsteps eigenvalues 2000 0.004 3000 0.027\n"
                                "calibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 0.5 2000 4\n"
                                "steps eigenvectors 2000 0.002\n";
    const auto with_steps = solver_timings::from_text(stepped, "m");
    ASSERT_TRUE(with_steps);
    EXPECT_EQ(with_steps->curve(solver_kind::eigenvalues).steps.orders, (std::vector<std::int64_t>{2000, 3000}));
    EXPECT_EQ(with_steps->curve(solver_kind::eigenvectors).steps.seconds, std::vector<double>{0.002});
    EXPECT_DOUBLE_EQ(with_steps->curve(solver_kind::eigenvalues).t_large, 8.0);
    const auto again = solver_timings::from_text(with_steps->to_text("m"), "m");
    ASSERT_TRUE(again);
    EXPECT_DOUBLE_EQ(again->estimate(solver_kind::eigenvalues, 5000), with_steps->estimate(solver_kind::eigenvalues, 5000));

    const struct {
        const char *text;
    } broken[] = {
        {""},
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\nsteps eigenvalues\nsteps eigenvectors\n"},  // one curve only
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 x 2000 4\n"
         "steps eigenvalues\nsteps eigenvectors\n"},
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 1 2000 4\nobserved "
         "eigenvalues 0 3\nsteps eigenvalues\nsteps eigenvectors\n"},
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 1 2000 4\nother 1\n"
         "steps eigenvalues\nsteps eigenvectors\n"},
        {"calibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 1 2000 4\nsteps eigenvalues\n"
         "steps eigenvectors\n"},  // no machine
        // Written before the steps were measured: measured again.
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 1 2000 4\n"},
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 1 2000 4\n"
         "steps eigenvalues 2000 0.004 1000 0.001\nsteps eigenvectors\n"},  // descending
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 1 2000 4\n"
         "steps eigenvalues 2000 0.004 3000\nsteps eigenvectors\n"},  // an order without its time
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 1 2000 4\n"
         "steps eigenvalues 2000 0\nsteps eigenvectors\n"},
        {"machine m\ncalibration eigenvalues 1000 1 2000 8\ncalibration eigenvectors 1000 1 2000 4\n"
         "steps eigenvalues 2000 0.004 x\nsteps eigenvectors\n"},
    };
    for (const auto &b : broken) EXPECT_FALSE(solver_timings::from_text(b.text, "m")) << b.text;
}

TEST(SolverTimings, StoredAndLoadedThroughAFile) {
    vdx::test::scratch_dir dir;
    const std::string path = dir.file("cache/vardelmotrix/times.txt");
    EXPECT_FALSE(vdx::cli::load_timings(path, "m"));
    ASSERT_TRUE(vdx::cli::store_timings(path, "m", cubic_timings()));
    const auto back = vdx::cli::load_timings(path, "m");
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->estimate(solver_kind::eigenvectors, 2000), 4.0);
    EXPECT_FALSE(vdx::cli::load_timings(path, "another machine"));
}

// VDX_SOLVER for the life of the object, as it was afterwards.
class solver_mode {
public:
    explicit solver_mode(const char *mode) {
        if (const char *v = std::getenv("VDX_SOLVER")) saved_ = v;
        if (mode != nullptr) setenv("VDX_SOLVER", mode, 1);
        else unsetenv("VDX_SOLVER");
    }
    ~solver_mode() {
        if (saved_) setenv("VDX_SOLVER", saved_->c_str(), 1);
        else unsetenv("VDX_SOLVER");
    }
    solver_mode(const solver_mode &) = delete;
    solver_mode &operator=(const solver_mode &) = delete;

private:
    std::optional<std::string> saved_;
};

TEST(SolverTimings, TheFastModeBlocksTheEigenvalueReductionToo) {
    for (const char *mode : {static_cast<const char *>(nullptr), "exact", "fast"}) {
        const solver_mode m(mode);
        const bool fast = mode != nullptr && std::string(mode) == "fast";
        EXPECT_EQ(vdx::cli::fast_mode(), fast);
        EXPECT_EQ(vdx::cli::blocked_reduction(solver_kind::eigenvalues), fast);
        EXPECT_TRUE(vdx::cli::blocked_reduction(solver_kind::eigenvectors));
        // The solvers run with the workspaces of the mode.
        const solver_timings t = vdx::cli::measure_solvers(40, 120);
        EXPECT_GT(t.curve(solver_kind::eigenvalues).t_large, 0.0);
        EXPECT_GT(t.curve(solver_kind::eigenvectors).t_large, 0.0);
    }
}

TEST(SolverTimings, MeasuresBothSolversWithTheLibrarysArguments) {
    const solver_timings t = vdx::cli::measure_solvers(60, 180);
    for (const solver_kind k : {solver_kind::eigenvalues, solver_kind::eigenvectors}) {
        const solver_curve &c = t.curve(k);
        EXPECT_EQ(c.n_small, 60);
        EXPECT_EQ(c.n_large, 180);
        EXPECT_GT(c.t_small, 0.0);
        EXPECT_GT(c.t_large, 0.0);
        EXPECT_GT(t.estimate(k, 2000), t.estimate(k, 1000));
        EXPECT_EQ(c.steps.orders, vdx::cli::reduction_orders(180));
        ASSERT_EQ(c.steps.seconds.size(), c.steps.orders.size());
        for (const double s : c.steps.seconds) EXPECT_GT(s, 0.0);
        EXPECT_GE(c.seconds(540), 9 * c.t_large * (1 - 1e-12));  // at least the growth as n^2
    }
}

TEST(SolverTimings, MachineKeyNamesTheThreadSettings) {
    const std::string key = vdx::cli::machine_key();
    for (const char *part : {"host=", ";cpu=", ";cores=", ";OPENBLAS_NUM_THREADS="})
        EXPECT_NE(key.find(part), std::string::npos) << key;
}

TEST(DurationText, ShortAndLongDurations) {
    const struct {
        double seconds;
        const char *text;
    } cases[] = {{0.0, "< 0.01 s"},   {0.004, "< 0.01 s"},    {0.005, "0.01 s"},     {0.434, "0.43 s"},
                 {0.996, "1.0 s"},      {9.9, "9.9 s"},         {12.3, "12 s"},        {59.4, "59 s"},
                 {59.6, "1 min 00 s"},  {245, "4 min 05 s"},    {3599.4, "59 min 59 s"}, {3725, "1 h 02 min"},
                 {-1.0, "< 0.01 s"}};
    for (const auto &c : cases) EXPECT_EQ(vdx::cli::duration_text(c.seconds), c.text) << c.seconds;
}

// Feeds (time, line) pairs and collects the permanent lines.
std::vector<std::string> described(progress_tracker &t, const std::vector<std::pair<double, std::string>> &log) {
    std::vector<std::string> lines;
    for (const auto &[at, line] : log)
        for (const progress_event &e : t.feed(at, line)) lines.push_back(vdx::cli::describe(e));
    return lines;
}

TEST(ProgressTracker, DecompositionsOfTheWholeAnalysisWithSizeEstimateAndTime) {
    progress_tracker t(cubic_timings());
    const auto lines = described(t, {
                                        {0.0, "DETERMINE THE DIMENSION OF THE PROBLEM"},
                                        {0.0, ""},
                                        {0.0, "DETERMINE THE EIGENVALUES"},
                                        {0.0, "number of individuals included    ::   2000"},
                                        {0.0, "list of individuals created    ::   2000"},
                                        {0.1, "determine eigenvalues of Normalized Laplacian"},
                                        {10.1, ""},
                                        {10.1, "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES"},
                                        {10.2, "DETERMINE THE SIGNIFICANT EIGENVECTORS"},
                                        {10.2, "number of individuals included     ::   2000"},
                                        {10.3, "determine the   4 significant eigenvectors of Normalized Laplacian"},
                                    });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "DETERMINE THE DIMENSION OF THE PROBLEM",
                         "DETERMINE THE EIGENVALUES",
                         "  eigenvalues, 2000 x 2000: about 8.0 s",
                         "  eigenvalues, 2000 x 2000: 10 s (estimated 8.0 s)",
                         "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES",
                         "DETERMINE THE SIGNIFICANT EIGENVECTORS",
                         // The eigenvalues took 10 s where 8 were expected.
                         "  4 significant eigenvectors, 2000 x 2000: about 5.0 s",
                     }));
    ASSERT_TRUE(t.now().solver);
    EXPECT_EQ(t.now().solver->nev, 5);
    EXPECT_EQ(t.now().step, "DETERMINE THE SIGNIFICANT EIGENVECTORS");
}

// The dimension step of 2000 individuals: its eigenvalues, then 4
// significant eigenvectors in 5 s.
const std::vector<std::pair<double, std::string>> dimension_step = {
    {0.0, "DETERMINE THE DIMENSION OF THE PROBLEM"},
    {0.0, "number of individuals included    ::   2000"},
    {0.1, "determine eigenvalues of Normalized Laplacian"},
    {8.1, "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES"},
    {8.2, "number of individuals included     ::   2000"},
    {8.2, "determine the   4 significant eigenvectors of Normalized Laplacian"},
    {13.2, ""},
};

TEST(ProgressTracker, EigenvectorsAskedForAgainAreShownAsKept) {
    const struct {
        const char *what;
        std::vector<std::pair<double, std::string>> log;  // after the dimension step
        std::vector<std::string> lines;
        double eigenvectors_later;  // the estimate at 2000 afterwards
    } cases[] = {
        {"the matching's eigenvector file",
         {{14.0, "WRITE THE FILE THAT IS USED FOR THE MATCHING STEP"},
          {14.5, "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM"},
          {15.0, "DETERMINE THE SIGNIFICANT EIGENVECTORS"},
          {15.0, "number of individuals included     ::   2000"},
          {15.1, "determine the   4 significant eigenvectors of Normalized Laplacian"},
          {15.1, ""}},
         {"WRITE THE FILE THAT IS USED FOR THE MATCHING STEP",
          "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM",
          "DETERMINE THE SIGNIFICANT EIGENVECTORS",
          "  4 significant eigenvectors, 2000 x 2000: kept from the earlier decomposition",
          "  4 significant eigenvectors, 2000 x 2000: < 0.01 s (estimated < 0.01 s)"}, 5.0},
        {"the clustering's rescaling",
         {{20.0, "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS"},
          {20.0, "number of individuals for which eigenvectors are to be rescaled ::   2000"},
          {20.0, "DETERMINE THE SIGNIFICANT EIGENVECTORS"},
          {20.0, "number of individuals included     ::   2000"},
          {20.1, "determine the   4 significant eigenvectors of Normalized Laplacian"},
          {21.0, ""}},
         // Slow for a copy (a loaded machine) but far from the 5 s.
         {"RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS", "DETERMINE THE SIGNIFICANT EIGENVECTORS",
          "  4 significant eigenvectors, 2000 x 2000: kept from the earlier decomposition",
          "  4 significant eigenvectors, 2000 x 2000: 0.90 s (estimated < 0.01 s)"}, 5.0},
        // A decomposition of another size or count was not kept.
        {"fewer individuals",
         {{20.0, "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS"},
          {20.0, "number of individuals included     ::   1000"},
          {20.1, "determine the   4 significant eigenvectors of Normalized Laplacian"},
          {20.8, ""}},
         {"RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS",
          "  4 significant eigenvectors, 1000 x 1000: about 0.62 s",
          "  4 significant eigenvectors, 1000 x 1000: 0.70 s (estimated 0.62 s)"}, 5.0},
        {"another count",
         {{20.0, "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS"},
          {20.0, "number of individuals included     ::   2000"},
          {20.1, "determine the   3 significant eigenvectors of Normalized Laplacian"},
          {25.1, ""}},
         {"RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS",
          "  3 significant eigenvectors, 2000 x 2000: about 5.0 s",
          "  3 significant eigenvectors, 2000 x 2000: 5.0 s (estimated 5.0 s)"}, 5.0},
        // The same size and count in a clustering pass: a group, computed.
        {"a clustering pass",
         {{14.0, "ASSIGN THE CLUSTERS TO THE INDIVIDUALS"},
          {14.0, "number of individuals to be clustered         ::   2000"},
          {14.0, "number of individuals included     ::   2000"},
          {14.1, "determine the   4 significant eigenvectors of Normalized Laplacian"},
          {19.1, ""}},
         {"ASSIGN THE CLUSTERS TO THE INDIVIDUALS",
          "  4 significant eigenvectors of the group, 2000 x 2000: about 5.0 s",
          "  4 significant eigenvectors of the group, 2000 x 2000: 5.0 s (estimated 5.0 s)"}, 5.0},
        // Taking as long as a decomposition, it was computed after all (the
        // library could not keep it): reported as such and kept for later
        // estimates.
        {"computed again",
         {{20.0, "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS"},
          {20.0, "number of individuals included     ::   2000"},
          {20.1, "determine the   4 significant eigenvectors of Normalized Laplacian"},
          {26.1, ""}},
         {"RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS",
          "  4 significant eigenvectors, 2000 x 2000: kept from the earlier decomposition",
          "  4 significant eigenvectors, 2000 x 2000: 6.0 s (estimated 5.0 s)"}, 6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        progress_tracker t(cubic_timings());
        described(t, dimension_step);
        EXPECT_EQ(described(t, c.log), c.lines);
        // A kept result says nothing of the solver's speed.
        EXPECT_DOUBLE_EQ(t.timings().estimate(solver_kind::eigenvectors, 2000), c.eigenvectors_later);
    }
}

TEST(ProgressTracker, InTheFastModeTheEigenpairsAfterTheEigenvaluesStartFromTheirReduction) {
    // One step of the eigenvector solver's reduction at 2000: 0.02 s.
    solver_curve values{1000, 1.0, 2000, 8.0}, vectors{1000, 0.5, 2000, 4.0};
    vectors.steps = {{2000}, {0.02}};
    const solver_timings timings(values, vectors);
    const auto dimension = [](double values_took, double vectors_took) {
        return std::vector<std::pair<double, std::string>>{
            {0.0, "number of individuals included    ::   2000"},
            {0.0, "determine eigenvalues of Normalized Laplacian"},
            {values_took, "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES"},
            {values_took, "determine the   4 significant eigenvectors of Normalized Laplacian"},
            {values_took + vectors_took, ""},
        };
    };
    const struct {
        const char *what;
        bool fast;
        double values_took, vectors_took;
        const char *started, *finished;
        double eigenvectors_later;  // the estimate at 2000 afterwards
    } cases[] = {
        {"fast", true, 8.0, 0.05, "  4 significant eigenvectors, 2000 x 2000: about 0.02 s",
         "  4 significant eigenvectors, 2000 x 2000: 0.05 s (estimated 0.02 s)", 4.0},
        {"exact", false, 8.0, 5.0, "  4 significant eigenvectors, 2000 x 2000: about 4.0 s",
         "  4 significant eigenvectors, 2000 x 2000: 5.0 s (estimated 4.0 s)", 5.0},
        // Eigenvalues that were kept results leave no reduction.
        {"fast, the eigenvalues kept", true, 0.01, 4.0, "  4 significant eigenvectors, 2000 x 2000: about 4.0 s",
         "  4 significant eigenvectors, 2000 x 2000: 4.0 s (estimated 4.0 s)", 4.0},
        // As long as a whole decomposition: it was one.
        {"fast, computed whole", true, 8.0, 6.0, "  4 significant eigenvectors, 2000 x 2000: about 0.02 s",
         "  4 significant eigenvectors, 2000 x 2000: 6.0 s (estimated 4.0 s)", 6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        progress_tracker t(timings, c.fast);
        const std::vector<std::string> lines = described(t, dimension(c.values_took, c.vectors_took));
        ASSERT_EQ(lines.size(), 5u);
        EXPECT_EQ(lines[3], c.started);
        EXPECT_EQ(lines[4], c.finished);
        EXPECT_DOUBLE_EQ(t.timings().estimate(solver_kind::eigenvectors, 2000), c.eigenvectors_later);
    }
}

// The clustering of 2000 individuals into five clusters of 400 as the log
// shows it with output level 1: only the group of each pass and its cluster.
const std::vector<std::pair<double, std::string>> passes_level_1 = {
    {1.0, "ASSIGN THE CLUSTERS TO THE INDIVIDUALS"},
    {1.0, "minimum cluster size required                 ::     20"},
    {1.0, "number of individuals to be clustered         ::   2000"},
    {1.0, "base number of significant eigenvalues        ::      4"},
    {3.0, "Homogeneous cluster ::      1 # individuals ::    400 remaining ::   1600"},
    {9.0, "Homogeneous cluster ::      2 # individuals ::    400 remaining ::   1200"},
    {12.0, "Homogeneous cluster ::      3 # individuals ::   1185 remaining ::     15"},
    {12.5, "      Small cluster ::      4 # individuals ::     15 remaining ::      0"},
    {12.5, ""},
    {12.5, "CLUSTERING COMPLETED"},
};

TEST(ProgressTracker, PassesAndClustersWithOutputLevel1) {
    progress_tracker t(cubic_timings());
    EXPECT_EQ(described(t, passes_level_1),
              (std::vector<std::string>{
                  "ASSIGN THE CLUSTERS TO THE INDIVIDUALS",
                  "  clustering pass 1: 2000 individuals not yet assigned",
                  "  cluster 1: 400 individuals, homogeneous, 1600 remaining (pass 1: 2.0 s)",
                  // 1600^3 / 1000^3 = 4.096 (x 1 s and x 0.5 s)
                  "  clustering pass 2: 1600 individuals not yet assigned; the decompositions of the group about 6.1 s",
                  "  cluster 2: 400 individuals, homogeneous, 1200 remaining (pass 2: 6.0 s)",
                  "  clustering pass 3: 1200 individuals not yet assigned; the decompositions of the group about 2.6 s",
                  "  cluster 3: 1185 individuals, homogeneous, 15 remaining (pass 3: 3.0 s)",
                  // Fewer than the minimum size remain: no pass, the last small cluster.
                  "  cluster 4: 15 individuals, small, 0 remaining",
                  "CLUSTERING COMPLETED",
              }));
    EXPECT_FALSE(t.now().pass);
}

TEST(ProgressTracker, PassesWithOutputLevel2ShowTheGroupAndEachCandidate) {
    progress_tracker t(cubic_timings());
    const auto lines = described(
        t, {
               {1.0, "ASSIGN THE CLUSTERS TO THE INDIVIDUALS"},
               {1.0, "minimum cluster size required                 ::      1"},
               {1.0, "number of individuals to be clustered         ::   1200"},
               {1.0, "base number of significant eigenvalues        ::      2"},
               {1.0, "minimum cluster size below 2, clusters formed with minimum size ::      2"},
               {1.0, "DETERMINE THE EIGENVALUES"},
               {1.0, "number of individuals included    ::    800"},
               {1.0, "determine eigenvalues of Normalized Laplacian"},
               {1.5, "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES"},
               {1.5, "Homogeneous cluster ::      1 # individuals ::    800 remaining ::    400"},
               {1.5, "number of individuals to be clustered  ::    400"},
               {1.5, "remaining number of individuals to be clustered ::    400"},
               {1.5, "DETERMINE THE EIGENVALUES"},
               {1.5, "number of individuals included    ::    400"},
               {1.5, "determine eigenvalues of Normalized Laplacian"},
               {1.7, "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES"},
               {1.7, "Homogeneous cluster ::      2 # individuals ::    400 remaining ::      0"},
               {1.7, "CLUSTERING COMPLETED"},
           });
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "ASSIGN THE CLUSTERS TO THE INDIVIDUALS",
                         "  clustering pass 1: 1200 individuals not yet assigned",
                         "DETERMINE THE EIGENVALUES",
                         // Below the smaller calibration size the curve is quadratic.
                         "  eigenvalues of a candidate cluster, 800 x 800: about 0.64 s",
                         "  eigenvalues of a candidate cluster, 800 x 800: 0.50 s (estimated 0.64 s)",
                         "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES",
                         "  cluster 1: 800 individuals, homogeneous, 400 remaining (pass 1: 0.50 s)",
                         // Each decomposition is reported itself: no estimate for the pass.
                         "  clustering pass 2: 400 individuals not yet assigned",
                         "DETERMINE THE EIGENVALUES",
                         // Scaled by the candidate's 0.5 s against its 0.64 s.
                         "  eigenvalues of the group, 400 x 400: about 0.12 s",
                         "  eigenvalues of the group, 400 x 400: 0.20 s (estimated 0.12 s)",
                         "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES",
                         "  cluster 2: 400 individuals, homogeneous, 0 remaining (pass 2: 0.20 s)",
                         "CLUSTERING COMPLETED",
                     }));
}

TEST(LiveText, TheSolverThePassOrTheStepUnderWay) {
    progress_tracker t(cubic_timings());
    EXPECT_EQ(vdx::cli::live_text(t.now(), 0.5), "starting");
    t.feed(1.0, "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION");
    EXPECT_EQ(vdx::cli::live_text(t.now(), 13.2), "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION: 12 s");
    t.feed(20.0, "number of individuals included    ::   4000");
    t.feed(20.0, "determine eigenvalues of Normalized Laplacian");
    EXPECT_EQ(vdx::cli::live_text(t.now(), 50.0), "eigenvalues, 4000 x 4000: 30 s of about 1 min 04 s");
    EXPECT_EQ(vdx::cli::live_text(t.now(), 120.0), "eigenvalues, 4000 x 4000: 1 min 40 s, estimated 1 min 04 s");

    progress_tracker c(cubic_timings());
    for (std::size_t i = 0; i < 5; ++i) c.feed(passes_level_1[i].first, passes_level_1[i].second);
    EXPECT_EQ(vdx::cli::live_text(c.now(), 4.0),
              "clustering pass 2, 1600 individuals not yet assigned: 1.0 s; the decompositions of the group about 6.1 s");
    // With output level 2 the pass's decompositions show in the log.
    c.feed(4.0, "remaining number of individuals to be clustered ::   1600");
    c.feed(4.0, "number of individuals included    ::   1600");
    c.feed(4.5, "determine eigenvalues of Normalized Laplacian");
    EXPECT_EQ(vdx::cli::live_text(c.now(), 5.0),
              "clustering pass 2, eigenvalues of the group, 1600 x 1600: 0.50 s of about 4.1 s");
}

std::string printed(vdx::cli::progress_style style, bool verbose,
                    const std::vector<std::pair<double, std::string>> &log) {
    std::FILE *f = std::tmpfile();
    {
        vdx::cli::progress_printer p(f, style, verbose, cubic_timings());
        for (const auto &[at, line] : log) {
            p.log_line(at, line);
            p.redraw(at + 0.3);
        }
        p.clear();
        p.note(20.0, "run finished");
    }
    std::rewind(f);
    std::string bytes;
    for (int ch; (ch = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(ch));
    std::fclose(f);
    return bytes;
}

TEST(ProgressPrinter, PlainLinesElsewhereAndOneRedrawnLineOnATerminal) {
    const std::string plain = printed(vdx::cli::progress_style::plain, false, passes_level_1);
    EXPECT_EQ(plain.find_first_of("\r\x1b"), std::string::npos);
    const std::vector<std::string> plain_lines = vdx::test::terminal_screen(plain);
    ASSERT_EQ(plain_lines.size(), 10u);
    EXPECT_EQ(plain_lines[0], "[    1.0 s] ASSIGN THE CLUSTERS TO THE INDIVIDUALS");
    EXPECT_EQ(plain_lines[1], "[    1.0 s]   clustering pass 1: 2000 individuals not yet assigned");
    EXPECT_EQ(plain_lines.back(), "[   20.0 s] run finished");

    // The terminal keeps the finished steps; the starts were live only.
    const std::string terminal = printed(vdx::cli::progress_style::terminal, false, passes_level_1);
    EXPECT_NE(terminal.find("\x1b[K"), std::string::npos);
    EXPECT_NE(terminal.find("clustering pass 2, 1600 individuals not yet assigned: 0.30 s"), std::string::npos);
    std::vector<std::string> kept;
    for (const std::string &l : plain_lines)
        if (l.find("clustering pass") == std::string::npos) kept.push_back(l);
    EXPECT_EQ(vdx::test::terminal_screen(terminal), kept);
}

TEST(ProgressPrinter, VerbosePrintsEveryLogLineAndTheProgressBetween) {
    const std::vector<std::string> lines =
        vdx::test::terminal_screen(printed(vdx::cli::progress_style::plain, true, passes_level_1));
    ASSERT_EQ(lines.size(), passes_level_1.size() + 7 + 1);
    EXPECT_EQ(lines[0], "[    1.0 s] ASSIGN THE CLUSTERS TO THE INDIVIDUALS");
    EXPECT_EQ(lines[1], "[    1.0 s] minimum cluster size required                 ::     20");
    EXPECT_EQ(lines[4], "[    1.0 s]   clustering pass 1: 2000 individuals not yet assigned");
    EXPECT_EQ(lines[5], "[    3.0 s] Homogeneous cluster ::      1 # individuals ::    400 remaining ::   1600");
    EXPECT_EQ(lines[6], "[    3.0 s]   cluster 1: 400 individuals, homogeneous, 1600 remaining (pass 1: 2.0 s)");
}

}  // namespace
