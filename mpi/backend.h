// The matrix back end of the distributed program (vardelmotrix_backend.h):
// the matrix spread over the ranks (session.h), decomposed on all of them
// for a large subset and by LAPACK on rank 0 for a small one.
#pragma once

#include "vardelmotrix_backend.h"

namespace vdx::mpi {

class distributed_backend final : public matrix_backend {
public:
    void read_matrix(matrix_counts &counts) override;
    void make_weights() override;
    std::vector<std::size_t> without_positive_degree(const std::vector<std::int64_t> &subset) override;
    void decompose(const std::vector<std::int64_t> &subset, std::int32_t nev, subset_spectrum &out) override;
    // Rank 0 never holds the m x m distance matrix.
    bool distances_by_rows() const override { return true; }
};

}  // namespace vdx::mpi
