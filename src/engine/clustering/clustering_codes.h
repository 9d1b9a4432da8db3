// The codes the clustering routines take by address, one enum each: the
// method of hc_ and the order of isort_. Their values are the interface.
#pragma once

#include <cstdint>

namespace vdx {

enum class hc_method : std::int32_t {
    ward = 1,
    single_link = 2,
    complete_link = 3,
    group_average = 4,
    mcquitty = 5,
    median_gower = 6,
    centroid = 7,
};

// |code| 2 carries a second array along with the sorted one.
enum class sort_mode : std::int32_t {
    increasing_carried = 2,
    increasing = 1,
    decreasing = -1,
    decreasing_carried = -2,
};

// The number a code is passed as.
template <class Code>
constexpr std::int32_t code_of(Code c) {
    return static_cast<std::int32_t>(c);
}

}  // namespace vdx
