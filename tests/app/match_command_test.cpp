// `vardelmotrix match`: the ratio options, the full-matching solver on cases
// built to show what an optimal matching must do (ties, a nearest choice
// that is not optimal, limits that cannot be met), the distance matrix
// reader, and the command from end to end. Optimality on random instances
// against an integer program is tests/full_matching/optimality_test.py.
#include "cli_process.h"
#include "match/distance_matrix_file.h"
#include "match/full_matching.h"
#include "match/set_quality.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <random>
#include <filesystem>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::cli::full_matching_options;
using vdx::cli::full_matching_problem;
using vdx::cli::match_ratio;
using kind = match_ratio::kind;

TEST(MatchRatio, WholeNumbersAndReciprocalsAreKeptOthersRoundedOutward) {
    struct row {
        const char *text;
        bool up;
        kind k;
        std::int64_t count;
    } const rows[] = {
        {"0", false, kind::zero, 0},
        {"inf", true, kind::unbounded, 0},
        {"2", true, kind::controls_per_case, 2},
        {"1", false, kind::controls_per_case, 1},
        {"1/1", true, kind::controls_per_case, 1},
        {"1/3", false, kind::cases_per_control, 3},
        {"0.333333", true, kind::cases_per_control, 3},
        {"0.5", true, kind::cases_per_control, 2},
        {"2.5", true, kind::controls_per_case, 3},   // a maximum rounds up
        {"2.5", false, kind::controls_per_case, 2},  // a minimum rounds down
        {"0.4", true, kind::cases_per_control, 2},   // up: 1/2
        {"0.4", false, kind::cases_per_control, 3},  // down: 1/3
    };
    for (const row &r : rows) {
        const auto got = vdx::cli::parse_match_ratio(r.text, r.up);
        ASSERT_TRUE(got) << r.text;
        EXPECT_EQ(got->k, r.k) << r.text << (r.up ? " up" : " down");
        EXPECT_EQ(got->count, r.count) << r.text << (r.up ? " up" : " down");
    }
    for (const char *bad : {"-1", "x", "1/0", "2/", "", "1.5x", "nan"})
        EXPECT_FALSE(vdx::cli::parse_match_ratio(bad, true)) << bad;
    // Counts past a billion are refused before they become whole numbers
    // (1e19 does not fit one); a minimum of a tiny fraction is 0.
    for (const char *huge : {"1e18", "1e19", "1000000001", "1e300/1"})
        for (const bool up : {false, true}) EXPECT_FALSE(vdx::cli::parse_match_ratio(huge, up)) << huge << up;
    EXPECT_FALSE(vdx::cli::parse_match_ratio("1e-12", true));
    EXPECT_FALSE(vdx::cli::parse_match_ratio("1/1e10", true));
    EXPECT_EQ(vdx::cli::parse_match_ratio("1e-12", false)->k, kind::zero);
    EXPECT_EQ(vdx::cli::parse_match_ratio("1000000000", true)->count, 1000000000);
    EXPECT_EQ(vdx::cli::parse_match_ratio("1/1000000000", true)->count, 1000000000);
}

full_matching_problem problem_of(const std::vector<std::vector<float>> &d) {
    full_matching_problem p;
    p.n_cases = static_cast<std::int64_t>(d.size());
    p.n_controls = static_cast<std::int64_t>(d[0].size());
    for (const auto &row : d) p.distance.insert(p.distance.end(), row.begin(), row.end());
    return p;
}

struct solved {
    std::vector<std::int64_t> cases, controls;
    double total = 0;
    std::string infeasible;
};

solved solve(const full_matching_problem &p, const full_matching_options &o) {
    const auto outcome = vdx::cli::solve_full_matching(p, o, {}, {});
    solved s;
    s.infeasible = outcome.infeasible;
    if (!outcome.result) return s;
    EXPECT_EQ(vdx::cli::check_full_matching(p, o, *outcome.result), "");
    s.cases = outcome.result->case_set;
    s.controls = outcome.result->control_set;
    s.total = outcome.result->total_distance;
    return s;
}

TEST(FullMatching, TakesTheCheaperWholeOverEachCasesNearestControl) {
    // Both cases are nearest to control 0; the nearest-neighbour rule puts
    // them in one set (cost 1 + 1.1 = 2.1 plus control 1 for 3 more); the
    // optimum gives control 1 to case 1: 1 + 1.2 = 2.2.
    const auto p = problem_of({{1.0f, 4.0f}, {1.1f, 1.2f}});
    const solved s = solve(p, {});
    EXPECT_NEAR(s.total, 2.2, 1e-6);
    EXPECT_NE(s.cases[0], s.cases[1]);
    EXPECT_EQ(s.controls[0], s.cases[0]);
    EXPECT_EQ(s.controls[1], s.cases[1]);
}

TEST(FullMatching, ZeroDistancesStillGiveOneCaseOrOneControlPerSet) {
    // Every distance 0: any star forest is optimal, and a flow may hold
    // pairs whose ends both have other pairs; the sets must still be stars.
    const auto p = problem_of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    const solved s = solve(p, {});
    EXPECT_EQ(s.infeasible, "");
    EXPECT_EQ(s.total, 0.0);
}

TEST(FullMatching, RatiosCaliperAndOmissionShapeTheSets) {
    // Three cases, six controls; controls 0-1 near case 0, 2-3 near case 1,
    // 4-5 near case 2, and control 5 far from everyone else.
    const auto p = problem_of({{0.1f, 0.1f, 1, 1, 1, 3}, {1, 1, 0.2f, 0.2f, 1, 3}, {1, 1, 1, 1, 0.3f, 2.5f}});
    full_matching_options pair_only;
    pair_only.max_controls = {kind::controls_per_case, 1};
    pair_only.omit_fraction = 0.5;
    EXPECT_NEAR(solve(p, pair_only).total, 0.1 + 0.2 + 0.3, 1e-6);

    full_matching_options two_each;
    two_each.min_controls = {kind::controls_per_case, 2};
    two_each.max_controls = {kind::controls_per_case, 2};
    const solved s = solve(p, two_each);
    EXPECT_NEAR(s.total, 0.1 + 0.1 + 0.2 + 0.2 + 0.3 + 2.5, 1e-6);

    full_matching_options omit_far = two_each;
    omit_far.min_controls = {kind::controls_per_case, 1};
    omit_far.omit_fraction = 1.0 / 6;  // one control may stay out: the far one
    const solved o = solve(p, omit_far);
    EXPECT_EQ(o.controls[5], -1);
    EXPECT_NEAR(o.total, 0.1 + 0.1 + 0.2 + 0.2 + 0.3, 1e-6);

    full_matching_options caliper;
    caliper.caliper = 1.5;
    EXPECT_NE(solve(p, caliper).infeasible.find("1 control has no case within the caliper 1.5"), std::string::npos);
    // A pair exactly at the caliper is eligible, though the float holding
    // 0.3 is above the double 0.3: case 2 has only control 4 within it.
    caliper.caliper = 0.3;
    caliper.omit_fraction = 0.5;
    EXPECT_NEAR(solve(p, caliper).total, 0.1 + 0.2 + 0.3, 1e-6);
}

TEST(FullMatching, LimitsThatCannotBeMetNameTheLimit) {
    const auto p = problem_of({{0.1f, 0.2f, 0.3f}, {0.2f, 0.1f, 0.3f}});
    struct row {
        match_ratio lo, hi;
        double omit;
        const char *message;
    } const rows[] = {
        {{kind::controls_per_case, 2}, {kind::unbounded, 0}, 0,
         "--min-controls 2 and --max-controls inf ask for at least 4 controls for the 2 cases, but there are 3 "
         "controls"},
        {{kind::zero, 0}, {kind::controls_per_case, 1}, 0,
         "--min-controls 0 and --max-controls 1 let the 2 cases take at most 2 controls, but at least 3 of the 3 "
         "must be matched (--omit-fraction 0)"},
        {{kind::zero, 0}, {kind::cases_per_control, 2}, 0,
         "--min-controls 0 and --max-controls 1/2 ask for at least 6 cases for the 3 controls, but there are 2 "
         "cases"},
        {{kind::controls_per_case, 3}, {kind::controls_per_case, 2}, 0, "--min-controls 3 is above --max-controls 2"},
        {{kind::zero, 0}, {kind::cases_per_control, 2}, 0.5,
         "--omit-fraction cannot be combined with --max-controls below 1: controls are then the single member of "
         "every set, and leaving some out is not a flow problem"},
        // Counts that the flow's capacities would overflow (a ratio made in
        // code; the command refuses the text before).
        {{kind::controls_per_case, 1000000000000000000}, {kind::unbounded, 0}, 0,
         "--min-controls counts 1 to 1000000000, not 1000000000000000000"},
        {{kind::zero, 0}, {kind::cases_per_control, 4000000000000000000}, 0,
         "--max-controls counts 1 to 1000000000, not 4000000000000000000"},
    };
    for (const row &r : rows) {
        full_matching_options o;
        o.min_controls = r.lo;
        o.max_controls = r.hi;
        o.omit_fraction = r.omit;
        EXPECT_EQ(solve(p, o).infeasible, r.message);
    }
}

TEST(FullMatching, SetsStayWithinGroupsAndNotFiniteDistancesAreNoPair) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto p = problem_of({{0.1f, 0.2f, nan}, {0.1f, 0.9f, 0.8f}});
    p.case_group = {1, 2};
    p.control_group = {1, 1, 2};
    const solved s = solve(p, {});
    // Case 1 (group 2) can only take control 2; case 0 takes controls 0 and 1.
    EXPECT_NEAR(s.total, 0.1 + 0.2 + 0.8, 1e-6);
    EXPECT_EQ(s.controls[2], s.cases[1]);
    p.control_group = {1, 1, 1};
    EXPECT_EQ(solve(p, {}).infeasible,
              "1 case has no control in the same group, and every case must be matched: case 2");
}

TEST(DistanceMatrixFile, IdentifierWidthComesFromTheLineLengths) {
    vdx::test::scratch_dir dir;
    // l_id 5 with shorter identifiers padded, CR LF, a three-digit exponent.
    const std::string path = dir.file("distance_x.matrix");
    const auto line = [](std::string id, const std::vector<std::string> &fields) {
        id.resize(5, ' ');
        id += ' ';
        for (const std::string &f : fields) id += std::string(13 - f.size(), ' ') + f;
        return id + "\r\n";
    };
    vdx::test::write_file(path, "K1    K22   \r\n" + line("C1", {"1.00000E-01", "1.00000-100"}) +
                                    line("C333", {"2.50000E+00", "3.00000E-02"}));
    std::string problem;
    const auto m = vdx::cli::read_distance_matrix(path, problem);
    ASSERT_TRUE(m) << problem;
    EXPECT_EQ(m->id_width, 5);
    EXPECT_EQ(m->col_ids, (std::vector<std::string>{"K1", "K22"}));
    EXPECT_EQ(m->row_ids, (std::vector<std::string>{"C1", "C333"}));
    ASSERT_EQ(m->values.size(), 4u);
    EXPECT_FLOAT_EQ(m->values[0], 0.1f);
    EXPECT_EQ(m->values[1], 0.0f);
    EXPECT_FLOAT_EQ(m->values[3], 0.03f);

    // A field that is no distance, or an identifier that stands twice, is
    // named by its line and field; the run writes neither.
    const struct {
        std::string text, problem;
    } damaged[] = {
        {"K1    K22   \r\n" + line("C1", {"1.00000E-01", "NaN"}),
         ": line 2, field 3 (column K22): \"          NaN\" is not a distance (a number of 0 or more)"},
        {"K1    K22   \r\n" + line("C1", {"-4.95000E+00", "1.00000E-01"}),
         ": line 2, field 2 (column K1): \" -4.95000E+00\" is not a distance (a number of 0 or more)"},
        {"K1    K22   \r\n" + line("C1", {"1.00000E-01", "*************"}),
         ": line 2, field 3 (column K22): \"*************\" is not a distance (a number of 0 or more)"},
        {"K1    K22   \r\n" + line("C1", {"1.00000E-01", "1.00000E-01"}) + line("C2", {"+Infinity", "1.0"}),
         ": line 3, field 2 (column K1): \"    +Infinity\" is not a distance (a number of 0 or more)"},
        {"K1    K22   \r\n" + line("C1", {"1.00000E-01", std::string("1.0\0", 4)}),
         ": line 2, field 3 (column K22): \"         1.0\\x00\" is not a distance (a number of 0 or more)"},
        {"K1    K1    \r\n" + line("C1", {"1.00000E-01", "1.00000E-01"}),
         ": line 1, field 2: the identifier \"K1\" stands already at line 1, field 1; every individual is in the "
         "matrix once"},
        {"K1    K22   \r\n" + line("C1", {"1.00000E-01", "1.00000E-01"}) + line("K22", {"1.0", "1.0"}),
         ": line 3, field 1: the identifier \"K22\" stands already at line 1, field 2; every individual is in the "
         "matrix once"},
    };
    for (const auto &d : damaged) {
        vdx::test::write_file(path, d.text);
        EXPECT_FALSE(vdx::cli::read_distance_matrix(path, problem)) << d.problem;
        EXPECT_EQ(problem, path + d.problem);
    }

    vdx::test::write_file(path, "K1    K22   \r\n" + line("C1", {"1.00000E-01", "2.00000E-01"}) +
                                    line("C2", {"1.00000E-01"}));
    EXPECT_FALSE(vdx::cli::read_distance_matrix(path, problem));
    EXPECT_EQ(problem, path + ": line 3 has 19 characters, not 32 (an identifier of 5 characters, a blank and 2 "
                              "fields of 13)");
}

TEST(DistanceMatrixFile, FieldsReadAsFromCharsReadsThem) {
    // The fast path for ES13.5 fields against from_chars then float: hard
    // rows (signs, zero, the exponent range ends, mantissas at rounding
    // boundaries of float), fields off the fast path, then seeded random ones.
    const auto reference = [](std::string_view f) {
        const auto from = f.find_first_not_of(' ');
        double v = 0;
        const auto [end, ec] = std::from_chars(f.data() + from, f.data() + f.size(), v);
        EXPECT_TRUE(ec == std::errc() && end == f.data() + f.size()) << f;
        return static_cast<float>(v);
    };
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (const char *f : {"  0.00000E+00", " -0.00000E+00", "  1.00000E+00", "  9.99990E+04", "  1.23456E-01",
                          " -4.56789E-17", "  9.99999E+22", "  1.00000E-22", "  1.67772E+07", "  1.67772E+01",
                          "  3.40282E+38", "  1.17549E-38", "  2.00000E-27", "1.00000E+00", "   1.0000E+00",
                          "   1.5", "  1.00000E+100"})
        EXPECT_TRUE(same(vdx::cli::field_value(f), reference(f))) << f;
    for (const char *f : {"*************", "          NaN", "             ", "  1.00000E+0x", "  abc"})
        EXPECT_TRUE(std::isnan(vdx::cli::field_value(f))) << f;
    // An exponent of three digits gives up its letter in the field.
    const std::pair<const char *, float> letterless[] = {{"  1.00000-100", 0.0f},
                                                         {" -2.50000-123", -0.0f},
                                                         {"  1.23456+100", HUGE_VALF},
                                                         {" -7.00000+300", -HUGE_VALF}};
    for (const auto &[f, value] : letterless) EXPECT_TRUE(same(vdx::cli::field_value(f), value)) << f;
    for (const char *f : {"  1.00000-1x0", "  +", "  1.5+"}) EXPECT_TRUE(std::isnan(vdx::cli::field_value(f))) << f;
    std::mt19937_64 rng(20261222);
    std::uniform_int_distribution<int> mantissa(0, 999999), exponent(-30, 30), sign(0, 1);
    char f[32];
    for (int i = 0; i < 200000; ++i) {
        const int m = mantissa(rng), e = exponent(rng);
        std::snprintf(f, sizeof f, "%s%d.%05dE%c%02d", sign(rng) ? " -" : "  ", m / 100000, m % 100000,
                      e < 0 ? '-' : '+', std::abs(e));
        ASSERT_TRUE(same(vdx::cli::field_value(f), reference(f))) << f;
    }
}

// The command on a simulated cohort: `run ... M --match`, then `match` with
// limits no matching meets.
TEST(MatchCommand, RunWithMatchWritesEverySetAndInfeasibleLimitsWriteNothing) {
    using vdx::test::run_cli;
    vdx::test::scratch_dir dir;
    const std::string d = dir.path().string();
    auto r = run_cli({"simulate", "-n", "80", "-s", "2000", "--seed", "5", "--name", "cohort", "--ext", "mat01",
                      "--results", "out/"},
                     d);
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::create_directory(dir.path() / "out");
    r = run_cli({"match", "cohort_params.txt"}, d);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "vardelmotrix match: there is no distance matrix out/distance_mat01.matrix: run the analysis "
                     "with a matching CHOICE first (vardelmotrix run cohort_params.txt M)\n");
    r = run_cli({"run", "cohort_params.txt", "M", "--match", "--quiet"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // Every individual of the matrix once, sets numbered from 1, each set a
    // case with controls or a control with cases.
    std::map<std::string, int> dx;
    for (const std::string &line : vdx::test::read_crlf_lines(dir.file("out/significant_eigenvector_mat01.txt")))
        dx[vdx::cli::trimmed(line.substr(0, 6))] = std::stoi(line.substr(9, 2));
    std::map<std::string, std::pair<int, int>> sets;  // label -> (cases, controls)
    std::istringstream in(vdx::test::read_file(dir.file("out/fullmatch_mat01.txt")));
    std::set<std::string> seen;
    for (std::string id, label; in >> id >> label;) {
        EXPECT_TRUE(seen.insert(id).second) << id;
        auto &s = sets[label];
        (dx.at(id) == 2 ? s.first : s.second) += 1;
    }
    EXPECT_EQ(seen.size(), dx.size());
    for (const auto &[label, s] : sets) {
        EXPECT_TRUE(s.first >= 1 && s.second >= 1 && (s.first == 1 || s.second == 1))
            << "set " << label << ": " << s.first << " cases, " << s.second << " controls";
    }

    r = run_cli({"match", "cohort_params.txt", "--min-controls", "3", "-o", "out/none.txt"}, d);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err.rfind("vardelmotrix match: no matched sets: --min-controls 3 and --max-controls inf ask for at least ", 0), 0u)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "out/none.txt"));

    // While another process holds the run lock, nothing is read or written.
    {
        const int fd = ::open(dir.file("out/.VDX_run_mat01.lock").c_str(), O_RDWR | O_CREAT, 0666);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        r = run_cli({"match", "cohort_params.txt", "-o", "out/locked.txt"}, d);
        ::close(fd);
        EXPECT_EQ(r.status, 4) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "out/locked.txt"));
    }

    r = run_cli({"match", "out/distance_mat01.matrix", "--within-group"}, d);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "vardelmotrix match: --within-group needs the groups: give --individuals (the significant-eigenvector "
              "file) or a parameter file\n");
}

}  // namespace

namespace {

TEST(MatchedSetQuality, ASetMatchedFarBeyondTheTypicalNearestDistanceIsNamed) {
    // Cases 0 and 1 have controls of their own population nearby (0.01);
    // case 2's own controls were excluded, so every control is 0.5 away.
    const auto p = problem_of({{0.01f, 0.02f, 0.5f}, {0.02f, 0.01f, 0.5f}, {0.5f, 0.5f, 0.5f}});
    const auto outcome = vdx::cli::solve_full_matching(p, {}, {}, {});
    ASSERT_TRUE(outcome.result);
    const auto &r = *outcome.result;
    const auto q = vdx::cli::assess_matched_sets(p, r);
    EXPECT_DOUBLE_EQ(q.median_nearest, 0.01f);
    EXPECT_FLOAT_EQ(static_cast<float>(q.largest), 0.5f);
    const std::int64_t far = r.case_set[2];
    EXPECT_EQ(q.largest_set, far);
    ASSERT_EQ(q.far_sets, std::vector<std::int64_t>{far});
    EXPECT_DOUBLE_EQ(q.caliper_hint, 10.0 * static_cast<double>(0.01f));
    // Every set's largest distance is one of its own pairs.
    for (std::int64_t s = 0; s < r.n_sets; ++s) EXPECT_GT(q.largest_in_set[static_cast<std::size_t>(s)], 0.0);
}

TEST(MatchedSetQuality, NoSetIsFarWhenAllAreNearOrTheTypicalDistanceIsZero) {
    struct row {
        const char *what;
        std::vector<std::vector<float>> d;
    };
    const row rows[] = {
        {"sets as near as the nearest pairs", {{0.01f, 0.03f, 0.04f}, {0.03f, 0.012f, 0.04f}, {0.05f, 0.04f, 0.011f}}},
        {"identical individuals: a typical distance of zero", {{0.0f, 0.0f}, {0.0f, 0.0f}, {0.0f, 0.3f}}},
        {"even count of cases: the median of the two middle ones", {{0.01f, 0.05f}, {0.05f, 0.03f}}},
    };
    for (const row &c : rows) {
        SCOPED_TRACE(c.what);
        const auto p = problem_of(c.d);
        const auto outcome = vdx::cli::solve_full_matching(p, {}, {}, {});
        ASSERT_TRUE(outcome.result);
        const auto q = vdx::cli::assess_matched_sets(p, *outcome.result);
        EXPECT_TRUE(q.far_sets.empty());
    }
    const auto q = vdx::cli::assess_matched_sets(problem_of({{0.01f, 0.05f}, {0.05f, 0.03f}}),
                                                 *vdx::cli::solve_full_matching(
                                                      problem_of({{0.01f, 0.05f}, {0.05f, 0.03f}}), {}, {}, {})
                                                      .result);
    EXPECT_FLOAT_EQ(static_cast<float>(q.median_nearest), 0.02f);
}

}  // namespace

namespace {

// Exclusions that take away one population's controls leave its cases to
// be matched across ancestry: the matching is still optimal and completes,
// so the summary and a warning must say how many sets are far apart, and
// those are the sets that mix populations.
TEST(MatchCommand, SetsMatchedAcrossPopulationsAreCountedNamedAndGivenACaliper) {
    using vdx::test::run_cli;
    vdx::test::scratch_dir dir;
    const std::string d = dir.path().string();
    auto r = run_cli({"simulate", "-n", "160", "-s", "3000", "-k", "3", "--fst", "0.1", "--seed", "9", "--name",
                      "three", "--ext", "far03", "--results", "out/"},
                     d);
    ASSERT_EQ(r.status, 0) << r.err;
    std::filesystem::create_directory(dir.path() / "out");
    ASSERT_EQ(run_cli({"run", "-q", "three_params.txt", "M"}, d).status, 0);
    r = run_cli({"match", "three_params.txt"}, d);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("within sets   largest case-control distance "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("far sets"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");

    // Every control of population 3 excluded.
    const auto truth = vdx::test::read_truth_table(dir.file("three_truth.txt"));
    std::string excluded;
    for (const auto &[id, row] : truth)
        if (row.population == 3 && row.dx == 1) excluded += id + "\n";
    vdx::test::write_file(dir.file("three_exclude.txt"), excluded);
    ASSERT_EQ(run_cli({"run", "-q", "three_params.txt", "M"}, d).status, 0);
    r = run_cli({"match", "three_params.txt"}, d);
    ASSERT_EQ(r.status, 0) << r.err;

    // The sets that mix populations, from the matched-set file.
    std::map<std::string, std::set<int>> populations;  // set label -> populations
    std::map<std::string, std::string> set_of;        // identifier -> set label
    std::istringstream in(vdx::test::read_file(dir.file("out/fullmatch_far03.txt")));
    for (std::string id, label; in >> id >> label;) {
        if (label == "NA") continue;
        populations[label].insert(truth.at(id).population);
        set_of[id] = label;
    }
    std::set<std::string> mixed;
    for (const auto &[label, pops] : populations)
        if (pops.size() > 1) mixed.insert(label);
    ASSERT_FALSE(mixed.empty());

    const std::size_t at = r.out.find("far sets      ");
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string far_line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_EQ(far_line.rfind("far sets      " + std::to_string(mixed.size()) + " sets hold a pair", 0), 0u)
        << far_line << " (" << mixed.size() << " sets mix populations)";
    // Each set named (by its one case or its one control) mixes populations.
    std::size_t named = 0;
    std::istringstream names(far_line.substr(far_line.find("the farthest:") + 13));
    for (std::string piece; std::getline(names, piece, ';');) {
        std::istringstream words(piece);
        std::string who, id;
        words >> who >> id;
        if (who == "and") continue;
        ASSERT_TRUE(who == "case" || who == "control") << piece;
        ASSERT_TRUE(set_of.count(id)) << id << " in " << far_line;
        EXPECT_EQ(mixed.count(set_of.at(id)), 1u) << id << " in " << far_line;
        ++named;
    }
    EXPECT_EQ(named, std::min<std::size_t>(5, mixed.size())) << far_line;
    EXPECT_NE(r.out.find("--caliper "), std::string::npos) << r.out;
    EXPECT_EQ(r.err.rfind("vardelmotrix match: warning: " + std::to_string(mixed.size()) + " matched sets hold", 0),
              0u)
        << r.err;
}

}  // namespace
