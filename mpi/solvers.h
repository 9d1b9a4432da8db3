// The two distributed eigensolvers of a subset's normalized Laplacian.
//
// Both take the m x m Laplacian in the block-cyclic layout of the grid
// (lower triangle read; destroyed) and give all m eigenvalues, ascending,
// and for nev > 0 the nev leading eigenvectors (m x nev, column-major) on
// rank 0. Both are collective: every rank of the grid calls them with the
// same m and nev. A failure the solver reports ends the job through the
// library's failure routine (status 2), naming the solver's routine.
//
// ELPA's two-stage solver is the faster on few ranks; it holds, besides its
// input, a full m x m eigenvector matrix (even for 64 vectors) and divide-
// and-conquer arrays: about 4.5-5.5 x 8m^2/P bytes per rank at its peak.
//
// The ScaLAPACK solver reduces the matrix to tridiagonal form in place
// (PDSYTRD), takes all eigenvalues of the tridiagonal matrix on rank 0
// (DSTERF), the nev leading ones again by bisection on all ranks (PDSTEBZ)
// and their eigenvectors by inverse iteration (PDSTEIN, eigenvectors of
// close eigenvalues reorthogonalized on one rank) into an m x nev
// distributed matrix, transformed back by PDORMTR on those nev columns
// only: about 8m^2/P + 8m*nev/P bytes per rank and a small workspace.
#pragma once

#include "grid.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vdx::mpi {

enum class eigensolver { scalapack, elpa };

// "scalapack" or "elpa"; nothing for any other text.
std::optional<eigensolver> eigensolver_named(std::string_view name);
// The solver's name as the step reports give it ("ScaLAPACK", "ELPA").
const char *eigensolver_title(eigensolver which);

//   g     [in]     the grid of all ranks; a is laid out on it.
//   a     [in,out] the local part of the m x m Laplacian (nb x nb blocks,
//                  every rank holding a part); destroyed.
//   m     [in]     order of the matrix, at least 1.
//   nev   [in]     0 for the eigenvalues alone, else 1 <= nev <= m.
//   eval  [out]    rank 0: m doubles, the eigenvalues ascending; unused elsewhere.
//   evec  [out]    rank 0, nev > 0: m x nev doubles, unit eigenvectors of the
//                  nev smallest eigenvalues; unused elsewhere.
//   stages [in]    ELPA alone: 2 for its two-stage solver, 1 for its
//                  one-stage solver (a full reduction to tridiagonal form,
//                  without the band stage and its Householder vectors).
void solve_with_elpa(const process_grid &g, local_matrix &a, std::int64_t m, std::int64_t nev, double *eval,
                     double *evec, int stages = 2);
void solve_with_scalapack(const process_grid &g, local_matrix &a, std::int64_t m, std::int64_t nev, double *eval,
                          double *evec);

}  // namespace vdx::mpi
