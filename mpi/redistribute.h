// Moving matrix elements between layouts with MPI's all-to-all exchange:
// whole rows to their owners while a matrix is read, and the rows and columns
// of a subset of individuals into a layout of their own.
#pragma once

#include "grid.h"

#include <cstdint>
#include <vector>

namespace vdx::mpi {

// Collective. Every rank passes the rows it holds (global row numbers in
// `rows`, row r's n values at values[r * n .. r * n + n - 1]; it may hold
// none); each value goes to its place in the local part of w.
void deliver_rows(const process_grid &g, const std::vector<std::int64_t> &rows, const double *values,
                  local_matrix &w);

// Collective. Copies w(list, list) into `out`, an m x m matrix (m =
// list.size()) laid out by out.layout(): element (a, b) of out is w(list[a],
// list[b]). `list` holds increasing global indices and is the same on every
// rank.
void gather_subset(const process_grid &g, const local_matrix &w, const std::vector<std::int64_t> &list,
                   local_matrix &out);

}  // namespace vdx::mpi
