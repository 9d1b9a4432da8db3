/*
 * Composes a failure's message, throws it as run_error, and keeps the list of outputs to flush if
 * the run ends. Both throwing functions first arm the handler for uncaught errors. Outputs join
 * the list on construction and leave it on destruction, so the boundary's flush reaches just those
 * still alive.
 */
#include "base/failure.h"

#include <string>

namespace vdx {
namespace {
flush_on_failure *first_output = nullptr;

std::string composed_message(std::string_view routine, std::string_view file, std::string_view problem,
                             long line) {
    std::string where;
    if (!file.empty()) where = message(": file \"", file, '"');
    if (!file.empty() && line > 0) where += message(", line ", line);
    return message("vardelmotrix: error in ", routine, where, ": ", problem, '\n');
}
}  // namespace

flush_on_failure::flush_on_failure() : next_(first_output) {
    if (first_output != nullptr) first_output->prev_ = this;
    first_output = this;
}

flush_on_failure::~flush_on_failure() {
    // An entry without a predecessor is the head, so the head moves on to its successor.
    if (prev_ != nullptr) prev_->next_ = next_;
    else first_output = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
}

void flush_registered_outputs() noexcept {
    for (flush_on_failure *f = first_output; f != nullptr; f = f->next_) f->flush_before_exit();
}

// The message is composed here, so that what() can return it without allocating.
run_error::run_error(routine_name routine, std::string_view file, std::string_view problem, long line,
                     int status)
    : routine_(routine),
      file_(file),
      line_(line),
      problem_(problem),
      status_(status),
      text_(composed_message(routine, file, problem, line)) {}

void fail(routine_name routine, std::string_view file, std::string_view problem, long line) {
    arm_uncaught_failure_handler();
    throw run_error(routine, file, problem, line, exit_status_failure);
}

void fail_out_of_memory(routine_name routine, std::string_view array_name, std::uint64_t n1,
                        std::uint64_t n2, std::size_t elem_size) {
    arm_uncaught_failure_handler();
    throw run_error(routine, {},
                    message("out of memory: cannot allocate array ", array_name, " of ", n1, " x ", n2,
                            " elements of ", elem_size, " bytes"),
                    0, exit_status_out_of_memory);
}

}  // namespace vdx
