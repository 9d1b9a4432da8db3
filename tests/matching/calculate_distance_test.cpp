// Spectral distances of the subset: unit-length rows, division by sd_ev,
// pairwise Euclidean distances, minimum distances and their logged maxima.
#include "cohort.h"
#include "engine/matching/matching_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace vdx {
namespace {

using test::person;
using test::scratch_dir;

constexpr double no_partner = 99999.0;

double dist_at(std::int64_t a, std::int64_t b) { return dist_data()[a + b * extent(state::dist, 0)]; }
double min_other(std::int32_t i) { return min_distance_data()[i - 1]; }
double min_same(std::int32_t i) { return min_distance_data()[i - 1 + state::n_ind]; }

void run_distances(std::int32_t nev, std::int32_t level, std::int32_t store) {
    calculate_distance_njw_(&nev, &level, &store);
}

// Four individuals in the subset and one excluded. Rows of evec normalise to
// (0.6, 0.8), (0, 1), (1, 0) and (0, -1); the dx 0 individual takes part in
// the distances but in none of the maxima.
void set_four_in_subset(const scratch_dir &dir) {
    test::use_output_dir(dir, "njw01", 5);
    test::set_cohort({{"CASE1", 1, 2, 1, 1, 1},
                      {"CTRL1", 2, 1, 1, 1, 1},
                      {"EXCL1", 1, 2, 1, 0, 0},
                      {"CASE2", 2, 2, 1, 1, 1},
                      {"OTHER", 1, 0, 1, 1, 1}});
    test::set_eigenvectors({0.0, 0.25}, {{3.0, 4.0}, {0.0, 2.0}, {5.0, 0.0}, {0.0, -1.0}});
}

TEST(CalculateDistance, DistancesOfUnitRowsAndMinimaByStatus) {
    scratch_dir dir;
    set_four_in_subset(dir);
    open_run_log("test");
    run_distances(2, 2, 2);
    close_run_log();

    ASSERT_EQ(extent(state::dist, 0), 4);
    ASSERT_EQ(extent(state::dist, 1), 4);
    const double expected[4][4] = {{0.0, std::sqrt(0.4), std::sqrt(0.8), std::sqrt(3.6)},
                                   {std::sqrt(0.4), 0.0, std::sqrt(2.0), 2.0},
                                   {std::sqrt(0.8), std::sqrt(2.0), 0.0, std::sqrt(2.0)},
                                   {std::sqrt(3.6), 2.0, std::sqrt(2.0), 0.0}};
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            EXPECT_DOUBLE_EQ(dist_at(a, b), expected[a][b]) << a << "," << b;
            // Each pair is computed once: the mirror is the same double.
            EXPECT_EQ(std::memcmp(&dist_data()[a + 4 * b], &dist_data()[b + 4 * a], sizeof(double)), 0);
        }
        EXPECT_EQ(dist_at(a, a), 0.0);
    }

    // Indexed by position in ind; the excluded individual 3 has no partner.
    ASSERT_EQ(extent(state::min_distance, 0), 5);
    ASSERT_EQ(extent(state::min_distance, 1), 2);
    const double other[] = {std::sqrt(0.4), std::sqrt(0.4), no_partner, std::sqrt(2.0), std::sqrt(2.0)};
    const double same[] = {std::sqrt(0.8), no_partner, no_partner, std::sqrt(0.8), no_partner};
    for (std::int32_t i = 1; i <= 5; ++i) {
        EXPECT_DOUBLE_EQ(min_other(i), other[i - 1]) << i;
        EXPECT_DOUBLE_EQ(min_same(i), same[i - 1]) << i;
    }

    // sd_ev was not allocated: it now is, one 1.0 per column of evec.
    ASSERT_TRUE(is_allocated(state::sd_ev));
    ASSERT_EQ(extent(state::sd_ev, 0), 2);
    EXPECT_EQ(sd_ev_data()[0], 1.0);
    EXPECT_EQ(sd_ev_data()[1], 1.0);
    // store 2 leaves evec as it was.
    EXPECT_EQ(evec_data()[0], 3.0);
    EXPECT_EQ(evec_data()[4], 4.0);

    EXPECT_EQ(test::log_lines(dir),
              (std::vector<std::string>{
                  " ",
                  "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM ",
                  " ",
                  "maximum distance between a case    and the closest control ::     1.4142 ",
                  "maximum distance between a control and the closest case    ::     0.6325 ",
                  "maximum distance between a case    and the closest case    ::     0.8944 ",
                  "maximum distance between a control and the closest control :: 99999.0000 ",
              }));
}

TEST(CalculateDistance, LevelOtherThanTwoLogsNothingAndGivesTheSameResults) {
    scratch_dir dir;
    set_four_in_subset(dir);
    open_run_log("test");
    run_distances(2, 2, 2);
    const std::vector<double> logged(dist_data(), dist_data() + 16);
    const std::vector<double> logged_min(min_distance_data(), min_distance_data() + 10);
    close_run_log();

    set_four_in_subset(dir);
    open_run_log("test");
    run_distances(2, 1, 2);
    close_run_log();
    EXPECT_EQ(std::vector<double>(dist_data(), dist_data() + 16), logged);
    EXPECT_EQ(std::vector<double>(min_distance_data(), min_distance_data() + 10), logged_min);
    EXPECT_TRUE(test::log_lines(dir).empty());
}

TEST(CalculateDistance, ScaleFactorsDivideOnlyTheLeadingColumnsAndStoreCopiesAllColumns) {
    scratch_dir dir;
    set_four_in_subset(dir);
    allocate_array(state::sd_ev, 2, 1, sizeof(double), "test", "sd_ev");
    sd_ev_data()[0] = 0.5;
    sd_ev_data()[1] = 0.25;
    open_run_log("test");

    // Both columns: Y becomes (1.2, 3.2), (0, 4), (2, 0), (0, -4).
    run_distances(2, 0, 2);
    EXPECT_DOUBLE_EQ(dist_at(0, 1), std::sqrt(1.2 * 1.2 + 0.8 * 0.8));
    EXPECT_DOUBLE_EQ(dist_at(1, 3), 8.0);

    // Only the first column enters, divided by 0.5; the second keeps its
    // unit-length value and is stored as such. CTRL1 and OTHER coincide in
    // the first column: distance 0.0.
    run_distances(1, 0, 1);
    EXPECT_DOUBLE_EQ(dist_at(0, 1), 1.2);
    EXPECT_DOUBLE_EQ(dist_at(0, 2), 0.8);
    EXPECT_EQ(dist_at(1, 3), 0.0);
    EXPECT_EQ(min_other(2), 0.0);
    close_run_log();

    EXPECT_EQ(sd_ev_data()[0], 0.5);
    EXPECT_EQ(sd_ev_data()[1], 0.25);
    const double stored[4][2] = {{1.2, 0.8}, {0.0, 1.0}, {2.0, 0.0}, {0.0, -1.0}};
    for (int a = 0; a < 4; ++a) {
        EXPECT_DOUBLE_EQ(evec_data()[a], stored[a][0]) << a;
        EXPECT_DOUBLE_EQ(evec_data()[a + 4], stored[a][1]) << a;
    }
}

// The row length divides each loading; multiplying by its reciprocal would
// differ in the last bit for these rows (7 / sqrt(50), 5 / sqrt(29)).
TEST(CalculateDistance, RowsAreDividedByTheirLength) {
    scratch_dir dir;
    test::use_output_dir(dir, "div01", 1);
    test::set_cohort({{"A", 1, 2}, {"B", 1, 1}});
    test::set_eigenvectors({0.0, 0.5}, {{1.0, 7.0}, {2.0, 5.0}});
    run_distances(2, 0, 1);
    const double r0 = std::sqrt(50.0);
    const double r1 = std::sqrt(29.0);
    ASSERT_NE(7.0 / r0, 7.0 * (1.0 / r0));
    ASSERT_NE(5.0 / r1, 5.0 * (1.0 / r1));
    EXPECT_EQ(evec_data()[0], 1.0 / r0);
    EXPECT_EQ(evec_data()[2], 7.0 / r0);
    EXPECT_EQ(evec_data()[1], 2.0 / r1);
    EXPECT_EQ(evec_data()[3], 5.0 / r1);
    const double d0 = 1.0 / r0 - 2.0 / r1;
    const double d1 = 7.0 / r0 - 5.0 / r1;
    EXPECT_EQ(dist_at(0, 1), std::sqrt(0.0 + d0 * d0 + d1 * d1));
}

// A cohort large enough for partners to be taken several at a time: every
// distance and minimum equals the per-pair sums in column order, bit for bit.
TEST(CalculateDistance, LargerCohortMatchesThePairwiseSumsExactly) {
    scratch_dir dir;
    test::use_output_dir(dir, "big01", 3);
    constexpr int n = 23, k = 5, nev = 4;
    std::vector<person> people;
    std::vector<std::vector<double>> rows;
    for (int i = 0; i < n; ++i) {
        people.push_back({"P" + std::to_string(i), 1, 1 + (i * 7 % 3 == 0 ? 1 : 0)});
        std::vector<double> row;
        for (int c = 0; c < k; ++c) row.push_back(std::sin(1.3 * (i + 1) + 0.7 * c * c) + 0.01 * c);
        rows.push_back(row);
    }
    test::set_cohort(people);
    test::set_eigenvectors(std::vector<double>(k, 0.1), rows);
    allocate_array(state::sd_ev, k, 1, sizeof(double), "test", "sd_ev");
    for (int c = 0; c < k; ++c) sd_ev_data()[c] = 0.3 + 0.1 * c;
    run_distances(nev, 0, 2);

    std::vector<std::vector<double>> y(n, std::vector<double>(k));
    for (int a = 0; a < n; ++a) {
        double sum = 0.0;
        for (int c = 0; c < k; ++c) sum += rows[a][c] * rows[a][c];
        for (int c = 0; c < k; ++c) y[a][c] = rows[a][c] / std::sqrt(sum) / (c < nev ? sd_ev_data()[c] : 1.0);
    }
    for (int a = 0; a < n; ++a) {
        double other = no_partner, same = no_partner;
        for (int b = 0; b < n; ++b) {
            double sum = 0.0;
            for (int c = 0; c < nev; ++c) sum += (y[a][c] - y[b][c]) * (y[a][c] - y[b][c]);
            const double d = std::sqrt(sum);
            ASSERT_EQ(dist_at(a, b), d) << a << "," << b;
            if (people[a].dx != people[b].dx) other = std::min(other, d);
            else if (a != b) same = std::min(same, d);
        }
        EXPECT_EQ(min_other(a + 1), other) << a;
        EXPECT_EQ(min_same(a + 1), same) << a;
    }
}

TEST(CalculateDistance, NoEigenvectorsGiveZeroDistances) {
    scratch_dir dir;
    set_four_in_subset(dir);
    open_run_log("test");
    run_distances(0, 0, 2);
    close_run_log();
    for (int a = 0; a < 16; ++a) EXPECT_EQ(dist_data()[a], 0.0);
    EXPECT_EQ(min_other(1), 0.0);
    EXPECT_EQ(min_same(1), 0.0);
    EXPECT_EQ(min_same(2), no_partner);
}

TEST(CalculateDistance, AZeroRowGivesNaNDistancesThatNeverLowerAMinimum) {
    scratch_dir dir;
    test::use_output_dir(dir, "nan01", 5);
    test::set_cohort({{"ZERO1", 1, 2}, {"CTRL1", 1, 1}, {"CASE2", 1, 2}});
    test::set_eigenvectors({0.0, 0.5}, {{0.0, 0.0}, {2.0, 0.0}, {0.0, 3.0}});
    open_run_log("test");
    run_distances(2, 2, 2);
    close_run_log();

    EXPECT_TRUE(std::isnan(dist_at(0, 1)));
    EXPECT_TRUE(std::isnan(dist_at(2, 0)));
    EXPECT_DOUBLE_EQ(dist_at(1, 2), std::sqrt(2.0));
    EXPECT_EQ(min_other(1), no_partner);
    EXPECT_EQ(min_same(1), no_partner);
    EXPECT_DOUBLE_EQ(min_other(2), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(min_other(3), std::sqrt(2.0));
    EXPECT_EQ(min_same(3), no_partner);

    const auto lines = test::log_lines(dir);
    EXPECT_TRUE(test::contains(lines, "maximum distance between a case    and the closest control :: 99999.0000 "));
    EXPECT_TRUE(test::contains(lines, "maximum distance between a control and the closest case    ::     1.4142 "));
}

// The maxima when a status is missing from the subset, and for a subset of
// one individual.
TEST(CalculateDistance, MaximaWithoutPartnersOrWithoutQualifyingIndividuals) {
    struct row {
        const char *what;
        std::vector<person> people;
        std::vector<std::vector<double>> rows;
        const char *maxima[4];
    };
    const char *stars = "**********";
    const row rows[] = {
        {"only cases", {{"A", 1, 2}, {"B", 1, 2}}, {{1.0, 0.0}, {0.0, 1.0}},
         {"99999.0000", stars, "    1.4142", stars}},
        {"only controls", {{"A", 1, 1}, {"B", 1, 1}, {"X", 1, 1, 1, 0, 0}}, {{1.0, 0.0}, {0.0, 1.0}},
         {stars, "99999.0000", stars, "    1.4142"}},
        {"one case", {{"A", 1, 2}, {"X", 1, 1, 1, 0, 0}}, {{1.0, 1.0}}, {"99999.0000", stars, "99999.0000", stars}},
    };
    const char *labels[4] = {"maximum distance between a case    and the closest control :: ",
                             "maximum distance between a control and the closest case    :: ",
                             "maximum distance between a case    and the closest case    :: ",
                             "maximum distance between a control and the closest control :: "};
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        test::use_output_dir(dir, "max01", 1);
        test::set_cohort(r.people);
        test::set_eigenvectors({0.0, 0.5}, r.rows);
        open_run_log("test");
        run_distances(2, 2, 2);
        close_run_log();
        const auto lines = test::log_lines(dir);
        ASSERT_EQ(lines.size(), 7u);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(lines[3 + k], std::string(labels[k]) + r.maxima[k] + " ");
    }
    // The last row: a 1 by 1 distance matrix, both minima without partner.
    EXPECT_EQ(extent(state::dist, 0), 1);
    EXPECT_EQ(dist_data()[0], 0.0);
    EXPECT_EQ(min_other(1), no_partner);
    EXPECT_EQ(min_same(1), no_partner);
    EXPECT_EQ(min_other(2), no_partner);
}

// A minimum distance is never NaN when it comes from the distances, so the
// NaN maximum shows only for a column handed over with NaN values.
TEST(CalculateDistance, LargestMinimumPassesOverNaN) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    individual ind[4] = {};
    const std::int32_t dx[] = {2, 2, 1, 2};
    const std::int32_t in_subset[] = {1, 1, 1, 0};
    for (int i = 0; i < 4; ++i) {
        ind[i].dx = dx[i];
        ind[i].in_subset = in_subset[i];
    }
    struct row {
        double column[4];
        std::int32_t dx;
        const char *rendered;
    } rows[] = {
        {{nan, 0.5, 7.0, 9.0}, 2, "    0.5000"},  // NaN passed over, outside the subset ignored
        {{nan, nan, 7.0, 9.0}, 2, "       NaN"},  // every qualifying value NaN
        {{nan, nan, 7.0, 9.0}, 1, "    7.0000"},
        {{0.1, 0.2, 0.3, 0.4}, 0, "**********"},  // nobody qualifies
        {{99999.0, 0.2, 0.3, 0.4}, 2, "99999.0000"},
    };
    for (const row &r : rows) {
        const double v = matching::largest_minimum(ind, 4, r.column, r.dx);
        char out[10];
        render_fixed(out, v, 10, 4);
        EXPECT_EQ(std::string(out, 10), r.rendered);
    }
    EXPECT_EQ(matching::largest_minimum(ind, 4, rows[3].column, 0), -std::numeric_limits<double>::max());
}

}  // namespace
}  // namespace vdx
