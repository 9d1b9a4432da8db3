// `vardelmotrix mmp --grm`: a binary relationship matrix as the MMp matrix.
//
// PREFIX.grm.bin holds the lower triangle with the diagonal, row by row
// (element (i, j) for j = 0..i, i = 0..n-1), as little-endian float32;
// PREFIX.grm.N.bin holds the SNP count of each pair in the same layout;
// PREFIX.grm.id names the n individuals, FID IID per line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vdx::cli {

// The packed lower triangle; element (i, j) widened exactly to double.
struct packed_relationship {
    std::size_t n = 0;
    std::vector<float> values;

    double at(std::size_t i, std::size_t j) const {
        const std::size_t r = std::max(i, j);
        const std::size_t c = std::min(i, j);
        return static_cast<double>(values[r * (r + 1) / 2 + c]);
    }
};

// Reads a packed float32 triangle of `n` individuals; the file must hold
// exactly n(n+1)/2 values.
packed_relationship read_packed_triangle(const std::string &path, std::size_t n);

// The mean SNP count of a .grm.N.bin file, rounded to the nearest whole
// number (halves away from zero).
std::int64_t mean_snp_count(const std::string &path, std::size_t n);

}  // namespace vdx::cli
