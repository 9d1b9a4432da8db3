// Cluster memberships from a merge history (hcass_): worked histories, a
// direct step-by-step rendering of the definition on seeded histories, the
// labelling rules, and the rejected arguments.
#include "hc_workspace.h"
#include "vardelmotrix.h"
#include "engine/steps.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using ints = std::vector<std::int32_t>;

constexpr std::int32_t untouched = -7;

struct memberships {
    ints iclass;  // n x lev, column-major
    ints hvals;
    ints column(std::int32_t n, std::int32_t j) const {
        return ints(iclass.begin() + n * (j - 1), iclass.begin() + n * j);
    }
};

memberships assign(std::int32_t n, const ints &ia, const ints &ib, std::int32_t lev) {
    // One guard entry past hvals(lev) and past column lev shows any write beyond them.
    constexpr std::int32_t guard = -12345;
    const auto cells = static_cast<std::size_t>(n) * static_cast<std::size_t>(lev);
    memberships r{ints(cells + 1, untouched), ints(static_cast<std::size_t>(lev) + 1, untouched)};
    r.iclass.back() = guard;
    r.hvals.back() = guard;
    ints a = ia, b = ib;
    a.resize(static_cast<std::size_t>(n));  // the history arrays hold n entries
    b.resize(static_cast<std::size_t>(n));
    const double unused = 0.0;
    hcass_(&n, a.data(), b.data(), &unused, &lev, r.iclass.data(), r.hvals.data());
    EXPECT_EQ(r.iclass.back(), guard) << "written past iclass";
    EXPECT_EQ(r.hvals.back(), guard) << "written past hvals";
    r.iclass.pop_back();
    r.hvals.pop_back();
    return r;
}

// The definition followed literally: every object is followed through the
// first `level` merges on its own, and every label is searched in hvals.
// The one liberty: the identifier list never grows past lev entries.
memberships assign_literally(std::int32_t n, const ints &ia, const ints &ib, std::int32_t lev, const ints &hvals0) {
    memberships r{ints(static_cast<std::size_t>(n) * static_cast<std::size_t>(lev), untouched), hvals0};
    ints &hv = r.hvals;
    const auto listed = [&](std::int32_t id, std::int32_t count) {
        return std::find(hv.begin(), hv.begin() + count, id) != hv.begin() + count;
    };
    hv[0] = 1;
    hv[1] = ib[n - 2];
    std::int32_t loc = 3;
    for (std::int32_t s = n - 2; s >= n - lev && s >= 1; --s) {
        if (!listed(ia[s - 1], loc - 1) && loc <= lev) hv[loc++ - 1] = ia[s - 1];
        if (!listed(ib[s - 1], loc - 1) && loc <= lev) hv[loc++ - 1] = ib[s - 1];
    }
    for (std::int32_t level = n - lev; level <= n - 2; ++level)
        for (std::int32_t i = 1; i <= n; ++i) {
            std::int32_t icl = i;
            for (std::int32_t t = 1; t <= level; ++t)
                if (ib[t - 1] == icl) icl = ia[t - 1];
            r.iclass[i - 1 + n * (n - level - 2)] = icl;
        }
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t j = 1; j <= lev - 1; ++j) {
            std::int32_t &entry = r.iclass[i - 1 + n * (j - 1)];
            if (entry == 1) continue;
            for (std::int32_t L = 2; L <= lev; ++L)
                if (hv[L - 1] == entry) {
                    entry = L;
                    break;
                }
        }
    return r;
}

// A valid history of n - 1 steps.
void random_valid_history(std::mt19937 &gen, std::int32_t n, ints &ia, ints &ib) {
    vdx::test::random_merge_history(gen, n, ia, ib);
    ia.pop_back();
    ib.pop_back();
}

TEST(Hcass, FourObjectHistory) {
    const ints ia = {1, 3, 1};
    const ints ib = {2, 4, 3};
    const memberships three = assign(4, ia, ib, 3);
    EXPECT_EQ(three.hvals, (ints{1, 3, 4}));
    EXPECT_EQ(three.column(4, 1), (ints{1, 1, 2, 2}));
    EXPECT_EQ(three.column(4, 2), (ints{1, 1, 2, 3}));
    EXPECT_EQ(three.column(4, 3), ints(4, untouched)) << "column lev is not written";

    // lev = n: the last column gives every object its own label, in the
    // order clusters appear from the top: 1, then 3, 4 and 2.
    const memberships all = assign(4, ia, ib, 4);
    EXPECT_EQ(all.hvals, (ints{1, 3, 4, 2}));
    EXPECT_EQ(all.column(4, 1), (ints{1, 1, 2, 2}));
    EXPECT_EQ(all.column(4, 2), (ints{1, 1, 2, 3}));
    EXPECT_EQ(all.column(4, 3), (ints{1, 4, 2, 3}));
    EXPECT_EQ(all.column(4, 4), ints(4, untouched));
}

TEST(Hcass, TwoClustersWriteOnlyTheFirstColumn) {
    // Object 1 absorbs 2, then 3, then 4: the last one alone is label 2.
    const memberships r = assign(4, {1, 1, 1}, {2, 3, 4}, 2);
    EXPECT_EQ(r.hvals, (ints{1, 4}));
    EXPECT_EQ(r.column(4, 1), (ints{1, 1, 1, 2}));
    EXPECT_EQ(r.column(4, 2), ints(4, untouched));
    // Two objects: one merge, each its own cluster.
    const memberships two = assign(2, {1}, {2}, 2);
    EXPECT_EQ(two.column(2, 1), (ints{1, 2}));
}

TEST(Hcass, AgreesWithTheDefinitionOnSeededHistories) {
    std::mt19937 gen(777);
    for (const std::int32_t n : {2, 3, 4, 9, 33, 64}) {
        for (const std::int32_t lev : {2, 3, n / 2, n - 1, n}) {
            if (lev < 2 || lev > n) continue;
            for (int round = 0; round < 4; ++round) {
                ints ia, ib;
                random_valid_history(gen, n, ia, ib);
                const memberships fast = assign(n, ia, ib, lev);
                const memberships literal = assign_literally(n, ia, ib, lev, ints(lev, untouched));
                ASSERT_EQ(fast.hvals, literal.hvals) << "n = " << n << ", lev = " << lev;
                ASSERT_EQ(fast.iclass, literal.iclass) << "n = " << n << ", lev = " << lev;
            }
        }
    }
}

// Histories that no clustering produces (pairs in any order, repeated or
// dead numbers) still lie within 1..n: the result is the definition's, and
// nothing is written outside hvals(1..lev).
TEST(Hcass, AgreesWithTheDefinitionOnArbitraryHistories) {
    std::mt19937 gen(31337);
    for (const std::int32_t n : {2, 5, 12, 40}) {
        std::uniform_int_distribution<std::int32_t> object(1, n);
        for (const std::int32_t lev : {2, n / 2 + 1, n}) {
            if (lev > n) continue;
            for (int round = 0; round < 10; ++round) {
                ints ia(static_cast<std::size_t>(n - 1)), ib(static_cast<std::size_t>(n - 1));
                for (auto &v : ia) v = object(gen);
                for (auto &v : ib) v = object(gen);
                const memberships fast = assign(n, ia, ib, lev);
                const memberships literal = assign_literally(n, ia, ib, lev, ints(lev, untouched));
                ASSERT_EQ(fast.hvals, literal.hvals) << "n = " << n << ", lev = " << lev;
                ASSERT_EQ(fast.iclass, literal.iclass) << "n = " << n << ", lev = " << lev;
            }
        }
    }
}

// On histories built by hc_: column j holds j + 1 labels 1..j+1; going from
// column j to j + 1 exactly one cluster splits, the part with its lowest
// object keeps the label and the other part takes j + 2.
TEST(Hcass, LabelsFollowTheSplitsOfTheTree) {
    std::mt19937 gen(5);
    std::normal_distribution<double> coordinate(0.0, 1.0);
    const std::int32_t n = 30, m = 2;
    std::vector<double> data(static_cast<std::size_t>(n * m));
    for (double &x : data) x = coordinate(gen);
    vdx::test::hc_workspace w(n, m);
    w.run(data.data(), 1);
    ints ia = w.ia, ib = w.ib;
    ia.pop_back();
    ib.pop_back();
    const memberships r = assign(n, ia, ib, n);
    for (std::int32_t j = 1; j <= n - 1; ++j) {
        const ints col = r.column(n, j);
        EXPECT_EQ(col[0], 1);
        EXPECT_EQ(std::set<std::int32_t>(col.begin(), col.end()).size(), static_cast<std::size_t>(j + 1)) << j;
        EXPECT_EQ(*std::max_element(col.begin(), col.end()), j + 1) << j;
        if (j == n - 1) break;
        const ints next = r.column(n, j + 1);
        for (std::int32_t i = 0; i < n; ++i) {
            EXPECT_TRUE(next[i] == col[i] || next[i] == j + 2) << "object " << i + 1 << ", column " << j;
        }
        // The new label's members all came from one cluster, not holding its lowest object.
        std::set<std::int32_t> parents;
        std::int32_t lowest_new = n + 1;
        for (std::int32_t i = 0; i < n; ++i)
            if (next[i] == j + 2) {
                parents.insert(col[i]);
                lowest_new = std::min(lowest_new, i);
            }
        ASSERT_EQ(parents.size(), 1U) << j;
        const auto parent = *parents.begin();
        const std::int32_t lowest_parent =
            static_cast<std::int32_t>(std::find(col.begin(), col.end(), parent) - col.begin());
        EXPECT_LT(lowest_parent, lowest_new) << j;
    }
}

struct rejected_case {
    const char *what;
    std::int32_t n, lev;
    ints ia, ib;
    const char *message;
};

void run_rejected(const rejected_case &c) {
    ints iclass(static_cast<std::size_t>(std::max(c.n, 1) * std::max(c.lev, 1)));
    ints hvals(static_cast<std::size_t>(std::max(c.lev, 1)));
    ints a = c.ia, b = c.ib;
    a.resize(static_cast<std::size_t>(std::max(c.n, 1)));
    b.resize(static_cast<std::size_t>(std::max(c.n, 1)));
    const double unused = 0.0;
    vdx::steps::hcass(&c.n, a.data(), b.data(), &unused, &c.lev, iclass.data(), hvals.data());
}

TEST(HcassFailure, RejectsArgumentsOutsideTheHistory) {
    const std::vector<rejected_case> cases = {
        {"one cluster", 4, 1, {1, 3, 1}, {2, 4, 3},
         "error in hcass: the number of clusters wanted is 1, not within 2..4"},
        {"more clusters than objects", 4, 5, {1, 3, 1}, {2, 4, 3}, "wanted is 5, not within 2..4"},
        {"one object", 1, 2, {}, {}, "wanted is 2, not within 2..1"},
        {"object 0", 4, 2, {1, 0, 1}, {2, 4, 3},
         "error in hcass: merge step 2 joins clusters 0 and 4, not both within 1..4"},
        {"object n + 1", 4, 3, {1, 3, 1}, {2, 4, 5}, "merge step 3 joins clusters 1 and 5"},
    };
    for (const rejected_case &c : cases)
        EXPECT_RUN_ERROR(run_rejected(c), 2, c.message) << c.what;
}

}  // namespace
