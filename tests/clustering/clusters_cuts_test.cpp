// Cuts of a merge history derived one from the previous: the labels must be
// those of hcass_ at every k, with the sizes and lowest members that the
// cluster determination reads.
#include "engine/clustering/tree_cuts.h"
#include "hc_workspace.h"
#include "vardelmotrix.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace vdx {
namespace {

struct history {
    std::vector<std::int32_t> ia, ib;
};

history random_history(std::int32_t n, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    history h;
    vdx::test::random_merge_history(rng, n, h.ia, h.ib);
    return h;
}

// Every label of every cut, and the size and lowest member of each label,
// against the labels worked out by the caller.
void expect_cut(const tree_cuts &cuts, const std::vector<std::int32_t> &expected) {
    const std::int32_t k = cuts.clusters();
    ASSERT_EQ(std::vector<std::int32_t>(cuts.labels().begin(), cuts.labels().end()), expected) << "k = " << k;
    for (std::int32_t c = 1; c <= k; ++c) {
        const auto first = std::find(expected.begin(), expected.end(), c);
        ASSERT_NE(first, expected.end()) << "label " << c << " empty at k = " << k;
        EXPECT_EQ(cuts.lowest(c), first - expected.begin() + 1) << "label " << c << " at k = " << k;
        EXPECT_EQ(cuts.size(c), std::count(expected.begin(), expected.end(), c)) << "label " << c << " at k = " << k;
    }
}

TEST(ClustersCuts, HandWorkedHistoryOfFourObjects) {
    // Merges (1,2), (3,4), (1,3): undoing them from the last one first.
    const std::vector<std::int32_t> ia{1, 3, 1, 0}, ib{2, 4, 3, 0};
    tree_cuts cuts(4, ia.data(), ib.data(), "test");
    expect_cut(cuts, {1, 1, 1, 1});
    const std::vector<std::vector<std::int32_t>> expected{{1, 1, 2, 2}, {1, 1, 2, 3}, {1, 4, 2, 3}};
    for (const auto &labels : expected) {
        cuts.split_next();
        expect_cut(cuts, labels);
    }
}

TEST(ClustersCuts, EveryCutEqualsThatOfHcassOnRandomHistories) {
    struct row {
        std::int32_t n;
        std::uint64_t seed;
    };
    for (const row r : {row{2, 1}, row{3, 2}, row{5, 3}, row{17, 4}, row{64, 5}, row{64, 6}, row{257, 7}}) {
        const history h = random_history(r.n, r.seed);
        std::vector<std::int32_t> iclass(static_cast<std::size_t>(r.n) * static_cast<std::size_t>(r.n));
        std::vector<std::int32_t> hvals(static_cast<std::size_t>(r.n));
        std::vector<double> crit(static_cast<std::size_t>(r.n));
        hcass_(&r.n, h.ia.data(), h.ib.data(), crit.data(), &r.n, iclass.data(), hvals.data());
        tree_cuts cuts(r.n, h.ia.data(), h.ib.data(), "test");
        for (std::int32_t k = 2; k <= r.n; ++k) {
            cuts.split_next();
            const auto column = iclass.begin() + static_cast<std::ptrdiff_t>(k - 2) * r.n;
            SCOPED_TRACE(testing::Message() << "n = " << r.n << ", seed " << r.seed);
            expect_cut(cuts, std::vector<std::int32_t>(column, column + r.n));
        }
    }
}

TEST(ClustersCutsFailure, AHistoryThatIsNoTreeEndsTheRun) {
    // Object 3 absorbed twice, object 2 never.
    const std::vector<std::int32_t> ia{1, 1, 0}, ib{3, 3, 0};
    EXPECT_RUN_ERROR(tree_cuts(3, ia.data(), ib.data(), "determine_clusters"), 2,
                     "merge history is not valid");
}

}  // namespace
}  // namespace vdx
