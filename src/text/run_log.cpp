// The run log: wline, writeline_ and the log file of a run.
#include "base/analysis_state.h"
#include "base/failure.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <algorithm>
#include <memory>
#include <string>

namespace vdx {
namespace {
// Null whenever no log is open; write_wline() then ends the run.
std::unique_ptr<output_file> run_log;

}  // namespace

std::string result_file_name(std::string_view prefix, std::string_view suffix) {
    return message(prefix, std::string_view(state::ext, sizeof state::ext), suffix);
}

std::string output_file_name(std::string_view prefix, std::string_view suffix) {
    // A zero or negative l_dir puts nothing in front of the file name, and a length beyond the
    // array is cut to its size, so the view stays inside data_dir.
    const std::size_t l_dir = std::clamp<std::size_t>(state::l_dir > 0 ? at(state::l_dir) : 0, 0, sizeof state::data_dir);
    return message(std::string_view(state::data_dir, l_dir), result_file_name(prefix, suffix));
}

void open_run_log(routine_name routine) {
    // The old log is closed before the new file is opened. Otherwise both would be open at once,
    // and with an unchanged name the old buffer could still be written into the new file.
    run_log.reset();
    run_log = std::make_unique<output_file>(output_file_name("VDX_log_", ".txt"), routine);
}

void close_run_log() {
    if (run_log) {
        // Closed explicitly because close() can fail, and an exception leaving the destructor that
        // reset() runs would terminate the program.
        run_log->close();
        run_log.reset();
    }
}

bool run_log_is_open() { return run_log != nullptr; }

void log_blank() {
    assign_text(state::wline, wline_length, {});
    write_wline();
}

void log_text(routine_name routine, std::string_view text) { log_line(routine, {A}, text); }

}  // namespace vdx

void vdx::write_wline() {
    if (!run_log) fail("writeline", "the run log is not open");
    std::size_t last = wline_length;
    while (last > 0 && state::wline[last - 1] == ' ') --last;
    // One trailing blank is kept when there is one: "abc" goes out as four characters, an
    // all-blank buffer as one.
    const std::size_t n = last < wline_length ? last + 1 : wline_length;
    char *out = run_log->space(n);
    std::copy(state::wline, state::wline + n, out);
    run_log->advance(n);
    run_log->end_line(false);
    // The log is the run's progress report: a host following it sees each
    // line as soon as it is written.
    run_log->flush();
}

void vdx::steps::writeline() { write_wline(); }

extern "C" void writeline_(void) {
    vdx::at_boundary([&] { vdx::steps::writeline(); });
}
