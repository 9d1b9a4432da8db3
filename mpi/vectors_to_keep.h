// How many eigenvectors a distributed decomposition of a subset computes
// beside its eigenvalues. The run asks for them in a pattern: all
// eigenvalues of a subset, then its leading eigenvectors (the dimension of
// the analysis, each clustering pass), and the eigenvectors of the whole
// analysis again (the rescaling, the eigenvector file). The reduction costs
// the same with or without a few eigenvectors, so one decomposition, which
// the library keeps (vardelmotrix_backend.h), serves all those requests.
#pragma once

#include <algorithm>
#include <cstdint>

namespace vdx::mpi {

// The eigenvectors to compute with the eigenvalues of an m-individual
// subset: the most that the eigengap step (bounded by max_sig_ev) and the
// dimension of the analysis can ask of it, up to most_kept (beyond that a
// later request decomposes again); 0 for none.
inline std::int64_t vectors_to_keep(std::int64_t m, std::int64_t max_sig_ev, std::int64_t most_kept) {
    // The eigengap count is at most min(max_sig_ev, m - 1); the dimension of
    // the analysis raises it to 3 where max_sig_ev allows.
    const std::int64_t gap_count = std::min(max_sig_ev, m - 1);
    const std::int64_t most = std::max(gap_count, std::min<std::int64_t>(3, max_sig_ev));
    return std::max<std::int64_t>(0, std::min({most, m, most_kept}));
}

}  // namespace vdx::mpi
