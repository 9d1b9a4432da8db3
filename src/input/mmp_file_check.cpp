// The size check of the MMp file against the records its header announces.
#include "input/mmp_file_check.h"

#include "run/analysis_state.h"
#include "run/failure.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>

namespace vdx::input {
namespace {

constexpr std::string_view routine = "read_mmp_matrix";

// Whether the file holds a character through which free-form input writes a
// value in less than a character and a separator: a repeat count (*), a
// slash ending a record early, or a comma or semicolon (null values).
bool may_hold_short_forms(const std::string &name) {
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return true;  // the reader reports what is wrong with it
    char chunk[1 << 16];
    bool found = false;
    std::size_t got = 0;
    while (!found && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        found = std::find_if(chunk, chunk + got, [](char c) { return c == '*' || c == '/' || c == ',' || c == ';'; }) !=
                chunk + got;
    }
    std::fclose(f);
    return found;
}

}  // namespace

// Ends the run when the file cannot hold the records its header announces,
// before memory is allocated for them. Each record is a read statement of its
// own, so it takes at least a line: a character and a line end. In the
// ordinary form each of the n * (n + 4) values of the records takes at least
// a character and a separator; a file below that bound is rejected unless it
// holds one of the short forms, in which case reading it decides.
void check_mmp_file_can_hold(std::string_view file, std::uint64_t n) {
    if (n == 0) return;
    const std::string name(trim_trailing_blanks(file));
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // not a plain file: read and see
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto too_short = [&](std::uint64_t needed) {
        fail(routine, name,
             "the file holds " + std::to_string(size) + " bytes, too few for the " + std::to_string(n) +
                 " individuals that it announces (at least " + std::to_string(needed) + " bytes needed)");
    };
    if (size < 2 * n - 1) too_short(2 * n - 1);
    const std::uint64_t ordinary = 2 * n * (n + 4) - 1;
    if (size < ordinary && !may_hold_short_forms(name)) too_short(ordinary);
}

}  // namespace vdx::input
