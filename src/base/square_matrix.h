// Square column-major matrices shared by the steps.
#pragma once

#include <cstdint>

namespace vdx {

// a(i, j) = a(j, i) for j < i: the strict upper triangle (column i, rows
// j < i) copied into the lower one, on the worker threads by tiles, so that
// neither side is walked with a stride of a whole column per element. The
// diagonal is left as it is.
void mirror_upper_triangle(double *a, std::int64_t n);

}  // namespace vdx
