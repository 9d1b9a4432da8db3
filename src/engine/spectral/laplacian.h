// The normalized graph Laplacian L = I - D^(-1/2) W D^(-1/2) of the current
// subset (the individuals whose in_subset is 1), built once for both the
// eigenvalue step and the eigenvector step, with the detail lines each of
// them logs between the stages.
//
// Every matrix here is n-by-n, column-major, indexed by subset position
// (the order of list).
#pragma once

#include "base/failure.h"
#include "base/work_arrays.h"

#include <cstdint>
#include <string_view>

namespace vdx::spectral {

// Releases and reallocates list and id_list with n entries and fills them
// with the selected positions of ind (1-based, increasing) and their full
// 35-character identifiers. Returns the number of entries appended.
std::int32_t rebuild_subset_list(std::int32_t n, routine_name routine);

// The opening of the eigenvalue step: its heading and counts (with
// `detail`), and list rebuilt. Returns the subset's size.
std::int32_t open_eigenvalue_step(routine_name routine, bool detail);
// The opening of the eigenvector step: its heading, list rebuilt when the
// subset's size changed, and its counts. Returns the subset's size.
std::int32_t open_eigenvector_step(routine_name routine, bool detail);

// The Laplacian of the n individuals of list, its values those of the
// stages below applied to s(a, b) = mmp(list(a), list(b)). With
// `detail` the stages log "sub-matrix of MMp created ", a blank line,
// "create the deg=1/sqrt(DEG) vector ", a blank line and `laplacian_line`.
work_array<double> subset_laplacian(std::int32_t n, routine_name routine, bool detail,
                                    std::string_view laplacian_line);

// Only the log lines of subset_laplacian, for a request that a kept
// decomposition answers.
void log_subset_laplacian(routine_name routine, bool detail, std::string_view laplacian_line);

// deg(a) = sqrt(1 / DEG(a)), DEG(a) the full row sum of s (diagonal
// included), each summed from 0.0 over b = 1..n in that order.
void degree_factors(const double *s, std::int32_t n, double *deg);

// Turns the weights in s into the Laplacian in place, from the lower
// triangle: v = -((s(i, j) * deg(i)) * deg(j)) for j <= i, stored in both
// s(i, j) and s(j, i), then 1.0 added on the diagonal.
void make_normalized_laplacian(double *s, std::int32_t n, const double *deg);

}  // namespace vdx::spectral
