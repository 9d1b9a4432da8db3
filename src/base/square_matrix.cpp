/*
 * Copies one triangle of a square matrix onto the other in 64 x 64 tiles, with the rows of tiles
 * shared among threads.
 */
#include "base/square_matrix.h"

#include "base/worker_threads.h"

#include <algorithm>

namespace vdx {

void mirror_upper_triangle(double *a, std::int64_t n) {
    constexpr std::int64_t tile = 64;
    parallel_for((n + tile - 1) / tile, grain_for(tile * n / 2), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t i0 = begin * tile; i0 < std::min(end * tile, n); i0 += tile) {
            const std::int64_t i1 = std::min(i0 + tile, n);
            for (std::int64_t j0 = 0; j0 <= i0; j0 += tile) {
                const std::int64_t j1 = std::min(j0 + tile, n);
                for (std::int64_t j = j0; j < j1; ++j) {
                    // Starting at j + 1 keeps a diagonal tile's writes below the diagonal, so no
                    // thread changes an entry another reads.
                    for (std::int64_t i = std::max(i0, j + 1); i < i1; ++i) a[i + j * n] = a[j + i * n];
                }
            }
        }
    });
}

}  // namespace vdx
