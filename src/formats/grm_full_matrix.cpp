// The full matrix of a binary relationship matrix, rows shared over the
// library's worker threads (apart from grm_binary.cpp, which the command
// compiles in without the library's threads).
#include "formats/grm_binary.h"

#include "base/worker_threads.h"

namespace vdx::grm {
namespace {

template <class T>
void fill_shared(const std::string &path, std::size_t n, T *out) {
    const triangle_file in(path, n);
    // A chunk's rows are written by its thread alone: row i sets (i, j) and
    // (j, i) for j <= i, which no other row touches. parallel_for reports the
    // failure of the lowest chunk, so the first bad value in row order.
    parallel_for(static_cast<std::int64_t>(n), static_cast<std::int64_t>(rows_per_block(n)),
                 [&](std::int64_t begin, std::int64_t end) {
                     in.fill_rows(out, static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
                 });
}

}  // namespace

void fill_full_matrix(const std::string &path, std::size_t n, double *out) { fill_shared(path, n, out); }
void fill_full_matrix(const std::string &path, std::size_t n, float *out) { fill_shared(path, n, out); }

}  // namespace vdx::grm
