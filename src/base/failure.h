// The one way the library ends a run: a message on standard error naming the
// routine, the file (with the line when reading) and the problem, then exit.
// Open output files are flushed first so that everything written stays.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vdx {

// A routine's name as every message and allocation names it.
using routine_name = std::string_view;

namespace message_pieces {
inline void append_piece(std::string &m, std::string_view text) { m.append(text); }
inline void append_piece(std::string &m, char c) { m.push_back(c); }
template <std::integral N>
    requires(!std::same_as<N, char> && !std::same_as<N, bool>)
void append_piece(std::string &m, N number) {
    m += std::to_string(number);
}
}  // namespace message_pieces

// The one way a message is composed: its texts and integers in order.
template <class... Pieces>
std::string message(const Pieces &...pieces) {
    std::string m;
    (message_pieces::append_piece(m, pieces), ...);
    return m;
}

inline constexpr int exit_status_failure = 2;
inline constexpr int exit_status_out_of_memory = 1;

// `file` may be empty (no file involved); `line` 0 means no line number.
[[noreturn]] void fail(routine_name routine, std::string_view file, std::string_view problem,
                       long line = 0);
// Convenience for failures that involve no file.
[[noreturn]] inline void fail(routine_name routine, std::string_view problem) {
    fail(routine, {}, problem, 0);
}
// An allocation that cannot be satisfied: status 1.
[[noreturn]] void fail_out_of_memory(routine_name routine, std::string_view array_name,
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
