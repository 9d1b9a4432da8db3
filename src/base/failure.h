// How a step fails: it throws run_error, naming the routine, the file (with
// the line when reading) and the problem. Only the exported routines end the
// run (abi/boundary.h): they catch it, flush the open output files so that
// everything written stays, print the message on standard error and exit.
// Everything else (the steps, the readers, a fuzz target, a test) may catch
// the error and carry on.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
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

// A failure of a step, as the run ends with it.
class run_error : public std::exception {
public:
    // `file` may be empty (no file involved); `line` 0 means no line number.
    run_error(routine_name routine, std::string_view file, std::string_view problem, long line, int status);

    const std::string &routine() const noexcept { return routine_; }
    const std::string &file() const noexcept { return file_; }
    long line() const noexcept { return line_; }
    const std::string &problem() const noexcept { return problem_; }
    // exit_status_failure, or exit_status_out_of_memory.
    int status() const noexcept { return status_; }
    // The message the run ends with, its line end included: "vardelmotrix:
    // error in ROUTINE[: file "FILE"[, line N]]: PROBLEM".
    const std::string &message_text() const noexcept { return text_; }
    const char *what() const noexcept override { return text_.c_str(); }

private:
    std::string routine_;
    std::string file_;
    long line_;
    std::string problem_;
    int status_;
    std::string text_;
};

// Throw run_error with status exit_status_failure.
// `file` may be empty (no file involved); `line` 0 means no line number.
[[noreturn]] void fail(routine_name routine, std::string_view file, std::string_view problem,
                       long line = 0);
// Convenience for failures that involve no file.
[[noreturn]] inline void fail(routine_name routine, std::string_view problem) {
    fail(routine, {}, problem, 0);
}
// An allocation that cannot be satisfied: status 1, no file.
[[noreturn]] void fail_out_of_memory(routine_name routine, std::string_view array_name,
                                     std::uint64_t n1, std::uint64_t n2, std::size_t elem_size);

// Something to flush before the process exits (buffered output files).
// The boundary flushes what is still registered when it ends the run; an
// output destroyed while a failure unwinds the stack does the same flush
// itself.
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

// Flushes every registered output; the boundary calls it before the message.
void flush_registered_outputs() noexcept;

// A run_error that no boundary catches (a program that calls the library's
// internals on its own thread, outside every exported routine) still ends
// the run as the boundary would. Defined with the boundary (abi/boundary.cpp);
// fail() arms it before it throws.
void arm_uncaught_failure_handler() noexcept;

}  // namespace vdx
