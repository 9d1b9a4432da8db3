// The results the library keeps of the distributed program's
// decompositions: which request a kept result answers, which results stay,
// and how many eigenvectors come with the eigenvalues.
#include "vectors_to_keep.h"

#include "engine/spectral/backend_spectrum.h"
#include "engine/spectral/kept_decompositions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vdx::mpi {
namespace {

using list_t = std::vector<std::int64_t>;

// A result of `list` with nev eigenvectors whose values identify it, kept
// as the library keeps a back end's result.
void keep_marked(const list_t &list, std::int32_t nev, double mark) {
    const std::size_t m = list.size();
    const std::vector<double> values(m, mark);
    const std::vector<double> vectors(m * static_cast<std::size_t>(nev), -mark);
    spectral::keep(spectral::backend_subset_key(list, nev), values.data(), static_cast<std::int64_t>(m),
                   vectors.data(), static_cast<std::int64_t>(vectors.size()));
}

const spectral::kept_decomposition *find(const list_t &list, std::int32_t nev) {
    return spectral::find_kept_covering(spectral::backend_subset_key(list, nev), true);
}

double mark_of(const list_t &list, std::int32_t nev) {
    const spectral::kept_decomposition *k = find(list, nev);
    return k == nullptr ? 0.0 : k->values.front();
}

class KeptResults : public ::testing::Test {
protected:
    void SetUp() override { spectral::release_kept_decompositions(); }
    void TearDown() override { spectral::release_kept_decompositions(); }
};

TEST_F(KeptResults, AnswersOnlyTheSameSubsetWithEnoughEigenvectors) {
    keep_marked({0, 2, 5, 7}, 3, 1.0);
    const spectral::kept_decomposition *k = find({0, 2, 5, 7}, 3);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->key.nev, 3);
    EXPECT_EQ(k->values, std::vector<double>(4, 1.0));
    EXPECT_EQ(k->vectors, std::vector<double>(12, -1.0));
    EXPECT_EQ(mark_of({0, 2, 5, 7}, 0), 1.0);  // the eigenvalues alone
    EXPECT_EQ(mark_of({0, 2, 5, 7}, 2), 1.0);
    // Another subset of the same size, a larger or a smaller one.
    EXPECT_EQ(find({0, 2, 5, 8}, 3), nullptr);
    EXPECT_EQ(find({1, 2, 5, 7}, 1), nullptr);
    EXPECT_EQ(find({0, 2, 5, 7, 9}, 1), nullptr);
    EXPECT_EQ(find({0, 2, 5}, 1), nullptr);
    // More eigenvectors than were kept.
    EXPECT_EQ(find({0, 2, 5, 7}, 4), nullptr);
}

TEST_F(KeptResults, NeverAnswersTheLibrarysOwnSolverRequests) {
    // The same subset's key as a back end's, and one with the same digest
    // words as a LAPACK request could carry: a local request names its
    // solver mode and BLAS threads, which a back end's key never has.
    keep_marked({0, 1, 2}, 2, 1.0);
    spectral::decomposition_key local = spectral::backend_subset_key({0, 1, 2}, 2);
    local.blas_threads = 1;
    EXPECT_EQ(spectral::find_kept_covering(local, false), nullptr);
    local.call = spectral::solver_call::smallest_eigenpairs;
    local.blas_threads = -1;
    EXPECT_EQ(spectral::find_kept_covering(local, false), nullptr);
}

TEST_F(KeptResults, TheFirstStaysTheRecentOnesGo) {
    const list_t whole{0, 1, 2, 3, 4, 5};
    keep_marked(whole, 3, 1.0);
    for (std::int64_t k = 0; k < 6; ++k) keep_marked({k, 10 + k}, 1, 2.0 + static_cast<double>(k));
    EXPECT_EQ(mark_of(whole, 3), 1.0);
    // The four most recent besides the first.
    EXPECT_EQ(find({0, 10}, 1), nullptr);
    EXPECT_EQ(find({1, 11}, 1), nullptr);
    EXPECT_EQ(mark_of({2, 12}, 1), 4.0);
    EXPECT_EQ(mark_of({3, 13}, 1), 5.0);
    EXPECT_EQ(mark_of({4, 14}, 1), 6.0);
    EXPECT_EQ(mark_of({5, 15}, 1), 7.0);
    // A subset kept again: the most recent result answers.
    keep_marked({5, 15}, 1, 8.0);
    EXPECT_EQ(mark_of({5, 15}, 1), 8.0);
    // The weights change (the matrix read or transformed): nothing holds.
    spectral::release_kept_decompositions();
    EXPECT_EQ(find(whole, 0), nullptr);
    EXPECT_EQ(find({5, 15}, 0), nullptr);
    // After that, the next result is the first again.
    keep_marked({8, 9}, 1, 9.0);
    for (std::int64_t k = 0; k < 5; ++k) keep_marked({k, 20 + k}, 1, 10.0);
    EXPECT_EQ(mark_of({8, 9}, 1), 9.0);
}

TEST(VectorsToKeep, TheMostALaterStepCanAskUpToTheLimit) {
    struct row {
        std::int64_t m, max_sig_ev, most_kept, expected;
    };
    const row rows[] = {
        {1000, 1000, 64, 64},  // max_sig_ev from the data: the limit
        {1000, 10, 64, 10},    // the eigengap count is at most max_sig_ev
        {1000, 1, 64, 1},      // the dimension is not raised past max_sig_ev
        {1000, 2, 64, 2},
        {1000, 0, 64, 0},      // no eigenvectors can be asked
        {1000, -5, 64, 0},
        {3, 3, 64, 3},         // three individuals: at most three eigenvectors
        {2, 10, 64, 2},        // the dimension's three exceeds the subset
        {5, 10, 64, 4},        // at most m - 1 significant
        {5, 10, 2, 2},
        {1000, 1000, 0, 0},    // none kept
    };
    for (const row &r : rows) {
        EXPECT_EQ(vectors_to_keep(r.m, r.max_sig_ev, r.most_kept), r.expected)
            << "m " << r.m << ", max_sig_ev " << r.max_sig_ev << ", most kept " << r.most_kept;
    }
}

}  // namespace
}  // namespace vdx::mpi
