#include "abi/boundary.h"
#include "base/run_events.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace vdx {

thread_local int boundary_detail::depth = 0;

void end_run(const run_error &error) noexcept {
    flush_registered_outputs();
    // Told here, where the run is known to end: a step that catches the
    // error and carries on tells nothing.
    events::tell([&](run_observer &o) {
        o.run_failed(failure_event{error.routine(), error.file(), error.line(), error.problem(), error.status()});
    });
    std::fflush(stdout);
    // A message may quote texts of the state that hold zero bytes.
    const std::string &text = error.message_text();
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::exit(error.status());
}

namespace {
std::terminate_handler handler_before = nullptr;

// Called for an exception that found no handler: the stack has not been
// unwound, so the outputs are flushed as the failure left them.
[[noreturn]] void end_run_uncaught() {
    if (const std::exception_ptr thrown = std::current_exception()) {
        try {
            std::rethrow_exception(thrown);
        } catch (const run_error &error) {
            end_run(error);
        } catch (...) {
        }
    }
    if (handler_before != nullptr) handler_before();
    std::abort();
}
}  // namespace

void arm_uncaught_failure_handler() noexcept {
    static std::once_flag armed;
    std::call_once(armed, [] { handler_before = std::set_terminate(end_run_uncaught); });
}

}  // namespace vdx
