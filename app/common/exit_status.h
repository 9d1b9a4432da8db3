// The exit statuses of the command, one meaning each (documented in the
// README and in every subcommand's help).
#pragma once

namespace vdx::cli::exit_status {

inline constexpr int completed = 0;
// The library ran out of memory.
inline constexpr int out_of_memory = 1;
// The library ended the run on an error, or the command refused or failed
// (a bad argument value, an unreadable input).
inline constexpr int failed = 2;
// The inputs hold a problem that makes the result wrong (`check`, the checks
// of `run` before and after the library); the library's files stay.
inline constexpr int input_problem = 3;
// Another run holds the output directory and extension.
inline constexpr int busy = 4;
// No matched sets meet the limits given to `match`.
inline constexpr int no_matching = 5;
// The command line could not be parsed (unknown option, missing argument),
// or a subcommand refused a value before anything ran (`match`'s limits, an
// output path that names an input or a result of the run).
inline constexpr int usage = 64;

}  // namespace vdx::cli::exit_status
