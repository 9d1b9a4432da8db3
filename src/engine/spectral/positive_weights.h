// An individual whose weights to the rest of the subset add up to zero (its
// MMp row at or below 1e-16, as for a sample without one observed genotype)
// or to no finite number (an infinite correlation) has no degree: the
// normalized Laplacian would be NaN throughout and every result of the run
// with it. Such individuals end the run before anything is decomposed.
#pragma once

#include "engine/spectral/kept_decompositions.h"

#include <cstddef>
#include <string_view>
#include <vector>

namespace vdx::spectral {

// Ends the run (status 2) naming every individual of the subset marked now
// whose weights to the subset do not add up to a positive finite number;
// returns the subset's columns, digested for the solver request.
subset_columns require_positive_degrees(std::string_view routine);
// Ends the run as above naming the individuals at the positions `without`
// in ind; returns when there are none.
void fail_without_positive_degrees(std::string_view routine, const std::vector<std::size_t> &without);

}  // namespace vdx::spectral
