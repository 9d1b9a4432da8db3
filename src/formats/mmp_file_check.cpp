/*
 * Holds a file's size against two lower bounds for the records announced, the cheap one first.
 */
#include "formats/mmp_file_check.h"

#include "base/analysis_state.h"
#include "base/failure.h"

namespace vdx::input {

void check_mmp_file_can_hold(std::string_view file, std::uint64_t n, bool regular_file, std::uint64_t size,
                             const std::function<bool()> &holds_short_forms) {
    if (n == 0 || !regular_file) return;
    const auto too_short = [&](std::uint64_t needed) {
        fail("read_mmp_matrix", trim_trailing_blanks(file),
             message("the file holds ", size, " bytes, too few for the ", n,
                     " individuals that it announces (at least ", needed, " bytes needed)"));
    };
    // The last line may lack its line end: 3 records need 5 bytes.
    if (size < 2 * n - 1) too_short(2 * n - 1);
    // For n = 2 this is 2 * 2 * 6 - 1 = 23 bytes.
    const std::uint64_t ordinary = 2 * n * (n + 4) - 1;
    if (size < ordinary && !holds_short_forms()) too_short(ordinary);
}

}  // namespace vdx::input
