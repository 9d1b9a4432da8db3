#include "base/failure.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vdx {
namespace {
flush_on_failure *first_output = nullptr;
}

flush_on_failure::flush_on_failure() : next_(first_output) {
    if (first_output != nullptr) first_output->prev_ = this;
    first_output = this;
}

flush_on_failure::~flush_on_failure() {
    if (prev_ != nullptr) prev_->next_ = next_;
    else first_output = next_;
    if (next_ != nullptr) next_->prev_ = prev_;
}

void flush_registered_outputs() noexcept {
    for (flush_on_failure *f = first_output; f != nullptr; f = f->next_) f->flush_before_exit();
}

namespace {
[[noreturn]] void end_run(const std::string &message, int status) {
    flush_registered_outputs();
    std::fflush(stdout);
    // A message may quote texts of the state that hold zero bytes.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
    std::exit(status);
}
}  // namespace

void fail(routine_name routine, std::string_view file, std::string_view problem, long line) {
    std::string where;
    if (!file.empty()) where = message(": file \"", file, '"');
    if (!file.empty() && line > 0) where += message(", line ", line);
    end_run(message("vardelmotrix: error in ", routine, where, ": ", problem, '\n'), exit_status_failure);
}

void fail_out_of_memory(routine_name routine, std::string_view array_name, std::uint64_t n1,
                        std::uint64_t n2, std::size_t elem_size) {
    end_run(message("vardelmotrix: error in ", routine, ": out of memory: cannot allocate array ", array_name,
                    " of ", n1, " x ", n2, " elements of ", elem_size, " bytes\n"),
            exit_status_out_of_memory);
}

}  // namespace vdx
