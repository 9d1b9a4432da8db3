// Progress told from the library's events: the solver times and their
// estimates, the tracker's reading of the events, how the lines are printed
// on a terminal and elsewhere, and a run whose log is gone still shows its
// progress.
#include "cli_process.h"
#include "commands/run_command.h"
#include "run/progress.h"
#include "run/run_progress.h"
#include "run/solver_timing.h"
#include "test_support.h"

#include "vardelmotrix.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <sstream>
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
    // Each curve is the smaller size with its time, then the larger size with its time. The
    // figures allow estimates by hand: at 4000, twice the larger size, the eigenvalues take 8 x 8
    // = 64 s and the eigenvectors 32 s.
    return solver_timings({1000, 1.0, 2000, 8.0}, {1000, 0.5, 2000, 4.0});
}

TEST(SolverCurve, QuadraticBelowPowerLawBetweenCubicAbove) {
    // 0.1 s at 500 and 1.6 s at 2000: exponent 2 between the two calls.
    const solver_curve c{500, 0.1, 2000, 1.6};
    // Below the smaller call the time falls with the square of the size: half of 500 takes a
    // quarter of 0.1 s.
    EXPECT_DOUBLE_EQ(c.seconds(250), 0.1 / 4);
    EXPECT_DOUBLE_EQ(c.seconds(500), 0.1);
    // The exponent is log(1.6 / 0.1) / log(2000 / 500) = 2, so twice the smaller size takes 0.1 x
    // 4 s.
    EXPECT_NEAR(c.seconds(1000), 0.4, 1e-12);
    EXPECT_DOUBLE_EQ(c.seconds(2000), 1.6);
    // Above the larger call, without measured steps, the growth is cubic whatever the exponent
    // between the calls: twice 2000 takes 8 times as long, ten times 2000 takes 1000 times.
    EXPECT_DOUBLE_EQ(c.seconds(4000), 1.6 * 8);
    EXPECT_DOUBLE_EQ(c.seconds(20000), 1.6 * 1000);
    // A calibration disturbed by other work: the exponent stays within 1..3.
    const solver_curve flat{500, 1.0, 1000, 1.0};
    // Equal times would give the exponent 0, which is raised to 1: 750 / 500 = 1.5 times the 1 s.
    EXPECT_DOUBLE_EQ(flat.seconds(750), 1.5);
    // A curve that was never calibrated estimates 0 rather than dividing by its zero size.
    EXPECT_EQ(solver_curve{}.seconds(1000), 0.0);
}

TEST(ReductionSteps, CostPerElementInterpolatedAndSummedOverTheOrders) {
    // 1 ns per element at 2000 (in the caches), 3 ns from 3000 on (from the
    // memory), linear between.
    const vdx::cli::reduction_steps r{{2000, 3000}, {1e-9 * 2000 * 2000, 3e-9 * 3000 * 3000}};
    // Outside the measured orders the cost per element of the nearest one holds: 1 ns below 2000,
    // and 3 ns at 6000 further down.
    EXPECT_DOUBLE_EQ(r.at(1000), 1e-9 * 1000 * 1000);
    // 2500 is halfway between the orders, so the cost is halfway between 1 and 3 ns.
    EXPECT_DOUBLE_EQ(r.at(2500), 2e-9 * 2500 * 2500);
    EXPECT_DOUBLE_EQ(r.at(6000), 3e-9 * 6000 * 6000);
    // The integral of c m^2 from a to b, which the sum over the steps approaches when the cost per
    // element is constant.
    const auto cubic = [](double c, double a, double b) { return c * (b * b * b - a * a * a) / 3; };
    // The midpoint rule on fine slices: within a millionth.
    EXPECT_NEAR(r.between(3000, 5000), cubic(3e-9, 3000, 5000), cubic(3e-9, 3000, 5000) * 1e-6);
    EXPECT_NEAR(r.between(1000, 2000), cubic(1e-9, 1000, 2000), cubic(1e-9, 1000, 2000) * 1e-6);
    // Between the orders: the integral of (1 + 2 (m - 2000) / 1000) m^2 ns.
    const double ramp = 1e-9 * (cubic(1.0, 2000, 3000) + 2.0 / 1000 * ((std::pow(3000.0, 4) - std::pow(2000.0, 4)) / 4 -
                                                                       2000 * cubic(1.0, 2000, 3000)));
    EXPECT_NEAR(r.between(2000, 3000), ramp, ramp * 1e-5);
    // A range that runs backwards, and steps that were never measured, add nothing.
    EXPECT_EQ(r.between(3000, 2000), 0.0);
    EXPECT_EQ(vdx::cli::reduction_steps{}.between(1000, 2000), 0.0);
}

TEST(SolverCurve, AboveTheLargerCallTheStepsOfTheLargerOrdersAreAdded) {
    // 8 s at 2000: steps of 3 ns per element while the matrix is in the
    // caches, and 9 ns from the memory from 3000 on. The time at 4000 is
    // the 8 s and the steps from 2000 to 4000, well above the cubic growth.
    solver_curve c{1000, 1.0, 2000, 8.0};
    // Divided by the squares of the orders these are 3, 3, 9 and 9 ns: 12e-3 s over 4e6 elements
    // is 3 ns, and 81e-3 s over 9e6 is 9 ns.
    c.steps = {{1000, 2000, 3000, 6000}, {3e-3, 12e-3, 81e-3, 324e-3}};
    EXPECT_DOUBLE_EQ(c.seconds(2000), 8.0);
    EXPECT_NEAR(c.seconds(4000), 8.0 + c.steps.between(2000, 4000), 1e-12);
    // Cubic growth alone would give 8 x 8 = 64 s at 4000; the dearer steps take it past twice
    // that.
    EXPECT_GT(c.seconds(4000), 2 * 8.0 * 8);
    // Where the cost per element no longer changes, the growth is cubic.
    EXPECT_NEAR(c.seconds(12000) - c.seconds(6000), 9e-9 * (12000.0 * 12000 * 12000 - 6000.0 * 6000 * 6000) / 3, 0.01);
    // Below the larger call the steps do not count.
    const solver_curve without_steps{1000, 1.0, 2000, 8.0};
    EXPECT_NEAR(c.seconds(1500), without_steps.seconds(1500), 1e-12);
    // Steps timed far too short on a disturbed machine: never below the
    // growth of the matrix.
    c.steps = {{2000, 4000}, {1e-9, 1e-9}};
    // The floor is growth with the square of the size: 8 s x (4000 / 2000)^2 = 32 s, although the
    // steps given would add next to nothing.
    EXPECT_DOUBLE_EQ(c.seconds(4000), 8.0 * 4);
}

// The orders are half, one, one and a half, two and three times the larger call, in whole numbers,
// so 3 gives 1, 3, 4, 6 and 9. Those past 6000 are dropped, but never the larger call itself: 8000
// keeps 4000 and 8000.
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
    // The correction is the ratio of the observed time to the curve, 128 / 64 = 2, and it applies
    // at other sizes too: 8 s becomes 16 s.
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvalues, 2000), 16.0);
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvectors, 4000), 64.0);
    // An observation of the same kind wins; the nearest in size counts.
    t.observe(solver_kind::eigenvectors, 1000, 0.25);
    EXPECT_DOUBLE_EQ(t.estimate(solver_kind::eigenvectors, 1000), 0.25);
    t.observe(solver_kind::eigenvectors, 4000, 32.0);
    // The observation at 4000 is nearer than the one at 1000 and matches the curve, so the plain
    // curve holds: 4 s x 1.5^3 = 13.5 s. The one at 1000 would have halved it.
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
    // Writing out what was read gives the same text again, so nothing is lost or reordered between
    // two runs.
    EXPECT_EQ(back->to_text("host=a;cpu=b"), text);
    // Of the two observations only the one at 20000 is in the text.
    EXPECT_EQ(back->observations().size(), 1u);
    EXPECT_DOUBLE_EQ(back->estimate(solver_kind::eigenvalues, 20000), 330.5);
    // Times measured under another machine key are refused as a whole.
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
    // 5000 lies above the larger call, where the steps enter the estimate, so steps lost in
    // writing would show here.
    EXPECT_DOUBLE_EQ(again->estimate(solver_kind::eigenvalues, 5000), with_steps->estimate(solver_kind::eigenvalues, 5000));

    // Each text but the one that tests their absence and the empty one carries steps lines, since
    // without them it would be refused for that reason instead of the fault it is meant to show.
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
    // Read with the key the texts name, so the refusal is not owed to another machine.
    for (const auto &b : broken) EXPECT_FALSE(solver_timings::from_text(b.text, "m")) << b.text;
}

TEST(SolverTimings, StoredAndLoadedThroughAFile) {
    vdx::test::scratch_dir dir;
    const std::string path = dir.file("cache/vardelmotrix/times.txt");
    // A file that does not exist yet is no error; it gives no timings, as a damaged one does.
    EXPECT_FALSE(vdx::cli::load_timings(path, "m"));
    // Neither directory of the path is there yet, so storing has to create them.
    ASSERT_TRUE(vdx::cli::store_timings(path, "m", cubic_timings()));
    const auto back = vdx::cli::load_timings(path, "m");
    ASSERT_TRUE(back);
    EXPECT_DOUBLE_EQ(back->estimate(solver_kind::eigenvectors, 2000), 4.0);
    EXPECT_FALSE(vdx::cli::load_timings(path, "another machine"));
}

// VDX_SOLVER for the life of the object, as it was afterwards.
class solver_mode {
public:
    // The old value is saved before anything is changed. A null mode removes the variable, which
    // is a case of its own beside the named modes.
    explicit solver_mode(const char *mode) {
        // Copied into a string at once, because the text getenv points to may not outlive the
        // setenv below.
        if (const char *v = std::getenv("VDX_SOLVER")) saved_ = v;
        if (mode != nullptr) setenv("VDX_SOLVER", mode, 1);
        else unsetenv("VDX_SOLVER");
    }
    ~solver_mode() {
        if (saved_) setenv("VDX_SOLVER", saved_->c_str(), 1);
        else unsetenv("VDX_SOLVER");
    }
    // A copy would put the old value back a second time, perhaps in the middle of another object's
    // life.
    solver_mode(const solver_mode &) = delete;
    solver_mode &operator=(const solver_mode &) = delete;

private:
    // Empty when the variable was not set, which is told apart from a variable set to an empty
    // text.
    std::optional<std::string> saved_;
};

TEST(SolverTimings, TheFastModeBlocksTheEigenvalueReductionToo) {
    // The cast gives the braced list one element type; a bare nullptr beside the literals would
    // not let it be deduced.
    for (const char *mode : {static_cast<const char *>(nullptr), "exact", "fast"}) {
        const solver_mode m(mode);
        // The null test comes first, since a string must not be built from a null pointer.
        const bool fast = mode != nullptr && std::string(mode) == "fast";
        EXPECT_EQ(vdx::cli::fast_mode(), fast);
        // Only the eigenvalue reduction depends on the mode; the one for the eigenvectors is
        // blocked in all three.
        EXPECT_EQ(vdx::cli::blocked_reduction(solver_kind::eigenvalues), fast);
        EXPECT_TRUE(vdx::cli::blocked_reduction(solver_kind::eigenvectors));
        // The solvers run with the workspaces of the mode.
        const solver_timings t = vdx::cli::measure_solvers(40, 120);
        EXPECT_GT(t.curve(solver_kind::eigenvalues).t_large, 0.0);
        EXPECT_GT(t.curve(solver_kind::eigenvectors).t_large, 0.0);
    }
}

TEST(SolverTimings, MeasuresBothSolversWithTheLibrarysArguments) {
    // Small sizes keep the measurement short. The test looks at how the times relate to each
    // other, not at their values, which differ by machine.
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
        // 540 is three times the larger call, so growth with the square makes the factor 9; the
        // small allowance is for rounding.
        EXPECT_GE(c.seconds(540), 9 * c.t_large * (1 - 1e-12));  // at least the growth as n^2
    }
}

// The timings file is refused when this key differs, so a changed thread setting leads to new
// measurements instead of estimates from the old ones.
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

// One event of the library as the progress takes it, at a time.
struct told {
    // Tells which of the members below counts; the others keep their defaults and are not read.
    enum class kind { heading, began, ended, pass, cluster } what;
    double at = 0.0;
    vdx::heading_event heading{};
    vdx::decomposition_event decomposition{};
    vdx::clustering_pass_event pass{};
    vdx::cluster_event cluster{};
};

using vdx::run_heading;

told heading(double at, run_heading h, std::int32_t count = 0) {
    told t{told::kind::heading, at};
    t.heading = {h, count};
    return t;
}

// A decomposition as the library tells it: eigenvalues (nev 0: all n) or
// nev eigenpairs, the trivial one included.
vdx::decomposition_event decomposition(std::int32_t n, std::int32_t nev = 0, bool kept = false, bool fast = false,
                                       bool logged = true) {
    using call = vdx::decomposition_event::call;
    // A count of zero is turned into all n eigenvalues. For eigenpairs the count includes the
    // trivial one, so 5 here is shown as 4 significant eigenvectors.
    return {nev == 0 ? call::all_eigenvalues : call::smallest_eigenpairs, n, nev == 0 ? n : nev, kept, fast, logged};
}

told began(double at, const vdx::decomposition_event &d) {
    told t{told::kind::began, at};
    t.decomposition = d;
    return t;
}

told ended(double at, const vdx::decomposition_event &d) {
    told t{told::kind::ended, at};
    t.decomposition = d;
    return t;
}

told pass(double at, std::int32_t number, std::int32_t individuals) {
    told t{told::kind::pass, at};
    t.pass = {number, individuals};
    return t;
}

told cluster(double at, std::int32_t number, std::int32_t size, bool small, std::int32_t remaining) {
    told t{told::kind::cluster, at};
    // The two flags are opposites here: a cluster is told either as small or as homogeneous.
    t.cluster = {number, size, small, !small, remaining};
    return t;
}

std::vector<progress_event> feed(progress_tracker &t, const told &e) {
    switch (e.what) {
    case told::kind::heading: return t.heading(e.at, e.heading);
    case told::kind::began: return t.decomposition_began(e.at, e.decomposition);
    case told::kind::ended: return t.decomposition_ended(e.at, e.decomposition);
    case told::kind::pass: return t.pass_began(e.at, e.pass);
    case told::kind::cluster: return t.cluster_assigned(e.at, e.cluster);
    }
    // Reached only by a value outside the enumeration; each kind returns in the switch.
    return {};
}

// Feeds the events and collects the permanent lines.
std::vector<std::string> described(progress_tracker &t, const std::vector<told> &events) {
    std::vector<std::string> lines;
    // The tracker is the caller's and keeps its state, so a second call goes on from where the
    // first one stopped.
    for (const told &e : events)
        for (const progress_event &p : feed(t, e)) lines.push_back(vdx::cli::describe(p));
    return lines;
}

TEST(HeadingText, TheLogsWordsWithItsCountsInSixColumns) {
    const struct {
        vdx::heading_event heading;
        const char *text;
    } cases[] = {
        {{run_heading::read_mmp_matrix, 0}, "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION"},
        {{run_heading::significant_count, 2}, "NUMBER OF SIGNIFICANT EIGENVALUES ::      2"},
        {{run_heading::significant_count, 0}, "NUMBER OF SIGNIFICANT EIGENVALUES ::      0"},
        {{run_heading::used_count, 12345}, "NUMBER OF EIGENVALUES USED FOR CALCULATIONS ::  12345"},
        {{run_heading::continuing_with_clusters, 0}, "CONTINUING WITH DETERMINING CLUSTERS and outliers"},
        {{run_heading::minimum_distances_stored, 0}, "MINIMUM DISTANCES ARE STORED IN ::"},
    };
    for (const auto &c : cases) EXPECT_EQ(vdx::cli::heading_text(c.heading), c.text);
    // Every heading has words of its own.
    std::vector<std::string> all;
    // Goes through the headings by number, which relies on their being numbered without gaps and
    // on matching_file being the last. A heading added after it needs a new end here, or it goes
    // unchecked.
    for (std::int32_t h = 0; h <= static_cast<std::int32_t>(run_heading::matching_file); ++h) {
        const std::string text = vdx::cli::heading_text({static_cast<run_heading>(h), 0});
        EXPECT_NE(text, "?") << h;
        // Looked up before the text is added, so a count of zero means that no earlier heading has
        // the same words.
        EXPECT_EQ(std::count(all.begin(), all.end(), text), 0) << text;
        all.push_back(text);
    }
}

TEST(ProgressTracker, DecompositionsOfTheWholeAnalysisWithSizeEstimateAndTime) {
    progress_tracker t(cubic_timings());
    const auto lines = described(t, {
                                        heading(0.0, run_heading::determine_dimension),
                                        heading(0.0, run_heading::determine_eigenvalues),
                                        began(0.1, decomposition(2000)),
                                        ended(10.1, decomposition(2000)),
                                        heading(10.1, run_heading::significant_number),
                                        heading(10.2, run_heading::determine_eigenvectors),
                                        began(10.3, decomposition(2000, 5)),
                                    });
    // The eigenvalues ran from 0.1 to 10.1 s, 10 s against the 8 expected. That factor of 1.25
    // also raises the eigenvectors' 4.0 s to 5.0 s, as they have no observation of their own yet.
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
    // The eigenvectors have begun and not ended, so the solver under way is still set, and its
    // count is the library's 5, not the 4 that is shown.
    ASSERT_TRUE(t.now().solver);
    EXPECT_EQ(t.now().solver->nev, 5);
    EXPECT_EQ(t.now().step, "DETERMINE THE SIGNIFICANT EIGENVECTORS");
}

TEST(ProgressTracker, ADecompositionEndsWhenTheLibrarySaysOrByTheNextHeadingOrDecomposition) {
    const struct {
        const char *what;
        std::vector<told> events;  // after the eigenvalues of 1000 began at 1 s
        std::vector<std::string> lines;
    } cases[] = {
        {"its end", {ended(3.0, decomposition(1000))}, {"  eigenvalues, 1000 x 1000: 2.0 s (estimated 1.0 s)"}},
        // An end told again, or one of another decomposition, ends nothing.
        {"an end of another",
         {ended(2.0, decomposition(999)), ended(3.0, decomposition(1000)), ended(4.0, decomposition(1000))},
         {"  eigenvalues, 1000 x 1000: 2.0 s (estimated 1.0 s)"}},
        {"a heading",
         {heading(2.5, run_heading::significant_number), ended(4.0, decomposition(1000))},
         {"  eigenvalues, 1000 x 1000: 1.5 s (estimated 1.0 s)", "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES"}},
        {"the next decomposition",
         {began(2.0, decomposition(1000, 3)), ended(2.5, decomposition(1000))},
         {"  eigenvalues, 1000 x 1000: 1.0 s (estimated 1.0 s)",
          "  2 significant eigenvectors, 1000 x 1000: about 0.50 s"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        progress_tracker t(cubic_timings());
        // The start gives one line, checked here by number so that the cases list only what
        // follows it.
        ASSERT_EQ(described(t, {began(1.0, decomposition(1000))}).size(), 1u);
        EXPECT_EQ(described(t, c.events), c.lines);
    }
}

// The dimension step of 2000 individuals: its eigenvalues, then 4
// significant eigenvectors in 5 s.
const std::vector<told> dimension_step = {
    heading(0.0, run_heading::determine_dimension),
    began(0.1, decomposition(2000)),
    ended(8.1, decomposition(2000)),
    heading(8.1, run_heading::significant_number),
    began(8.2, decomposition(2000, 5)),
    ended(13.2, decomposition(2000, 5)),
};

TEST(ProgressTracker, WhatTheLibraryKeptIsShownAsKeptAndTimesNoSolver) {
    const struct {
        const char *what;
        std::vector<told> events;  // after the dimension step
        std::vector<std::string> lines;
        // The dimension step leaves 5 s at 2000 against the curve's 4 s. Kept results must not
        // change that, as their copying time says nothing about the solver; only the computed 6 s
        // replaces it.
        double eigenvectors_later;  // the estimate at 2000 afterwards
    } cases[] = {
        {"the matching's eigenvector file",
         {heading(14.0, run_heading::matching_file), heading(15.0, run_heading::determine_eigenvectors),
          began(15.1, decomposition(2000, 5, true)), ended(15.1, decomposition(2000, 5, true))},
         {"WRITE THE FILE THAT IS USED FOR THE MATCHING STEP", "DETERMINE THE SIGNIFICANT EIGENVECTORS",
          "  4 significant eigenvectors, 2000 x 2000: kept from the earlier decomposition",
          "  4 significant eigenvectors, 2000 x 2000: < 0.01 s (estimated < 0.01 s)"}, 5.0},
        // Slow for a copy (a loaded machine): still kept, as the library says.
        {"the clustering's rescaling",
         {heading(20.0, run_heading::rescale_eigenvectors), began(20.1, decomposition(2000, 5, true)),
          ended(21.0, decomposition(2000, 5, true))},
         {"RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS",
          "  4 significant eigenvectors, 2000 x 2000: kept from the earlier decomposition",
          "  4 significant eigenvectors, 2000 x 2000: 0.90 s (estimated < 0.01 s)"}, 5.0},
        // The eigenvalues of a pass's group the library kept from a candidate.
        {"a group's eigenvalues",
         {heading(14.0, run_heading::assign_clusters), pass(14.0, 2, 1000),
          began(14.1, decomposition(1000, 0, true)), ended(14.1, decomposition(1000, 0, true))},
         {"ASSIGN THE CLUSTERS TO THE INDIVIDUALS",
          // 1 s and 0.5 s, the eigenvectors' 0.5 s scaled as in the dimension step (5 s for 4).
          "  clustering pass 2: 1000 individuals not yet assigned; the decompositions of the group about 1.6 s",
          "  eigenvalues of the group, 1000 x 1000: kept from the earlier decomposition",
          "  eigenvalues of the group, 1000 x 1000: < 0.01 s (estimated < 0.01 s)"}, 5.0},
        // Computed: estimated, and kept for later estimates.
        {"the same size and count computed",
         {heading(20.0, run_heading::rescale_eigenvectors), began(20.1, decomposition(2000, 5)),
          ended(26.1, decomposition(2000, 5))},
         {"RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS", "  4 significant eigenvectors, 2000 x 2000: about 5.0 s",
          "  4 significant eigenvectors, 2000 x 2000: 6.0 s (estimated 5.0 s)"}, 6.0},
        {"in a clustering pass",
         {heading(14.0, run_heading::assign_clusters), pass(14.0, 1, 2000), began(14.1, decomposition(2000, 5)),
          ended(19.1, decomposition(2000, 5))},
         {"ASSIGN THE CLUSTERS TO THE INDIVIDUALS", "  clustering pass 1: 2000 individuals not yet assigned",
          "  4 significant eigenvectors of the group, 2000 x 2000: about 5.0 s",
          "  4 significant eigenvectors of the group, 2000 x 2000: 5.0 s (estimated 5.0 s)"}, 5.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        progress_tracker t(cubic_timings());
        // Its lines are not looked at; it only brings the tracker to the state in which the cases
        // begin.
        described(t, dimension_step);
        EXPECT_EQ(described(t, c.events), c.lines);
        EXPECT_DOUBLE_EQ(t.timings().estimate(solver_kind::eigenvectors, 2000), c.eigenvectors_later);
    }
}

TEST(ProgressTracker, InTheFastModeTheEigenpairsAfterTheEigenvaluesStartFromTheirReduction) {
    // One step of the eigenvector solver's reduction at 2000: 0.02 s.
    solver_curve values{1000, 1.0, 2000, 8.0}, vectors{1000, 0.5, 2000, 4.0};
    // In the fast mode this one step is the estimate when the reduction of the eigenvalues can be
    // used again.
    vectors.steps = {{2000}, {0.02}};
    const solver_timings timings(values, vectors);
    const struct {
        const char *what;
        // Both conditions are needed for the short estimate: the fast mode, and eigenvalues that
        // were computed and not kept, since only a computation leaves a reduction behind.
        bool fast, values_kept;
        double values_took, vectors_took;
        // The two estimates can differ. In the last case 0.02 s is announced, but after 6 s the
        // time is judged against the 4 s of a whole decomposition, and kept as an observation of
        // one.
        const char *started, *finished;
        double eigenvectors_later;  // the estimate at 2000 afterwards
    } cases[] = {
        {"fast", true, false, 8.0, 0.05, "  4 significant eigenvectors, 2000 x 2000: about 0.02 s",
         "  4 significant eigenvectors, 2000 x 2000: 0.05 s (estimated 0.02 s)", 4.0},
        {"exact", false, false, 8.0, 5.0, "  4 significant eigenvectors, 2000 x 2000: about 4.0 s",
         "  4 significant eigenvectors, 2000 x 2000: 5.0 s (estimated 4.0 s)", 5.0},
        // Eigenvalues that were kept results leave no reduction.
        {"fast, the eigenvalues kept", true, true, 0.01, 4.0, "  4 significant eigenvectors, 2000 x 2000: about 4.0 s",
         "  4 significant eigenvectors, 2000 x 2000: 4.0 s (estimated 4.0 s)", 4.0},
        // As long as a whole decomposition: it was one.
        {"fast, computed whole", true, false, 8.0, 6.0, "  4 significant eigenvectors, 2000 x 2000: about 0.02 s",
         "  4 significant eigenvectors, 2000 x 2000: 6.0 s (estimated 4.0 s)", 6.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        progress_tracker t(timings);
        const auto values_of = decomposition(2000, 0, c.values_kept, c.fast);
        // The eigenpairs themselves are computed in each case; only the eigenvalues before them
        // may be kept ones.
        const auto vectors_of = decomposition(2000, 5, false, c.fast);
        const std::vector<std::string> lines =
            described(t, {began(0.0, values_of), ended(c.values_took, values_of), began(c.values_took, vectors_of),
                          ended(c.values_took + c.vectors_took, vectors_of)});
        // The last two lines are read by their places, so their number is settled first: a start
        // and an end for each of the two decompositions.
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(lines[2], c.started);
        EXPECT_EQ(lines[3], c.finished);
        EXPECT_DOUBLE_EQ(t.timings().estimate(solver_kind::eigenvectors, 2000), c.eigenvectors_later);
    }
}

// The clustering of 2000 individuals into clusters as the library tells it
// with output level 1: the passes' decompositions are not in the log.
const std::vector<told> passes_level_1 = {
    heading(1.0, run_heading::assign_clusters),
    pass(1.0, 1, 2000),
    cluster(3.0, 1, 400, false, 1600),
    pass(3.0, 2, 1600),
    began(3.1, decomposition(1600, 0, false, false, false)),
    ended(7.0, decomposition(1600, 0, false, false, false)),
    cluster(9.0, 2, 400, false, 1200),
    pass(9.0, 3, 1200),
    cluster(12.0, 3, 1185, false, 15),
    cluster(12.5, 4, 15, true, 0),
    heading(12.5, run_heading::clustering_completed),
};

TEST(ProgressTracker, PassesAndClustersWithOutputLevel1) {
    progress_tracker t(cubic_timings());
    // A pass is timed from its start to its first cluster: pass 2 from 3.0 to 9.0 s. Its estimate
    // adds both solvers at 1600, 4.096 + 2.048 s, and pass 3 does so at 1200, 1.728 + 0.864 s.
    // Cluster 4 comes after pass 3 was closed by cluster 3 and so carries no time.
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
    // The heading that completes the clustering must leave no pass open, or the live line would go
    // on counting it.
    EXPECT_FALSE(t.now().pass);
    // The decomposition the log does not report timed nothing.
    EXPECT_DOUBLE_EQ(t.timings().estimate(solver_kind::eigenvalues, 1600), cubic_timings().estimate(solver_kind::eigenvalues, 1600));
}

TEST(ProgressTracker, PassesWithOutputLevel2ShowTheGroupAndEachCandidate) {
    progress_tracker t(cubic_timings());
    // A decomposition is the group's when its size equals the number not yet assigned in the pass,
    // as 400 in pass 2, and a candidate's when it differs, as 800 in a pass of 1200.
    const auto lines = described(t, {
                                        heading(1.0, run_heading::assign_clusters),
                                        pass(1.0, 1, 1200),
                                        heading(1.0, run_heading::determine_eigenvalues),
                                        began(1.0, decomposition(800)),
                                        ended(1.5, decomposition(800)),
                                        heading(1.5, run_heading::significant_number),
                                        cluster(1.5, 1, 800, false, 400),
                                        pass(1.5, 2, 400),
                                        heading(1.5, run_heading::determine_eigenvalues),
                                        began(1.5, decomposition(400)),
                                        ended(1.7, decomposition(400)),
                                        heading(1.7, run_heading::significant_number),
                                        cluster(1.7, 2, 400, false, 0),
                                        heading(1.7, run_heading::clustering_completed),
                                    });
    // At 800 the estimate is 0.8^2 x 1 s = 0.64 s. At 400 the curve gives 0.16 s, and the
    // candidate's 0.50 s against 0.64 s brings it down to 0.125 s.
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
    // Before the first event there is no step to name, so the time is left out as well.
    EXPECT_EQ(vdx::cli::live_text(t.now(), 0.5), "starting");
    t.heading(1.0, {run_heading::read_mmp_matrix, 0});
    EXPECT_EQ(vdx::cli::live_text(t.now(), 13.2), "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION: 12 s");
    t.decomposition_began(20.0, decomposition(4000));
    // The clock runs from the start of the decomposition at 20 s, not from the heading before it.
    EXPECT_EQ(vdx::cli::live_text(t.now(), 50.0), "eigenvalues, 4000 x 4000: 30 s of about 1 min 04 s");
    // Once the 64 s of the estimate have passed, the wording changes, as "100 s of about 64 s"
    // would make no sense.
    EXPECT_EQ(vdx::cli::live_text(t.now(), 120.0), "eigenvalues, 4000 x 4000: 1 min 40 s, estimated 1 min 04 s");

    progress_tracker c(cubic_timings());
    // The first four events stop just after pass 2 began at 3.0 s, so that this pass is the one
    // under way.
    for (std::size_t i = 0; i < 4; ++i) feed(c, passes_level_1[i]);
    EXPECT_EQ(vdx::cli::live_text(c.now(), 4.0),
              "clustering pass 2, 1600 individuals not yet assigned: 1.0 s; the decompositions of the group about 6.1 s");
    // With output level 2 the pass's decompositions are in the log.
    c.decomposition_began(4.5, decomposition(1600));
    EXPECT_EQ(vdx::cli::live_text(c.now(), 5.0),
              "clustering pass 2, eigenvalues of the group, 1600 x 1600: 0.50 s of about 4.1 s");
}

// The printer's bytes for the events, with the log lines `log` (at the
// times given) for verbose, each event and line followed by a redraw.
std::string printed(vdx::cli::progress_style style, bool verbose, const std::vector<told> &events,
                    const std::vector<std::pair<double, std::string>> &log = {}) {
    std::FILE *f = std::tmpfile();
    {
        // Lives in a block of its own, so that it is gone, with whatever it still writes at its
        // end, before the file is read back.
        vdx::cli::progress_printer p(f, style, verbose, cubic_timings());
        std::size_t next_line = 0;
        for (const told &e : events) {
            // A log line comes before the events of its time, as the
            // library writes the line and then tells.
            for (; next_line < log.size() && log[next_line].first <= e.at; ++next_line) {
                p.log_line(log[next_line].first, log[next_line].second);
                // The redraws come 0.3 s after each event, which gives the live line a known time
                // to look for.
                p.redraw(log[next_line].first + 0.3);
            }
            switch (e.what) {
            case told::kind::heading: p.heading(e.at, e.heading); break;
            case told::kind::began: p.decomposition_began(e.at, e.decomposition); break;
            case told::kind::ended: p.decomposition_ended(e.at, e.decomposition); break;
            case told::kind::pass: p.pass_began(e.at, e.pass); break;
            case told::kind::cluster: p.cluster_assigned(e.at, e.cluster); break;
            }
            p.redraw(e.at + 0.3);
        }
        // Takes the live line away first, so the closing note starts on an empty line.
        p.clear();
        p.note(20.0, "run finished");
    }
    // A stream that was written to must be repositioned before it is read; this also goes back to
    // the first byte.
    std::rewind(f);
    std::string bytes;
    // The variable is an int so that the end of the file stays different from a byte of value 255.
    for (int ch; (ch = std::fgetc(f)) != EOF;) bytes.push_back(static_cast<char>(ch));
    std::fclose(f);
    return bytes;
}

TEST(ProgressPrinter, PlainLinesElsewhereAndOneRedrawnLineOnATerminal) {
    const std::string plain = printed(vdx::cli::progress_style::plain, false, passes_level_1);
    // Neither a carriage return nor an escape may appear, as they would spoil a file or a pipe.
    EXPECT_EQ(plain.find_first_of("\r\x1b"), std::string::npos);
    const std::vector<std::string> plain_lines = vdx::test::terminal_screen(plain);
    // Nine lines from the events and the closing note; settled first because lines are read by
    // their places below.
    ASSERT_EQ(plain_lines.size(), 10u);
    EXPECT_EQ(plain_lines[0], "[    1.0 s] ASSIGN THE CLUSTERS TO THE INDIVIDUALS");
    EXPECT_EQ(plain_lines[1], "[    1.0 s]   clustering pass 1: 2000 individuals not yet assigned");
    EXPECT_EQ(plain_lines.back(), "[   20.0 s] run finished");

    // The terminal keeps the finished steps; the starts were live only.
    const std::string terminal = printed(vdx::cli::progress_style::terminal, false, passes_level_1);
    EXPECT_NE(terminal.find("\x1b[K"), std::string::npos);
    // The start of pass 2 must have been on the screen for a while, though it is not among the
    // lines that remain.
    EXPECT_NE(terminal.find("clustering pass 2, 1600 individuals not yet assigned: 0.30 s"), std::string::npos);
    std::vector<std::string> kept;
    // Drops the three lines that announce a pass and leaves seven. The cluster lines name their
    // pass too, but without the word "clustering" before it.
    for (const std::string &l : plain_lines)
        if (l.find("clustering pass") == std::string::npos) kept.push_back(l);
    EXPECT_EQ(vdx::test::terminal_screen(terminal), kept);
}

TEST(ProgressPrinter, VerbosePrintsEveryLogLineAndTheProgressBetween) {
    // The times order these against the events: a line at 3.0 s is printed ahead of the cluster
    // told at 3.0 s.
    const std::vector<std::pair<double, std::string>> log = {
        {1.0, "ASSIGN THE CLUSTERS TO THE INDIVIDUALS"},
        {1.0, "minimum cluster size required                 ::     20"},
        {3.0, "Homogeneous cluster ::      1 # individuals ::    400 remaining ::   1600"},
    };
    const std::vector<std::string> lines = vdx::test::terminal_screen(
        printed(vdx::cli::progress_style::plain, true, {passes_level_1.begin(), passes_level_1.begin() + 4}, log));
    // The heading once, as the log line.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[    1.0 s] ASSIGN THE CLUSTERS TO THE INDIVIDUALS",
                         "[    1.0 s] minimum cluster size required                 ::     20",
                         "[    1.0 s]   clustering pass 1: 2000 individuals not yet assigned",
                         "[    3.0 s] Homogeneous cluster ::      1 # individuals ::    400 remaining ::   1600",
                         "[    3.0 s]   cluster 1: 400 individuals, homogeneous, 1600 remaining (pass 1: 2.0 s)",
                         "[    3.0 s]   clustering pass 2: 1600 individuals not yet assigned; the decompositions of "
                         "the group about 6.1 s",
                         "[   20.0 s] run finished",
                     }));
}

TEST(LineSplitter, CompleteLinesWithoutTheirEndsAndTrailingBlanks) {
    vdx::cli::line_splitter s;
    std::vector<std::string> got;
    // Copies each line, because the view handed over need not stay valid after the call.
    const auto add = [&](std::string_view l) { got.emplace_back(l); };
    // The second line is cut in the middle of a word: "sec" must be held back until the next piece
    // brings its end.
    s.feed("first  \r\nsec", add);
    EXPECT_EQ(got, std::vector<std::string>{"first"});
    s.feed("ond\n\r\nlast", add);
    // An empty line is handed over as an empty text, while "last" has no line end yet and is not
    // handed over at all.
    EXPECT_EQ(got, (std::vector<std::string>{"first", "second", ""}));
}

// The progress a run gave on standard error, without the time stamps and
// the times taken (the estimates stay: the solver times are fixed).
std::vector<std::string> progress_lines(const std::string &err) {
    // Matches the bracketed time at the start, with its padding. A line without it is no progress
    // line and is skipped below.
    static const std::regex stamp(R"(^\[ *[0-9]+\.[0-9] s\] )");
    // Takes only a measured time, recognised by the "(estimated" after it. The start lines, which
    // end in "about" and a time, are left alone, so the estimates of two runs are still compared.
    static const std::regex took(R"(: (< 0\.01 s|[0-9.]+ s|[0-9]+ min [0-9]+ s) \(estimated)");
    // Keeps the number of the pass and replaces only its time.
    static const std::regex pass(R"(\(pass ([0-9]+): [^)]*\))");
    std::vector<std::string> out;
    std::istringstream in(err);
    for (std::string l; std::getline(in, l);) {
        if (!std::regex_search(l, stamp)) continue;  // the command's title
        l = std::regex_replace(l, stamp, "");
        l = std::regex_replace(l, took, ": T (estimated");
        out.push_back(std::regex_replace(l, pass, "(pass $1: T)"));
    }
    return out;
}

// Hands the library's events to the progress, and removes the run log as
// the dimension step begins: the library goes on writing the file it holds
// open, which no name leads to any more.
class removing_the_log final : public vdx::run_observer {
public:
    // Holds the progress by reference, so the progress must outlive this object.
    removing_the_log(vdx::run_observer &progress, std::string log) : progress_(progress), log_(std::move(log)) {}
    // This event serves only as the signal to remove the log; the five events below are passed on
    // unchanged.
    void step_began(vdx::run_step s) noexcept override {
        if (s == vdx::run_step::determine_dimensions) removed = ::unlink(log_.c_str()) == 0;
    }
    void heading_written(const vdx::heading_event &e) noexcept override { progress_.heading_written(e); }
    void decomposition_began(const vdx::decomposition_event &e) noexcept override { progress_.decomposition_began(e); }
    void decomposition_ended(const vdx::decomposition_event &e) noexcept override { progress_.decomposition_ended(e); }
    void clustering_pass_began(const vdx::clustering_pass_event &e) noexcept override {
        progress_.clustering_pass_began(e);
    }
    void cluster_assigned(const vdx::cluster_event &e) noexcept override { progress_.cluster_assigned(e); }

    // Stays false when the step never came or the file could not be removed, so the test can tell
    // that the log was really taken away.
    bool removed = false;

private:
    vdx::run_observer &progress_;
    std::string log_;
};

// Standard error into a file, and the working directory, for the life of
// the object.
class run_here {
public:
    run_here(const std::string &dir, const std::string &err) : previous_(std::filesystem::current_path()) {
        // Text still in the buffer belongs to the old standard error, and would land in the file
        // if it were written after the switch.
        std::fflush(stderr);
        // A second descriptor for the old standard error, the only way back to it once descriptor
        // 2 leads to the file.
        saved_ = ::dup(2);
        const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (saved_ < 0 || fd < 0 || ::dup2(fd, 2) < 0) throw std::runtime_error("cannot redirect standard error");
        ::close(fd);
        // Comes after the file was opened, so a relative name for it would be taken from the old
        // directory.
        std::filesystem::current_path(dir);
    }
    ~run_here() {
        // Writes the last buffered text into the file before descriptor 2 is turned back.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        std::filesystem::current_path(previous_);
    }
    // With a copy, the saved descriptor would be closed twice.
    run_here(const run_here &) = delete;
    run_here &operator=(const run_here &) = delete;

private:
    std::filesystem::path previous_;
    int saved_ = -1;
};

TEST(RunProgress, ARunWhoseLogIsRemovedShowsTheSameProgressToTheEnd) {
    for (const char *choice : {"C", "M"}) {
        SCOPED_TRACE(choice);
        // The progress of an ordinary run of the command.
        vdx::test::scratch_dir ordinary;
        ASSERT_EQ(vdx::test::simulate_small_cohort(ordinary.path().string(), 2).status, 0);
        const auto r = vdx::test::run_cli({"run", "cohort_params.txt", choice}, ordinary.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> expected = progress_lines(r.err);
        // Guards the comparison at the end: two empty lists would be equal as well.
        ASSERT_GT(expected.size(), 20u) << r.err;

        // The same run in this process, the log removed as it goes.
        vdx::test::scratch_dir dir;
        // Simulated with the same arguments as the ordinary run, so both runs work on the same
        // cohort and can be compared line by line.
        ASSERT_EQ(vdx::test::simulate_small_cohort(dir.path().string(), 2).status, 0);
        const std::string err = dir.file("progress.txt");
        // Both runs have to read the same stored solver times, since the estimates in their lines
        // are compared as text.
        const std::string cache = vdx::test::cli_cache_dir();
        const char *cache_before = std::getenv("XDG_CACHE_HOME");
        // Copied before the variable is changed, and empty when it was not set, so that it can be
        // put back either way.
        const std::optional<std::string> kept_cache = cache_before ? std::optional<std::string>(cache_before) : std::nullopt;
        setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        bool removed = false;
        {
            // Declared first and so destroyed last: the progress and the observer are gone before
            // standard error and the directory are restored, and all they write goes to the file.
            const run_here here(dir.path().string(), err);
            vdx::cli::run_progress progress("out/VDX_log_clu01.txt", false);
            removing_the_log observer(progress, "out/VDX_log_clu01.txt");
            vdx::set_run_observer(&observer);
            // Asks the library which observer it holds. If it is not this one, the run is skipped,
            // as the log would not be removed and no event would come.
            const bool installed = vdx::installed_run_observer() == &observer;
            std::string problem;
            std::string params = vdx::cli::padded_parameter_path("cohort_params.txt", problem);
            // The library takes the choice by address as a single character, with no terminator
            // after it.
            const char c = choice[0];
            if (installed) genetic_distance_matching_(params.data(), &c);
            // Must come before the block ends: the library would otherwise keep a pointer to an
            // observer that no longer exists.
            vdx::set_run_observer(nullptr);
            progress.finish();
            ASSERT_TRUE(installed);
            // Carried out of the block, because the observer ends with it.
            removed = observer.removed;
        }
        if (kept_cache) setenv("XDG_CACHE_HOME", kept_cache->c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
        // Without this the equal lines would prove nothing, as the log might have been there all
        // along.
        EXPECT_TRUE(removed);
        EXPECT_FALSE(std::filesystem::exists(dir.file("out/VDX_log_clu01.txt")));
        const std::vector<std::string> shown = progress_lines(vdx::test::read_file(err));
        // The ordinary run had its log to the end, so equal lines show that the progress comes
        // from the events and not from reading the file.
        EXPECT_EQ(shown, expected);
        EXPECT_EQ(shown.back(), "run finished");
    }
}

}  // namespace
