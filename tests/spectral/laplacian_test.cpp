// The Laplacian of a subset, built straight from the MMp matrix: bit for bit
// the matrix of the plain rule (copy the subset's weights, full row sums in
// column order, the lower triangle mirrored), for subsets that are not in
// file order and weights that are not symmetric, across the tiles and row
// blocks the work is shared in.
#include "engine/spectral/laplacian.h"
#include "spectral_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace vdx::spectral_test {
namespace {

using laplacian_test = spectral_state;

// Weights of every magnitude, mmp(i, j) != mmp(j, i): a mirrored element
// taken from the wrong triangle, or a row sum over the wrong index, shows.
weight_rows uneven_weights(int n) {
    weight_rows w(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) w[i][j] = 0.05 + std::fabs(std::sin(1.7 * i + 0.3 * j * j)) * std::exp(-0.01 * j);
    }
    return w;
}

// The rule itself on the selected individuals, one element at a time.
std::vector<double> plain_laplacian(const weight_rows &w, const std::vector<int> &members) {
    const std::size_t n = members.size();
    std::vector<double> s(n * n);
    for (std::size_t b = 0; b < n; ++b) {
        for (std::size_t a = 0; a < n; ++a) s[a + b * n] = w[members[a]][members[b]];
    }
    std::vector<double> deg(n);
    for (std::size_t a = 0; a < n; ++a) {
        double sum = 0.0;
        for (std::size_t b = 0; b < n; ++b) sum += s[a + b * n];
        deg[a] = std::sqrt(1.0 / sum);
    }
    std::vector<double> l(n * n);
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = j; i < n; ++i) {
            const double v = -((s[i + j * n] * deg[i]) * deg[j]);
            l[i + j * n] = v;
            l[j + i * n] = v;
        }
    }
    for (std::size_t i = 0; i < n; ++i) l[i + i * n] += 1.0;
    return l;
}

TEST_F(laplacian_test, StraightFromTheMatrixAsByThePlainRule) {
    struct subset_case {
        const char *name;
        int cohort;
        int every;  // every `every`-th individual from the first, then the last
    };
    // Sizes on both sides of a tile (64) and of several, a subset of one.
    const std::vector<subset_case> cases = {
        {"whole cohort", 150, 1}, {"every third", 200, 3}, {"one tile exactly", 64, 1},
        {"a tile and one", 65, 1}, {"one individual", 1, 1}, {"scattered", 301, 4},
    };
    for (const subset_case &c : cases) {
        SCOPED_TRACE(c.name);
        const weight_rows w = uneven_weights(c.cohort);
        load_cohort(w);
        std::vector<std::int32_t> flags(static_cast<std::size_t>(c.cohort), 0);
        std::vector<int> members;
        for (int i = 0; i < c.cohort; ++i) {
            if (i % c.every == 0 || i == c.cohort - 1) {
                flags[static_cast<std::size_t>(i)] = 1;
                members.push_back(i);
            }
        }
        set_subset_flags(flags);
        const auto n = static_cast<std::int32_t>(members.size());
        ASSERT_EQ(spectral::rebuild_subset_list(n, "test"), n);
        const work_array<double> l = spectral::subset_laplacian(n, "test", false, "");
        const std::vector<double> expected = plain_laplacian(w, members);
        ASSERT_EQ(l.size(), expected.size());
        std::size_t differing = 0;
        for (std::size_t k = 0; k < expected.size(); ++k) {
            if (std::memcmp(&l[k], &expected[k], sizeof(double)) != 0) ++differing;
        }
        EXPECT_EQ(differing, 0U) << "of " << expected.size() << " elements";
    }
}

}  // namespace
}  // namespace vdx::spectral_test
