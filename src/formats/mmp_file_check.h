// The size check of the MMp file before memory is allocated for its records.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace vdx::input {

// Ends the run when the file cannot hold the records its header announces,
// before memory is allocated for them. Each record is a read statement of its
// own, so it takes at least a line: a character and a line end. In the
// ordinary form each of the n * (n + 4) values of the records takes at least
// a character and a separator; a file below that bound is rejected unless it
// holds a character through which free-form input writes a value in less
// than a character and a separator (a repeat count, a slash ending a record
// early, a comma or semicolon for null values), in which case reading it
// decides. A file that is not a plain file is read and seen.
// `regular_file` and `size` describe the file; `holds_short_forms` says
// whether it holds one of those characters (asked only when it matters).
void check_mmp_file_can_hold(std::string_view file, std::uint64_t n, bool regular_file, std::uint64_t size,
                             const std::function<bool()> &holds_short_forms);

}  // namespace vdx::input
