// The parameter file as the command takes it: read once, so that a pipe
// (/dev/stdin, a process substitution) works like a regular file. The front
// end looks ahead in the bytes it read; the library gets the file itself
// when it is a regular one, and otherwise a private copy of the same bytes
// (the library reads its path again, which a pipe cannot give twice).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vdx::cli {

// No parameter file is this long: nine values and their remarks.
inline constexpr std::size_t max_parameter_file_bytes = std::size_t{16} << 20;

struct parameter_source {
    std::string bytes;         // what the file held
    std::string library_path;  // the path the library reads: the file or its copy
};

// Reads `path` once. A file that cannot be opened gives a source with no
// bytes and the path itself, so that the library reports it as it reports
// every missing file. A file longer than max_parameter_file_bytes (such as
// /dev/zero) or a copy that cannot be made gives nothing and `problem`.
// A copy is removed when the process exits.
std::optional<parameter_source> read_parameter_source(const std::string &path, std::string &problem);

}  // namespace vdx::cli
