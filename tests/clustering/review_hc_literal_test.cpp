// hc_ against its steps followed literally: packed triangle through
// ioffset_, the neighbour list with strict comparisons from the sentinel,
// the update of the merged cluster and the rescan of the rows that pointed at
// one of the merged pairs. Points on a small integer grid make many equal
// dissimilarities, so the tie rules and the rows left alone decide the
// history; the median and centroid methods, for which the neighbour list is
// no guarantee, must follow it all the same.
#include "vardelmotrix.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

using ints = std::vector<std::int32_t>;
using reals = std::vector<double>;

// One entry per merge, in the order made: the lower number in ia, the higher in ib, both counted
// from 1, and in crit the dissimilarity at which they joined.
struct history {
    ints ia, ib;
    reals crit;
};

history literal_hc(std::int32_t n, std::int32_t m, std::int32_t iopt, const reals &data) {
    // The float nearest to 1e20, widened, is slightly above the double 1e20, so the cast is not
    // the same as writing the literal 1e20.
    const double sentinel = static_cast<double>(1.0e20f);
    const auto at = [](std::int32_t p) { return static_cast<std::size_t>(p - 1); };
    // Puts the smaller number first before asking ioffset_, so pos(5, 2) and pos(2, 5) name the
    // same element. The offset counts from 1 like the cluster numbers.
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
            // Method 1 starts from half the squared distance, the others from the squared distance
            // itself: points 2 apart give 2 instead of 4.
            if (iopt == 1) d *= 0.5;
            diss[pos(i, j)] = d;
        }
    // Row i looks only at later active clusters. The strict comparison keeps the lowest j among
    // equals. With none left, the row holds the sentinel and the strict search below passes it
    // over.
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
    history h;
    for (std::int32_t ncl = n; ncl > 1;) {
        double dmin = sentinel;
        std::int32_t im = 0, jm = 0;
        // Among equal minima the lowest row wins, again through the strict comparison.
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
        // Cleared before the update, so that neither the loop over k nor a later rescan takes up
        // the absorbed cluster.
        flag[at(j2)] = 0;
        dmin = sentinel;
        std::int32_t jj = 0;
        const double dij = diss[pos(i2, j2)];
        // The sizes before the merge, which methods 1, 4 and 7 weight by; membr is raised only
        // after the loop.
        const double ni = membr[at(i2)], nj = membr[at(j2)];
        for (std::int32_t k = 1; k <= n; ++k) {
            if (flag[at(k)] != 1 || k == i2) continue;
            const double dik = diss[pos(i2, k)], djk = diss[pos(j2, k)], nk = membr[at(k)];
            double v = dik;
            // Method 0 matches no case and keeps dik. For points at 0, 1 and 3, merging the first
            // two gives the third (2 * 4.5 + 2 * 2 - 0.5) / 3 = 4.1667 under method 1. Under
            // methods 6 and 7, three single points all 1 apart give 0.75, below the level of the
            // merge just made.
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
        // Must follow the updates of flag and diss. A row before i2 that points elsewhere is not
        // rescanned, even if its new dissimilarity to i2 is now smaller than its stored one.
        for (std::int32_t i = 1; i < n; ++i)
            if (flag[at(i)] == 1 && (nn[at(i)] == i2 || nn[at(i)] == j2)) rescan(i);
    }
    return h;
}

TEST(ReviewHcLiteral, EveryMethodFollowsTheNeighbourListOnTiedGridPoints) {
    std::mt19937 gen(4242);
    for (const std::int32_t n : {5, 12, 30}) {
        for (const std::int32_t grid : {2, 4}) {
            const std::int32_t m = 2;
            std::uniform_int_distribution<int> coordinate(0, grid);
            reals data(static_cast<std::size_t>(n * m));
            // Coordinates run from 0 to grid inclusive, so grid 2 has 9 places and grid 4 has 25.
            // With 30 points some must coincide, which brings in zero dissimilarities.
            for (double &x : data) x = coordinate(gen);
            for (const std::int32_t iopt : {0, 1, 2, 3, 4, 5, 6, 7}) {
                SCOPED_TRACE(testing::Message() << "n = " << n << ", grid " << grid << ", method " << iopt);
                const history want = literal_hc(n, m, iopt, data);
                const std::size_t un = static_cast<std::size_t>(n);
                ints ia(un), ib(un), nn(un), flag(un);
                reals crit(un), membr(un), disnn(un), diss(un * (un - 1) / 2);
                const std::int32_t len = n * (n - 1) / 2;
                hc_(&n, &m, &len, &iopt, data.data(), ia.data(), ib.data(), crit.data(), membr.data(), nn.data(),
                    disnn.data(), flag.data(), diss.data());
                // The arrays have n slots but there are n - 1 merges, so the last slot is left
                // out. The levels below are compared exactly, so regrouping a formula in
                // literal_hc can break the test.
                EXPECT_EQ(ints(ia.begin(), ia.end() - 1), want.ia);
                EXPECT_EQ(ints(ib.begin(), ib.end() - 1), want.ib);
                EXPECT_EQ(reals(crit.begin(), crit.end() - 1), want.crit);
            }
        }
    }
}

}  // namespace
