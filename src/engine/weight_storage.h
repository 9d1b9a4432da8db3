// Where the weight matrix is and in which precision: the one place the
// engine learns it. The weights are n_ind x n_ind in mmp, column-major,
// symmetric: doubles as the MMp file was read, or, opted into by
// VDX_WEIGHTS=single, floats in the first half of the same memory (half the
// bytes; the products of the partial solver then read half as much). Every
// consumer reads them through weight_storage and widens each element to
// double itself: the degrees, the digests and the Laplacian are sums and
// products in double of the stored values, whichever they are.
#pragma once

#include "base/failure.h"

#include <cstddef>
#include <cstdint>

namespace vdx::weights {

enum class precision : std::uint8_t { double_precision, single_precision };

// The precision the weight step leaves the weights in: VDX_WEIGHTS unset,
// empty or "double" keeps doubles, "single" narrows them to floats; any
// other value ends the run.
precision requested_precision();

// The bytes n x n weights take in a precision.
std::size_t bytes_for(std::int64_t n, precision p);

// The weights as stored now.
class weight_storage {
public:
    // mmp as it is: doubles unless the weight step narrowed them, or a
    // reader filled single storage.
    static weight_storage current();

    std::size_t order() const { return n_; }  // rows, columns and leading dimension
    bool single() const { return single_; }
    precision stored() const { return single_ ? precision::single_precision : precision::double_precision; }
    std::size_t bytes() const { return bytes_for(static_cast<std::int64_t>(n_), stored()); }
    const double *doubles() const { return single_ ? nullptr : static_cast<const double *>(base_); }
    const float *floats() const { return single_ ? static_cast<const float *>(base_) : nullptr; }

    // f(p) with p the first element as its own type (const double * or
    // const float *), so that a consumer's loops are compiled for each.
    template <class F>
    decltype(auto) visit(F &&f) const {
        if (single_) return f(floats());
        return f(doubles());
    }

private:
    const void *base_ = nullptr;
    std::size_t n_ = 0;
    bool single_ = false;
};

// For a reader that yields single-precision correlations directly: mmp
// allocated (released first) as n x n floats, zero, held as single weights.
// The reader fills all n x n (column-major, leading dimension n); the
// weight step (transform_mmp_matrix) then turns them into weights in
// place, as it does doubles.
float *allocate_single_storage(std::int64_t n, routine_name routine);

// The weight step's narrowing: the n x n double weights in mmp rounded to
// floats in place, in the first half of its memory, and the second half
// given back. The peak is the double matrix's; afterwards half of it.
void narrow_to_single(routine_name routine);

// Whether the dense solver's Laplacian of n individuals (n x n doubles,
// with its workspace) fits in the memory the system has available now
// beside what is held; always true where the system does not say.
bool dense_laplacian_fits(std::int32_t n);
// The same against `available` bytes.
bool dense_laplacian_fits(std::int32_t n, std::size_t available);

}  // namespace vdx::weights
