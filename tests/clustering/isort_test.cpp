// The integer sort: the exact order it leaves among equal values (which the
// cluster determination depends on), the carried array, and its two messages.
#include "vardelmotrix.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using values = std::vector<std::int32_t>;

struct sort_case {
    std::int32_t k;
    values ix, iy, want_ix, want_iy;
};

void run_sort(values &ix, values &iy, std::int32_t k) {
    const auto n = static_cast<std::int32_t>(ix.size());
    isort_(ix.data(), iy.data(), &n, &k);
}

// Worked through the steps of the method by hand: pivot fraction 0.4140625,
// median of three, scans that stop on equal values.
TEST(Isort, TieOrderOfTheWorkedExamples) {
    const std::vector<sort_case> cases = {
        {-2, {5, 5}, {1, 2}, {5, 5}, {1, 2}},
        {-2, {2, 2, 2}, {1, 2, 3}, {2, 2, 2}, {1, 2, 3}},
        {-2, {3, 1, 2}, {1, 2, 3}, {3, 2, 1}, {1, 3, 2}},
        {2, {3, 1, 2}, {1, 2, 3}, {1, 2, 3}, {2, 3, 1}},
        {-2, {1, 4, 2, 4, 3}, {1, 2, 3, 4, 5}, {4, 4, 3, 2, 1}, {2, 4, 5, 3, 1}},
        // Equal values do not keep their input order.
        {-2, {7, 3, 7, 1, 3, 7}, {1, 2, 3, 4, 5, 6}, {7, 7, 7, 3, 3, 1}, {1, 3, 6, 5, 2, 4}},
    };
    for (const sort_case &c : cases) {
        values ix = c.ix;
        values iy = c.iy;
        run_sort(ix, iy, c.k);
        EXPECT_EQ(ix, c.want_ix) << "k = " << c.k << ", first value " << c.ix.front();
        EXPECT_EQ(iy, c.want_iy) << "k = " << c.k << ", first value " << c.ix.front();
    }
}

TEST(Isort, OneValueIsLeftAsItIsForEveryControl) {
    for (const std::int32_t k : {2, 1, -1, -2}) {
        values ix = {42};
        values iy = {-9};
        run_sort(ix, iy, k);
        EXPECT_EQ(ix, values{42}) << k;
        EXPECT_EQ(iy, values{-9}) << k;
    }
}

// Seeded tie-heavy inputs sorted by a separate program written from the
// method's definition with its literal negate-sort-negate (see the .f90
// beside the data file): every value and every carried value must match.
TEST(Isort, MatchesTheReferenceVectorsExactly) {
    std::ifstream in(vdx::test::data_path("clustering/isort_reference.txt"));
    ASSERT_TRUE(in) << "missing fixture";
    const auto read_row = [&in](std::size_t n) {
        std::string line;
        std::getline(in, line);
        std::istringstream fields(line);
        values row(n);
        for (auto &v : row) fields >> v;
        return row;
    };
    int cases = 0;
    std::string header;
    while (std::getline(in, header)) {
        std::istringstream h(header);
        std::size_t n = 0;
        std::int32_t k = 0;
        h >> n >> k;
        values ix = read_row(n);
        values iy = read_row(n);
        const values want_ix = read_row(n);
        const values want_iy = read_row(n);
        run_sort(ix, iy, k);
        EXPECT_EQ(ix, want_ix) << "case " << cases + 1;
        EXPECT_EQ(iy, want_iy) << "case " << cases + 1;
        ++cases;
    }
    EXPECT_TRUE(in.eof()) << "the fixture was not read to its end";
    EXPECT_GT(cases, 0) << "the fixture holds no case";
}

// Order and pairing on larger random inputs, including the extreme values
// (the decreasing sort of -2^31 is where a literal negation would overflow).
TEST(Isort, SortsAndKeepsPairsTogether) {
    std::mt19937 gen(4242);
    for (const std::int32_t k : {2, 1, -1, -2}) {
        for (const std::size_t n : {2U, 3U, 17U, 1000U, 20000U}) {
            std::uniform_int_distribution<std::int32_t> pick(-50, 50);
            values ix(n);
            values iy(n);
            for (std::size_t p = 0; p < n; ++p) {
                ix[p] = pick(gen);
                iy[p] = static_cast<std::int32_t>(p);
            }
            ix[0] = std::numeric_limits<std::int32_t>::min();
            ix[n - 1] = std::numeric_limits<std::int32_t>::max();
            std::vector<std::pair<std::int32_t, std::int32_t>> pairs_before;
            for (std::size_t p = 0; p < n; ++p) pairs_before.emplace_back(ix[p], iy[p]);
            const values iy_before = iy;

            run_sort(ix, iy, k);

            if (k > 0) EXPECT_TRUE(std::is_sorted(ix.begin(), ix.end())) << k << " " << n;
            else EXPECT_TRUE(std::is_sorted(ix.rbegin(), ix.rend())) << k << " " << n;
            if (k == 2 || k == -2) {
                std::vector<std::pair<std::int32_t, std::int32_t>> pairs_after;
                for (std::size_t p = 0; p < n; ++p) pairs_after.emplace_back(ix[p], iy[p]);
                std::sort(pairs_before.begin(), pairs_before.end());
                std::sort(pairs_after.begin(), pairs_after.end());
                EXPECT_EQ(pairs_after, pairs_before) << k << " " << n;
            } else {
                EXPECT_EQ(iy, iy_before) << k << " " << n;
            }
        }
    }
}

TEST(Isort, WithoutCarryTheSecondArrayIsNeverTouched) {
    for (const std::int32_t k : {1, -1}) {
        values ix = {4, 9, 1, 4, 7};
        const std::int32_t n = 5;
        isort_(ix.data(), nullptr, &n, &k);  // any access to iy would crash
        EXPECT_EQ(ix, (k == 1 ? values{1, 4, 4, 7, 9} : values{9, 7, 4, 4, 1}));
    }
}

TEST(Isort, ArgumentErrorsPrintOneMessageAndLeaveTheArrays) {
    const std::string count_message = " The number of values to be sorted is not positive.\r\n";
    const std::string control_message = " The sort control parameter, K, is not 2, 1, -1, or -2.\r\n";
    struct error_case {
        std::int32_t n, k;
        std::string message;
    };
    const std::vector<error_case> cases = {
        {0, 2, count_message}, {-3, -1, count_message}, {0, 5, count_message},  // the count is checked first
        {3, 3, control_message}, {3, 0, control_message}, {1, -3, control_message},
    };
    for (const error_case &c : cases) {
        values ix = {3, 1, 2};
        values iy = {1, 2, 3};
        testing::internal::CaptureStdout();
        isort_(ix.data(), iy.data(), &c.n, &c.k);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << "n = " << c.n << ", k = " << c.k;
        EXPECT_EQ(ix, (values{3, 1, 2}));
        EXPECT_EQ(iy, (values{1, 2, 3}));
    }
}

TEST(Isort, ASortWritesNothing) {
    values ix = {2, 1};
    values iy = {1, 2};
    testing::internal::CaptureStdout();
    run_sort(ix, iy, -2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
