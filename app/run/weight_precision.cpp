/*
 * Estimates the memory a run with double weights takes and picks single or double precision from
 * it and the options.
 */
#include "run/weight_precision.h"

namespace vdx::cli {

std::size_t double_run_bytes(std::int64_t n) {
    const std::size_t un = n > 0 ? static_cast<std::size_t>(n) : 0;
    return 2 * un * un * sizeof(double) + (std::size_t{512} << 20);
}

precision_choice choose_precision(bool fast, bool single, bool forbid, bool preset, std::optional<std::int64_t> n,
                                  std::optional<std::size_t> available) {
    if (single) return {true, false};
    if (!fast || forbid || preset || !n || !available) return {};
    // For n = 10000 the left side is 1600000000 + 536870912 bytes.
    if (double_run_bytes(*n) > *available) return {true, true};
    return {};
}

}  // namespace vdx::cli
