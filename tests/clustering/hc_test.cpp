// The merge history of hc_ and the packed positions of ioffset_: worked
// examples for every method, the tie rule, the sentinel, the rejected inputs,
// and seeded comparisons with a plain search of the whole triangle and with
// the algorithm's steps followed literally.
#include "hc_workspace.h"
#include "vardelmotrix.h"
#include "engine/steps.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using ints = std::vector<std::int32_t>;
using reals = std::vector<double>;

struct merge_history {
    ints ia, ib;
    reals crit;
    reals membr;
    ints flag;
};

// data is n x m, column-major.
merge_history cluster(const reals &data, std::int32_t n, std::int32_t m, std::int32_t iopt) {
    vdx::test::hc_workspace w(n, m);
    w.run(data.data(), iopt);
    merge_history h{w.ia, w.ib, w.crit, w.membr, w.flag};
    h.ia.pop_back();  // only steps 1..n-1 are results
    h.ib.pop_back();
    h.crit.pop_back();
    return h;
}

std::int32_t offset(std::int32_t n, std::int32_t i, std::int32_t j) { return ioffset_(&n, &i, &j); }

TEST(Ioffset, NumbersThePairsRowByRow) {
    EXPECT_EQ(offset(4, 1, 2), 1);
    EXPECT_EQ(offset(4, 1, 4), 3);
    EXPECT_EQ(offset(4, 2, 3), 4);
    EXPECT_EQ(offset(4, 3, 4), 6);
    std::int32_t expected = 0;
    for (std::int32_t i = 1; i < 9; ++i)
        for (std::int32_t j = i + 1; j <= 9; ++j) EXPECT_EQ(offset(9, i, j), ++expected) << i << "," << j;
}

// The largest triangle whose length is a 4-byte integer: the 4-byte products
// of the formula pass 2^31 here and must still give the true position.
TEST(Ioffset, IsExactUpToTheLargestTriangle) {
    constexpr std::int64_t n = 65536;
    const auto exact = [](std::int64_t i, std::int64_t j) { return j + (i - 1) * n - i * (i + 1) / 2; };
    for (const auto &[i, j] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {1, 2}, {30000, 50000}, {46341, 46342}, {50000, 65536}, {65535, 65536}}) {
        EXPECT_EQ(offset(static_cast<std::int32_t>(n), static_cast<std::int32_t>(i), static_cast<std::int32_t>(j)),
                  exact(i, j))
            << i << "," << j;
    }
    EXPECT_EQ(offset(65536, 65535, 65536), 2147450880);  // n(n-1)/2
}

TEST(Hc, TwoObjectsMergeOnceAtTheirSquaredDistance) {
    const reals points = {0.0, 3.0, 0.0, 4.0};  // (0,0) and (3,4)
    for (const std::int32_t iopt : {1, 2, 3, 4, 5, 6, 7, 0, 8}) {
        const merge_history h = cluster(points, 2, 2, iopt);
        EXPECT_EQ(h.ia, ints{1}) << iopt;
        EXPECT_EQ(h.ib, ints{2}) << iopt;
        EXPECT_EQ(h.crit, reals{iopt == 1 ? 12.5 : 25.0}) << iopt;
        EXPECT_EQ(h.membr[0], 2.0) << iopt;
        EXPECT_EQ(h.flag, (ints{1, 0})) << iopt;
    }
}

// Objects on a line at 0, 1, 3, 7: squared distances 1, 9, 49 from the first,
// 4, 36 from the second, 16 between the last two. Every method merges (1,2),
// then (1,3), then (1,4); the heights follow the method table step by step.
TEST(Hc, EveryMethodOnObjectsOnALine) {
    const reals line = {0.0, 1.0, 3.0, 7.0};
    struct method_case {
        std::int32_t iopt;
        reals crit;
    };
    const double ward_13 = ((1.0 + 1.0) * 4.5 + (1.0 + 1.0) * 2.0 - 1.0 * 0.5) / (1.0 + 1.0 + 1.0);
    const double ward_14 = ((1.0 + 1.0) * 24.5 + (1.0 + 1.0) * 18.0 - 1.0 * 0.5) / (1.0 + 1.0 + 1.0);
    const std::vector<method_case> cases = {
        {1, {0.5, ward_13, ((2.0 + 1.0) * ward_14 + (1.0 + 1.0) * 8.0 - 1.0 * ward_13) / (1.0 + 2.0 + 1.0)}},
        {2, {1.0, 4.0, 16.0}},
        {3, {1.0, 9.0, 49.0}},
        {4, {1.0, 6.5, (2.0 * 42.5 + 1.0 * 16.0) / (1.0 + 2.0)}},
        {5, {1.0, 6.5, 29.25}},
        {6, {1.0, 6.25, 27.5625}},  // median points 0.5, then 1.75, against 7
        {7, {1.0, 6.25, (2.0 * 42.25 + 1.0 * 16.0 - 2.0 * 1.0 * 6.25 / (2.0 + 1.0)) / (2.0 + 1.0)}},
        // Not a method: the initial squared distances decide throughout.
        {0, {1.0, 9.0, 49.0}},
        {8, {1.0, 9.0, 49.0}},
        {-1, {1.0, 9.0, 49.0}},
    };
    for (const method_case &c : cases) {
        const merge_history h = cluster(line, 4, 1, c.iopt);
        EXPECT_EQ(h.ia, (ints{1, 1, 1})) << c.iopt;
        EXPECT_EQ(h.ib, (ints{2, 3, 4})) << c.iopt;
        EXPECT_EQ(h.crit, c.crit) << c.iopt;
        EXPECT_EQ(h.membr[0], 4.0) << c.iopt;
        EXPECT_EQ(h.flag, (ints{1, 0, 0, 0})) << c.iopt;
    }
    // Ward's heights are the increases of the within-cluster sum of squares.
    const merge_history ward = cluster(line, 4, 1, 1);
    EXPECT_NEAR(ward.crit[2], 0.75 * (7.0 - 4.0 / 3.0) * (7.0 - 4.0 / 3.0), 1e-12);
}

TEST(Hc, TiesGoToTheLowestNumbers) {
    struct tie_case {
        const char *what;
        std::int32_t n, m, iopt;
        reals data;
        ints ia, ib;
        reals crit;
    };
    reals unit(36, 0.0);
    for (std::size_t i = 0; i < 6; ++i) unit[i + 6 * i] = 1.0;
    const std::vector<tie_case> cases = {
        // Every halved squared distance is 1 and Ward keeps equal values.
        {"unit vectors, Ward", 6, 6, 1, unit, {1, 1, 1, 1, 1}, {2, 3, 4, 5, 6}, {1, 1, 1, 1, 1}},
        {"unit vectors, single", 6, 6, 2, unit, {1, 1, 1, 1, 1}, {2, 3, 4, 5, 6}, {2, 2, 2, 2, 2}},
        // (1,2) and (2,3) tie: the lower cluster 1 merges first.
        {"line 0 1 2, single", 3, 1, 2, {0, 1, 2}, {1, 1}, {2, 3}, {1, 1}},
        // Corners (0,0) (1,0) (0,1) (1,1): sides tie, 1 takes its lowest neighbour.
        {"unit square, single", 4, 2, 2, {0, 1, 0, 1, 0, 0, 1, 1}, {1, 1, 1}, {2, 3, 4}, {1, 1, 1}},
        {"unit square, complete", 4, 2, 3, {0, 1, 0, 1, 0, 0, 1, 1}, {1, 3, 1}, {2, 4, 3}, {1, 1, 2}},
    };
    for (const tie_case &c : cases) {
        const merge_history h = cluster(c.data, c.n, c.m, c.iopt);
        EXPECT_EQ(h.ia, c.ia) << c.what;
        EXPECT_EQ(h.ib, c.ib) << c.what;
        EXPECT_EQ(h.crit, c.crit) << c.what;
    }
}

TEST(Hc, IdenticalObjectsMergeFirstAtZero) {
    const reals points = {5.0, 0.0, 5.0, 9.0};
    for (const std::int32_t iopt : {1, 2, 3, 4, 5, 6, 7}) {
        const merge_history h = cluster(points, 4, 1, iopt);
        EXPECT_EQ(h.ia[0], 1) << iopt;
        EXPECT_EQ(h.ib[0], 3) << iopt;
        EXPECT_EQ(h.crit[0], 0.0) << iopt;
        EXPECT_EQ(h.ia[2], 1) << iopt;
    }
}

// The search starts from the single-precision value nearest 1.0e20, which is
// above the double 1.0e20: squared distances between the two are mergeable.
TEST(Hc, DissimilaritiesUpToTheSinglePrecisionSentinelAreMerged) {
    for (const double x : {1.0e10, 1.00000001e10}) {
        const merge_history h = cluster({0.0, x}, 2, 1, 2);
        EXPECT_EQ(h.ib, ints{2}) << x;
        EXPECT_EQ(h.crit, reals{x * x}) << x;
        EXPECT_GE(h.crit[0], 1.0e20) << x;
    }
}

struct rejected_case {
    const char *what;
    std::int32_t n, m, len, iopt;
    reals data;
    const char *message;
};

void run_rejected(const rejected_case &c) {
    const auto nz = static_cast<std::size_t>(c.n > 0 ? c.n : 1);
    ints ia(nz), ib(nz), nn(nz), flag(nz);
    reals crit(nz), membr(nz), disnn(nz), diss(static_cast<std::size_t>(c.len > 0 ? c.len : 1));
    vdx::steps::hc(&c.n, &c.m, &c.len, &c.iopt, c.data.data(), ia.data(), ib.data(), crit.data(), membr.data(),
                   nn.data(), disnn.data(), flag.data(), diss.data());
}

TEST(HcFailure, RejectsInputItCannotCluster) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<rejected_case> cases = {
        {"one object", 1, 1, 0, 1, {1.0}, "error in hc: the number of objects is 1, at least 2"},
        {"no object", 0, 1, 0, 1, {}, "error in hc: the number of objects is 0, at least 2"},
        {"short triangle", 3, 1, 2, 1, {0, 1, 2},
         "error in hc: the dissimilarity vector has length 2, not n\\(n-1\\)/2 = 3"},
        {"long triangle", 3, 1, 4, 2, {0, 1, 2}, "has length 4, not n\\(n-1\\)/2 = 3"},
        {"not a number", 3, 2, 3, 1, {0, 1, 2, 0, nan, 0},
         "error in hc: variable 2 of object 2 is not a finite number"},
        {"infinite", 2, 1, 1, 3, {-inf, 0}, "variable 1 of object 1 is not a finite number"},
        // Finite coordinates whose squared distance overflows.
        {"overflow", 2, 1, 1, 2, {0, 1e200}, "dissimilarity of objects 1 and 2 is not a finite number below 1.0E\\+20"},
        {"above the sentinel", 3, 1, 3, 2, {0, 1, 1.0000001e10}, "dissimilarity of objects 1 and 3 is not a finite"},
        // Ward on half squared distances 0, 0.9e20, 0.9e20: after merging the
        // identical pair the update gives 1.2e20, past anything mergeable.
        {"grows past the sentinel", 3, 1, 3, 1, {0, 0, std::sqrt(1.8e20)},
         "error in hc: at merge step 2 no two clusters are closer than 1.0E\\+20"},
    };
    for (const rejected_case &c : cases) {
        EXPECT_RUN_ERROR(run_rejected(c), 2, c.message)
            << c.what;
    }
}

reals random_points(std::mt19937 &gen, std::int32_t n, std::int32_t m) {
    std::normal_distribution<double> coordinate(0.0, 1.0);
    reals data(static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    for (double &x : data) x = coordinate(gen);
    // A few well separated groups, so that the history has structure.
    for (std::int32_t i = 0; i < n; ++i) data[static_cast<std::size_t>(i)] += 6.0 * (i % 3);
    return data;
}

TEST(Hc, ReducibleMethodsAgreeWithASearchOfTheWholeTriangle) {
    std::mt19937 gen(1234);
    for (const std::int32_t iopt : {1, 2, 3, 4, 5}) {
        for (const std::int32_t n : {3, 10, 57}) {
            const reals data = random_points(gen, n, 4);
            const merge_history fast = cluster(data, n, 4, iopt);
            const vdx::test::plain_history full = vdx::test::full_search_history(data, n, 4, iopt);
            EXPECT_EQ(fast.ia, full.ia) << "method " << iopt << ", n = " << n;
            EXPECT_EQ(fast.ib, full.ib) << "method " << iopt << ", n = " << n;
            EXPECT_EQ(fast.crit, full.crit) << "method " << iopt << ", n = " << n;
        }
    }
}

// Median and centroid on squared distances: each height is the squared
// distance between the two clusters' centres, where a merged cluster's centre
// is the mean of its objects (centroid) or the midpoint of its two parts'
// centres (median). The centres are followed here through the history.
TEST(Hc, MedianAndCentroidHeightsAreSquaredDistancesOfTheCentres) {
    std::mt19937 gen(99);
    const std::int32_t n = 40;
    const std::int32_t m = 3;
    const reals data = random_points(gen, n, m);
    for (const std::int32_t iopt : {6, 7}) {
        const merge_history h = cluster(data, n, m, iopt);
        std::vector<reals> centre(n, reals(m));
        reals size(n, 1.0);
        for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i)
            for (std::size_t k = 0; k < static_cast<std::size_t>(m); ++k) centre[i][k] = data[i + n * k];
        std::vector<bool> live(n, true);
        for (std::size_t s = 0; s + 1 < static_cast<std::size_t>(n); ++s) {
            const auto a = static_cast<std::size_t>(h.ia[s] - 1);
            const auto b = static_cast<std::size_t>(h.ib[s] - 1);
            ASSERT_LT(a, b);
            ASSERT_TRUE(live[a] && live[b]) << "step " << s + 1;
            double squared = 0.0;
            for (std::size_t k = 0; k < static_cast<std::size_t>(m); ++k)
                squared += (centre[a][k] - centre[b][k]) * (centre[a][k] - centre[b][k]);
            EXPECT_NEAR(h.crit[s], squared, 1e-9 * (1.0 + squared)) << "method " << iopt << ", step " << s + 1;
            const double wa = iopt == 7 ? size[a] / (size[a] + size[b]) : 0.5;
            for (std::size_t k = 0; k < static_cast<std::size_t>(m); ++k)
                centre[a][k] = wa * centre[a][k] + (1.0 - wa) * centre[b][k];
            size[a] += size[b];
            live[b] = false;
        }
        EXPECT_EQ(h.ia.back(), 1);
    }
}

// The steps of hc_ written out one by one, for the comparison below.
struct literal_history {
    ints ia, ib;
    reals crit;
};

literal_history literal_hc(std::int32_t n, std::int32_t m, std::int32_t iopt, const reals &data) {
    const double sentinel = static_cast<double>(1.0e20f);
    const auto at = [](std::int32_t p) { return static_cast<std::size_t>(p - 1); };
    const auto pos = [&](std::int32_t i, std::int32_t j) {
        const std::int32_t lo = i < j ? i : j, hi = i < j ? j : i;
        return at(ioffset_(&n, &lo, &hi));
    };
    reals diss(static_cast<std::size_t>(n) * static_cast<std::size_t>(n - 1) / 2);
    reals membr(static_cast<std::size_t>(n), 1.0), disnn(static_cast<std::size_t>(n));
    ints flag(static_cast<std::size_t>(n), 1), nn(static_cast<std::size_t>(n), 0);
    for (std::int32_t i = 1; i < n; ++i)
        for (std::int32_t j = i + 1; j <= n; ++j) {
            double d = 0.0;
            for (std::int32_t k = 0; k < m; ++k) {
                const double x = data[at(i) + static_cast<std::size_t>(n * k)] -
                                 data[at(j) + static_cast<std::size_t>(n * k)];
                d += x * x;
            }
            if (iopt == 1) d *= 0.5;
            diss[pos(i, j)] = d;
        }
    const auto rescan = [&](std::int32_t i) {
        double dmin = sentinel;
        std::int32_t jm = 0;
        for (std::int32_t j = i + 1; j <= n; ++j)
            if (flag[at(j)] == 1 && diss[pos(i, j)] < dmin) {
                dmin = diss[pos(i, j)];
                jm = j;
            }
        nn[at(i)] = jm;
        disnn[at(i)] = dmin;
    };
    for (std::int32_t i = 1; i < n; ++i) rescan(i);
    literal_history h;
    for (std::int32_t ncl = n; ncl > 1;) {
        double dmin = sentinel;
        std::int32_t im = 0, jm = 0;
        for (std::int32_t i = 1; i < n; ++i)
            if (flag[at(i)] == 1 && disnn[at(i)] < dmin) {
                dmin = disnn[at(i)];
                im = i;
                jm = nn[at(i)];
            }
        --ncl;
        const std::int32_t i2 = im < jm ? im : jm, j2 = im < jm ? jm : im;
        h.ia.push_back(i2);
        h.ib.push_back(j2);
        h.crit.push_back(dmin);
        flag[at(j2)] = 0;
        dmin = sentinel;
        std::int32_t jj = 0;
        const double dij = diss[pos(i2, j2)];
        const double ni = membr[at(i2)], nj = membr[at(j2)];
        for (std::int32_t k = 1; k <= n; ++k) {
            if (flag[at(k)] != 1 || k == i2) continue;
            const double dik = diss[pos(i2, k)], djk = diss[pos(j2, k)], nk = membr[at(k)];
            double v = dik;
            switch (iopt) {
            case 1: v = ((ni + nk) * dik + (nj + nk) * djk - nk * dij) / (nj + ni + nk); break;
            case 2: v = djk < dik ? djk : dik; break;
            case 3: v = djk > dik ? djk : dik; break;
            case 4: v = (ni * dik + nj * djk) / (nj + ni); break;
            case 5: v = 0.5 * dik + 0.5 * djk; break;
            case 6: v = 0.5 * dik + 0.5 * djk - 0.25 * dij; break;
            case 7: v = (ni * dik + nj * djk - ni * nj * dij / (ni + nj)) / (ni + nj); break;
            default: break;
            }
            diss[pos(i2, k)] = v;
            if (k > i2 && v < dmin) {
                dmin = v;
                jj = k;
            }
        }
        membr[at(i2)] = ni + nj;
        disnn[at(i2)] = dmin;
        nn[at(i2)] = jj;
        for (std::int32_t i = 1; i < n; ++i)
            if (flag[at(i)] == 1 && (nn[at(i)] == i2 || nn[at(i)] == j2)) rescan(i);
    }
    return h;
}

// hc_ against its steps followed literally: packed triangle through
// ioffset_, the neighbour list with strict comparisons from the sentinel,
// the update of the merged cluster and the rescan of the rows that pointed at
// one of the merged pairs. Points on a small integer grid make many equal
// dissimilarities, so the tie rules and the rows left alone decide the
// history; the median and centroid methods, for which the neighbour list is
// no guarantee, must follow it all the same.
TEST(Hc, EveryMethodFollowsItsLiteralStepsOnTiedGridPoints) {
    std::mt19937 gen(4242);
    for (const std::int32_t n : {5, 12, 30}) {
        for (const std::int32_t grid : {2, 4}) {
            const std::int32_t m = 2;
            std::uniform_int_distribution<int> coordinate(0, grid);
            reals data(static_cast<std::size_t>(n * m));
            for (double &x : data) x = coordinate(gen);
            for (const std::int32_t iopt : {0, 1, 2, 3, 4, 5, 6, 7}) {
                SCOPED_TRACE(testing::Message() << "n = " << n << ", grid " << grid << ", method " << iopt);
                const literal_history want = literal_hc(n, m, iopt, data);
                const merge_history got = cluster(data, n, m, iopt);
                EXPECT_EQ(got.ia, want.ia);
                EXPECT_EQ(got.ib, want.ib);
                EXPECT_EQ(got.crit, want.crit);
            }
        }
    }
}

}  // namespace
