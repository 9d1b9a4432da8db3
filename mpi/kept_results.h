// Decompositions rank 0 keeps for the rest of a run, so that a step asking
// again for the eigenpairs of a subset decomposed before gets them without
// a new distributed decomposition.
//
// A distributed decomposition of a subset's Laplacian computes its
// eigenvalues and, in the same reduction, the eigenvectors a later step can
// ask of that subset (vectors_to_keep). The run asks for them in a pattern:
// all eigenvalues of a subset, then its leading eigenvectors (the dimension
// of the analysis, each clustering pass), and the eigenvectors of the whole
// analysis again (the rescaling, the eigenvector file). The reduction costs
// the same with or without a few eigenvectors, so one decomposition serves
// all those requests.
//
// A result is a function of the subset (its list of individuals) and the
// weight matrix, which changes only when a matrix is read or transformed;
// those forget everything kept. Kept are the first result since then (the
// whole analysis) and the few most recent ones.
#pragma once

#include <cstdint>
#include <vector>

namespace vdx::mpi {

struct kept_result {
    std::vector<std::int64_t> list;  // the subset: positions in ind, increasing
    std::vector<double> values;      // all eigenvalues, ascending
    std::int64_t nev = 0;            // eigenvectors kept
    std::vector<double> vectors;     // list.size() x nev, column-major
};

// Rank 0. The kept result of `list` with at least `nev` eigenvectors, or
// nullptr.
const kept_result *find_kept(const std::vector<std::int64_t> &list, std::int64_t nev);

// Rank 0. Keeps a copy of a result just computed: the m = list.size()
// eigenvalues and nev eigenvectors (m x nev, column-major). When the memory
// for the copy cannot be had, nothing is kept.
void keep(const std::vector<std::int64_t> &list, const double *values, std::int64_t nev, const double *vectors);

// Forgets every kept result (the weight matrix changes).
void forget_kept();

// The eigenvectors to compute with the eigenvalues of an m-individual
// subset: the most that the eigengap step (bounded by max_sig_ev) and the
// dimension of the analysis can ask of it, up to most_kept (beyond that a
// later request decomposes again); 0 for none.
std::int64_t vectors_to_keep(std::int64_t m, std::int64_t max_sig_ev, std::int64_t most_kept);

}  // namespace vdx::mpi
