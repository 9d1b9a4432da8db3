// The size check of the MMp file before memory is allocated for its records.
#pragma once

#include <cstdint>
#include <string_view>

namespace vdx::input {

// Ends the run (status 2) when the file cannot hold the n records its header
// announces: each record takes at least a line, and in the ordinary form
// each value a character and a separator.
void check_mmp_file_can_hold(std::string_view file, std::uint64_t n);

}  // namespace vdx::input
