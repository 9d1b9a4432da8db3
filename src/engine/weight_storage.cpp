#include "engine/weight_storage.h"

#include "base/analysis_state.h"
#include "base/available_memory.h"
#include "base/worker_threads.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vdx::weights {

precision requested_precision() {
    const char *text = std::getenv("VDX_WEIGHTS");
    if (text == nullptr) return precision::double_precision;
    const std::string_view value(text);
    if (value.empty() || value == "double") return precision::double_precision;
    if (value == "single") return precision::single_precision;
    fail("transform_mmp_matrix",
         "VDX_WEIGHTS is \"" + std::string(value) + "\": it must be \"double\" (or unset) or \"single\"");
}

std::size_t bytes_for(std::int64_t n, precision p) {
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    return un * un * (p == precision::single_precision ? sizeof(float) : sizeof(double));
}

weight_storage weight_storage::current() {
    weight_storage w;
    w.base_ = state::mmp.base;
    w.n_ = static_cast<std::size_t>(std::max(state::n_ind, 0));
    w.single_ = mmp_element_bytes() == sizeof(float);
    return w;
}

float *allocate_single_storage(std::int64_t n, routine_name routine) {
    reallocate_array(state::mmp, n, n, sizeof(float), routine, "mmp");
    set_mmp_element_bytes(sizeof(float));
    return static_cast<float *>(state::mmp.base);
}

void narrow_to_single(routine_name routine) {
    const weight_storage w = weight_storage::current();
    if (w.single() || !is_allocated(state::mmp)) return;
    const std::size_t count = w.order() * w.order();
    if (count > 0) {
        auto *bytes = static_cast<unsigned char *>(state::mmp.base);
        // Float k is written over bytes 4k..4k+3, which hold half of double
        // k/2: element 0 first, then the elements [m, 2m) for m = 1, 2,
        // 4, ... one range at a time. A range writes the bytes of doubles
        // m/2 .. m - 1, all read by the ranges before it, and reads doubles
        // m .. 2m - 1, which no float of the range overlaps, so the
        // elements of a range may go in any order.
        const auto narrow = [bytes](std::size_t k) {
            double d;
            std::memcpy(&d, bytes + k * sizeof(double), sizeof d);
            const float f = static_cast<float>(d);
            std::memcpy(bytes + k * sizeof(float), &f, sizeof f);
        };
        narrow(0);
        for (std::size_t m = 1; m < count; m *= 2) {
            const std::size_t end = std::min(2 * m, count);
            const auto length = static_cast<std::int64_t>(end - m);
            parallel_for(length, grain_for(length, 1 << 16), [&](std::int64_t b, std::int64_t e) {
                for (std::size_t k = m + static_cast<std::size_t>(b); k < m + static_cast<std::size_t>(e); ++k)
                    narrow(k);
            });
        }
    }
    shrink_array(state::mmp, count * sizeof(float));
    set_mmp_element_bytes(sizeof(float));
    static_cast<void>(routine);
}

bool dense_laplacian_fits(std::int32_t n) {
    const std::optional<std::size_t> available = available_memory();
    return !available || dense_laplacian_fits(n, *available);
}

bool dense_laplacian_fits(std::int32_t n, std::size_t available) {
    // The Laplacian in double, and beside it room for the solver's
    // workspace and vectors: a fiftieth more and 64 MB.
    const std::size_t laplacian = bytes_for(n, precision::double_precision);
    return laplacian + laplacian / 50 + (std::size_t{64} << 20) <= available;
}

}  // namespace vdx::weights
