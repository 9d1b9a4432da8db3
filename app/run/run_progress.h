// The progress of `vardelmotrix run` on standard error, told from the
// library's events as the library's thread tells them (the library itself
// prints nothing).
//
// Every line starts with the time elapsed since the run started. On a
// terminal one line at the bottom is redrawn in place (the step, solver call
// or clustering pass under way, how long it has run and how long it should
// take) above the permanent lines: the log's headings, each finished
// decomposition with its size, time and estimate, and each cluster as it is
// assigned. Anywhere else (a file, a pipe, a batch job) the same lines and
// the start of each decomposition and pass are printed as plain lines,
// without control characters. Verbose adds every line of the log as the
// library writes it, taken from the bytes it writes to the log file.
#pragma once

#include "run/progress.h"
#include "run/solver_timing.h"
#include "text/output_observer.h"
#include "vardelmotrix_events.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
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

// Splits written log bytes into complete lines (CR LF or LF), without their
// trailing blanks, keeping an unfinished last line until its end arrives.
class line_splitter {
public:
    template <class F>
    void feed(std::string_view bytes, F &&on_line) {
        pending_.append(bytes);
        std::size_t start = 0;
        for (std::size_t lf; (lf = pending_.find('\n', start)) != std::string::npos; start = lf + 1) {
            std::size_t end = lf;
            if (end > start && pending_[end - 1] == '\r') --end;
            while (end > start && pending_[end - 1] == ' ') --end;
            on_line(std::string_view(pending_).substr(start, end - start));
        }
        pending_.erase(0, start);
    }

private:
    std::string pending_;
};

// Prints what the tracker makes of the events.
class progress_printer {
public:
    progress_printer(std::FILE *to, progress_style style, bool verbose, solver_timings timings);

    void heading(double at, const heading_event &h);
    void decomposition_began(double at, const decomposition_event &d);
    void decomposition_ended(double at, const decomposition_event &d);
    void pass_began(double at, const clustering_pass_event &p);
    void cluster_assigned(double at, const cluster_event &c);
    // Verbose only: a line of the run log as it was written.
    void log_line(double at, std::string_view line);
    // A permanent line of the command's own.
    void note(double at, std::string_view text);
    // Terminal only: the live line, at `now` seconds.
    void redraw(double now);
    // Terminal only: removes the live line.
    void clear();

    solver_timings timings() const;

private:
    void show(double at, const std::vector<progress_event> &events);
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
// once and cached), the observer of the library's events, for --verbose the
// follower of the bytes written to the run log, and on a terminal a thread
// that redraws the live line.
class run_progress final : public run_observer, public output_observer, public output_stream {
public:
    // `log_path`: the run log's name as the library opens it (--verbose).
    run_progress(std::string log_path, bool verbose);
    ~run_progress();
    run_progress(const run_progress &) = delete;
    run_progress &operator=(const run_progress &) = delete;

    // The library's events (the command's journal hands them on).
    void heading_written(const heading_event &h) noexcept override;
    void decomposition_began(const decomposition_event &d) noexcept override;
    void decomposition_ended(const decomposition_event &d) noexcept override;
    void clustering_pass_began(const clustering_pass_event &p) noexcept override;
    void cluster_assigned(const cluster_event &c) noexcept override;

    // The observer of the files the library opens for --verbose: the run
    // log's bytes come here, every other file goes to `next` (may be null).
    output_observer *file_observer(output_observer *next);
    output_stream *opened(const std::string &path, int fd) noexcept override;
    void wrote(const char *data, std::size_t size) noexcept override;
    void abandoned() noexcept override;
    void closed() noexcept override;

    // After the library returned: "run finished", and the run's
    // decompositions kept with the machine's solver times.
    void finish();
    // Stops the redrawing. Also run when the library ends the process on a
    // failure, so that no thread outlives main's objects.
    void stop_threads();

private:
    double elapsed() const;

    std::chrono::steady_clock::time_point start_;
    std::string log_path_;
    bool verbose_;
    output_observer *next_ = nullptr;
    line_splitter log_lines_;
    std::string machine_;
    std::optional<std::string> timings_path_;
    std::unique_ptr<progress_printer> printer_;

    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    std::thread ticker_;
};

}  // namespace vdx::cli
