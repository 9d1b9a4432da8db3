// The progress of `vardelmotrix run` on standard error, told from the run
// log that the command follows (the library itself prints nothing).
//
// Every line starts with the time elapsed since the run started. On a
// terminal one line at the bottom is redrawn in place (the step, solver call
// or clustering pass under way, how long it has run and how long it should
// take) above the permanent lines: the step headings, each finished
// decomposition with its size, time and estimate, and each cluster as it is
// assigned. Anywhere else (a file, a pipe, a batch job) the same lines and
// the start of each decomposition and pass are printed as plain lines,
// without control characters. Verbose adds every line of the log as it is
// written.
#pragma once

#include "run/log_follower.h"
#include "run/progress.h"
#include "run/solver_timing.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace vdx::cli {

enum class progress_style { plain, terminal };

// terminal when the descriptor is a terminal and TERM is neither unset nor
// "dumb".
progress_style progress_style_of(int fd);

// The line redrawn in place, without its time stamp.
std::string live_text(const progress_tracker::running &r, double now);

// Prints what the tracker makes of the log lines.
class progress_printer {
public:
    progress_printer(std::FILE *to, progress_style style, bool verbose, solver_timings timings);

    void log_line(double at, std::string_view line);
    // A permanent line of the command's own.
    void note(double at, std::string_view text);
    // Terminal only: the live line, at `now` seconds.
    void redraw(double now);
    // Terminal only: removes the live line.
    void clear();

    solver_timings timings() const;

private:
    void permanent(double at, std::string_view text);
    void draw(double now);

    std::FILE *to_;
    progress_style style_;
    bool verbose_;
    mutable std::mutex m_;
    progress_tracker tracker_;
    bool live_shown_ = false;
};

// The whole progress of one run: the solver times of the machine (measured
// once and cached), the follower of the run log, and on a terminal a
// thread that redraws the live line.
class run_progress {
public:
    run_progress(const std::string &log_path, bool verbose);
    ~run_progress();
    run_progress(const run_progress &) = delete;
    run_progress &operator=(const run_progress &) = delete;

    // After the library returned: the last lines of the log, "run finished",
    // and the run's decompositions kept with the machine's solver times.
    void finish();
    // Stops the follower and the redrawing; with `final_read` the follower
    // reports what the log holds now. Also run when the library ends the
    // process on a failure, so that no thread outlives main's objects.
    void stop_threads(bool final_read);

private:

    std::chrono::steady_clock::time_point start_;
    std::string machine_;
    std::optional<std::string> timings_path_;
    std::unique_ptr<progress_printer> printer_;
    std::unique_ptr<log_follower> follower_;

    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread ticker_;
};

}  // namespace vdx::cli
