// The one way the library ends a run: a message on standard error naming the
// routine, the file (with the line when reading) and the problem, then exit.
// Open output files are flushed first so that everything written stays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vdx {

inline constexpr int exit_status_failure = 2;
inline constexpr int exit_status_out_of_memory = 1;

// `file` may be empty (no file involved); `line` 0 means no line number.
[[noreturn]] void fail(std::string_view routine, std::string_view file, std::string_view problem,
                       long line = 0);
// Convenience for failures that involve no file.
[[noreturn]] inline void fail(std::string_view routine, std::string_view problem) {
    fail(routine, {}, problem, 0);
}
// An allocation that cannot be satisfied: status 1.
[[noreturn]] void fail_out_of_memory(std::string_view routine, std::string_view array_name,
                                     std::uint64_t n1, std::uint64_t n2, std::size_t elem_size);

// Something to flush before the process exits (buffered output files).
class flush_on_failure {
public:
    virtual void flush_before_exit() noexcept = 0;

protected:
    flush_on_failure();
    ~flush_on_failure();
    flush_on_failure(const flush_on_failure &) = delete;
    flush_on_failure &operator=(const flush_on_failure &) = delete;

private:
    friend void flush_registered_outputs() noexcept;
    flush_on_failure *prev_ = nullptr;
    flush_on_failure *next_ = nullptr;
};

// Flushes every registered output; the failure routine calls it.
void flush_registered_outputs() noexcept;

}  // namespace vdx
