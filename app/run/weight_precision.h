// The precision `vardelmotrix run` asks the library to hold the weights in
// (VDX_WEIGHTS): single with --single; with --fast, single as well when the
// double weights and what the run needs beside them would not fit in the
// memory available; double otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vdx::cli {

// What a fast run of n individuals needs with double weights: the weights
// (n x n doubles), as much again for the n x n double matrix it holds
// beside them (the matching's distances, a group's compact copy or dense
// Laplacian), and 512 MB for the rest.
std::size_t double_run_bytes(std::int64_t n);

struct precision_choice {
    bool single = false;
    bool for_memory = false;  // chosen because the double weights would not fit
};

// `single`: --single; `forbid`: --no-single; `preset`: VDX_WEIGHTS already
// set (a host's own choice, left alone); n and available: the run's
// individuals and the memory available, when known.
precision_choice choose_precision(bool fast, bool single, bool forbid, bool preset, std::optional<std::int64_t> n,
                                  std::optional<std::size_t> available);

}  // namespace vdx::cli
