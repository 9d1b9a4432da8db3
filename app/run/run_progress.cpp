/*
 * Shows a run's progress on standard error as time-stamped permanent lines and, on a terminal, a
 * live line below them that is redrawn in place. Library events enter through run_progress, which
 * stamps them with the time since its start and passes them to progress_printer; that feeds a
 * tracker and prints the events the tracker returns. A ticker thread redraws the live line between
 * events, so the printer's mutex guards both the tracker and the output. The solver timings behind
 * the estimates are loaded or measured before the printer exists, and finish stores them again
 * after the ticker has stopped.
 */
#include "run/run_progress.h"

#include "common/descriptor_io.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace vdx::cli {
namespace {

using namespace std::chrono_literals;

// The live line is redrawn four times a second.
constexpr auto redraw_interval = 250ms;

// The time is padded to seven characters with one decimal, so the texts line up: 12.34 gives "[
// 12.3 s] ".
std::string stamped(double at, std::string_view text) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%7.1f s] ", at);
    return stamp + std::string(text);
}

// A width of 0 or 1 counts as unknown and becomes 80, so the result is at least 2 and draw can
// subtract one from it.
std::size_t terminal_columns(std::FILE *to) {
    struct winsize w {};
    if (::ioctl(::fileno(to), TIOCGWINSZ, &w) == 0 && w.ws_col > 1) return w.ws_col;
    return 80;
}

// An estimate of zero or less means there is none. Once the elapsed time passes the estimate the
// wording changes, so that a late call never reads as 70 s of about 60 s.
std::string so_far(double elapsed, double estimate) {
    if (estimate <= 0.0) return duration_text(elapsed);
    if (elapsed <= estimate) return duration_text(elapsed) + " of about " + duration_text(estimate);
    return duration_text(elapsed) + ", estimated " + duration_text(estimate);
}

// The one run whose threads are stopped when the library ends the process.
run_progress *active = nullptr;
// Leaving through exit does not destroy the objects on the stack, so the destructor of
// run_progress would not stop the ticker; this handler does. A null pointer means no run is alive.
void stop_active_at_exit() {
    if (active != nullptr) active->stop_threads();
}


}  // namespace

// The live line needs a carriage return and an erase sequence, so a pipe, a file, an unset TERM or
// a dumb terminal gets permanent lines only.
progress_style progress_style_of(int fd) {
    const char *term = std::getenv("TERM");
    if (::isatty(fd) != 1 || term == nullptr || std::strcmp(term, "dumb") == 0) return progress_style::plain;
    return progress_style::terminal;
}

// The innermost activity wins: a solver call first, with its pass as a prefix, then the pass
// alone, then the step from the last heading.
std::string live_text(const progress_tracker::running &r, double now) {
    if (r.solver) {
        const std::string pass = r.pass ? "clustering pass " + std::to_string(r.pass->pass) + ", " : "";
        // A kept result: its permanent line says so, here without the indent.
        if (r.solver->kept) return pass + describe(*r.solver).substr(2);
        return pass + solver_call_text(*r.solver) + ": " + so_far(now - r.solver->at, r.solver->estimate);
    }
    if (r.pass) {
        const progress_event &p = *r.pass;
        std::string s = "clustering pass " + std::to_string(p.pass) + ", " + std::to_string(p.group) +
                        " individuals not yet assigned: " + duration_text(now - p.at);
        if (p.estimate > 0.0) s += "; the decompositions of the group about " + duration_text(p.estimate);
        return s;
    }
    if (r.step.empty()) return "starting";
    return r.step + ": " + duration_text(now - r.step_since);
}

progress_printer::progress_printer(std::FILE *to, progress_style style, bool verbose, solver_timings timings)
    : to_(to), style_(style), verbose_(verbose), tracker_(std::move(timings)) {}

// This and the event methods below hold m_ across both the tracker's update and the printing, so
// the ticker cannot draw a half-updated state. The helpers show, permanent and draw take no lock
// themselves: they must be called with m_ held, and locking it again in them would deadlock.
void progress_printer::heading(double at, const heading_event &h) {
    std::lock_guard<std::mutex> lock(m_);
    show(at, tracker_.heading(at, h));
}

void progress_printer::decomposition_began(double at, const decomposition_event &d) {
    std::lock_guard<std::mutex> lock(m_);
    show(at, tracker_.decomposition_began(at, d));
}

void progress_printer::decomposition_ended(double at, const decomposition_event &d) {
    std::lock_guard<std::mutex> lock(m_);
    show(at, tracker_.decomposition_ended(at, d));
}

void progress_printer::pass_began(double at, const clustering_pass_event &p) {
    std::lock_guard<std::mutex> lock(m_);
    show(at, tracker_.pass_began(at, p));
}

void progress_printer::cluster_assigned(double at, const cluster_event &c) {
    std::lock_guard<std::mutex> lock(m_);
    show(at, tracker_.cluster_assigned(at, c));
}

void progress_printer::log_line(double at, std::string_view line) {
    std::lock_guard<std::mutex> lock(m_);
    if (!verbose_) return;
    permanent(at, line);
    if (style_ == progress_style::terminal) draw(at);
}

void progress_printer::show(double at, const std::vector<progress_event> &events) {
    for (const progress_event &e : events) {
        using t = progress_event::type;
        if (e.what == t::heading && verbose_) continue;  // printed as a log line
        // On a terminal the live line shows what has started.
        if ((e.what == t::solver_started || e.what == t::pass_started) && style_ == progress_style::terminal) continue;
        // Stamped with the event's own time, which the tracker sets, not with the time of this
        // call.
        permanent(e.at, describe(e));
    }
    // Between events the ticker redraws the line.
    if (style_ == progress_style::terminal && !events.empty()) draw(at);
}

void progress_printer::note(double at, std::string_view text) {
    std::lock_guard<std::mutex> lock(m_);
    permanent(at, text);
}

void progress_printer::redraw(double now) {
    std::lock_guard<std::mutex> lock(m_);
    if (style_ == progress_style::terminal) draw(now);
}

void progress_printer::clear() {
    std::lock_guard<std::mutex> lock(m_);
    if (!live_shown_) return;
    std::fputs("\r\x1b[K", to_);
    std::fflush(to_);
    live_shown_ = false;
}

solver_timings progress_printer::timings() const {
    std::lock_guard<std::mutex> lock(m_);
    return tracker_.timings();
}

// Erasing the live line and writing the new one go out as a single string. The live line is gone
// afterwards; show and log_line draw it again, and that draw also flushes.
void progress_printer::permanent(double at, std::string_view text) {
    std::string out = live_shown_ ? "\r\x1b[K" : "";
    out += stamped(at, text);
    out += '\n';
    std::fwrite(out.data(), 1, out.size(), to_);
    live_shown_ = false;
    if (style_ == progress_style::plain) std::fflush(to_);
}

void progress_printer::draw(double now) {
    std::string text = stamped(now, live_text(tracker_.now(), now));
    // A line longer than the terminal would wrap and could not be redrawn.
    const std::size_t columns = terminal_columns(to_);
    // Cut one short of the width, since filling the last column can already wrap: with 80 columns,
    // a text of 80 bytes or more becomes 79.
    if (text.size() >= columns) text.resize(columns - 1);
    // The cursor is left at the start of the line, so that a message written
    // by someone else (the library's on a failure) starts in the first column.
    const std::string out = "\r" + text + "\x1b[K\r";
    std::fwrite(out.data(), 1, out.size(), to_);
    std::fflush(to_);
    live_shown_ = true;
}

run_progress::run_progress(std::string log_path, bool verbose)
    : start_(std::chrono::steady_clock::now()), log_path_(std::move(log_path)), verbose_(verbose) {
    const progress_style style = progress_style_of(::fileno(stderr));
    machine_ = machine_key();
    timings_path_ = timings_path(machine_);
    std::optional<solver_timings> timings;
    // A load that yields nothing leads to a new measurement, just as a missing path does.
    if (timings_path_) timings = load_timings(*timings_path_, machine_);
    if (!timings) {
        const std::string where = timings_path_ ? "kept in " + *timings_path_ : "not kept: neither HOME nor XDG_CACHE_HOME is set";
        std::fprintf(stderr, "%s\n", stamped(0.0, "measuring the eigen-solvers of this machine once (" + where + ")").c_str());
        const auto measuring = std::chrono::steady_clock::now();
        const auto [n_small, n_large] = calibration_sizes();
        timings = measure_solvers(n_small, n_large);
        const solver_curve &values = timings->curve(solver_kind::eigenvalues);
        const solver_curve &vectors = timings->curve(solver_kind::eigenvectors);
        const reduction_steps &steps = values.steps;
        char measured[200];
        std::snprintf(measured, sizeof measured,
                      "measured: eigenvalues of %lld x %lld in %.3f s, eigenvectors in %.3f s, a reduction step of "
                      "%lld x %lld in %.4f s (%s in all)",
                      static_cast<long long>(values.n_large), static_cast<long long>(values.n_large),
                      values.t_large, vectors.t_large, static_cast<long long>(steps.orders.back()),
                      static_cast<long long>(steps.orders.back()), steps.seconds.back(),
                      duration_text(std::chrono::duration<double>(std::chrono::steady_clock::now() - measuring).count())
                          .c_str());
        std::fprintf(stderr, "%s\n", stamped(elapsed(), measured).c_str());
        // Failing to store costs only a new measurement next time; this run goes on with the
        // timings in memory.
        if (timings_path_ && !store_timings(*timings_path_, machine_, *timings))
            std::fprintf(stderr, "vardelmotrix run: could not write %s; the solvers are measured again next time\n",
                         timings_path_->c_str());
    }
    printer_ = std::make_unique<progress_printer>(stderr, style, verbose, std::move(*timings));
    if (style == progress_style::terminal) {
        // Started after printer_ is set, because the thread uses it at once. The wait ends early
        // only when stopping_ is true; a timeout returns false and leads to a redraw.
        ticker_ = std::thread([this] {
            std::unique_lock<std::mutex> lock(m_);
            while (!cv_.wait_for(lock, redraw_interval, [this] { return stopping_; })) printer_->redraw(elapsed());
        });
    }
    active = this;
    // The static makes the registration happen once per process, however many runs are
    // constructed; the handler finds the current one through active.
    static const bool registered = std::atexit(stop_active_at_exit) == 0;
    (void)registered;
}

// The ticker must be joined before the members go: it uses printer_, and destroying a joinable
// std::thread terminates the process.
run_progress::~run_progress() {
    stop_threads();
    if (active == this) active = nullptr;
}

double run_progress::elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void run_progress::heading_written(const heading_event &h) noexcept {
    safely([&] { printer_->heading(elapsed(), h); });
}

void run_progress::decomposition_began(const decomposition_event &d) noexcept {
    safely([&] { printer_->decomposition_began(elapsed(), d); });
}

void run_progress::decomposition_ended(const decomposition_event &d) noexcept {
    safely([&] { printer_->decomposition_ended(elapsed(), d); });
}

void run_progress::clustering_pass_began(const clustering_pass_event &p) noexcept {
    safely([&] { printer_->pass_began(elapsed(), p); });
}

void run_progress::cluster_assigned(const cluster_event &c) noexcept {
    safely([&] { printer_->cluster_assigned(elapsed(), c); });
}

// Without verbose the caller gets next itself, so the log's bytes do not pass through this object
// at all.
output_observer *run_progress::file_observer(output_observer *next) {
    next_ = next;
    return verbose_ ? this : next;
}

// A fresh splitter keeps an unfinished line of an earlier opening out of the new log. Other paths
// go to the next observer, whose returned stream then receives their writes directly.
output_stream *run_progress::opened(const std::string &path, int fd) noexcept {
    if (path == log_path_) {
        log_lines_ = line_splitter();
        return this;
    }
    return next_ != nullptr ? next_->opened(path, fd) : nullptr;
}

void run_progress::wrote(const char *data, std::size_t size) noexcept {
    safely([&] {
        // Taken once, so the lines completed by one block share a stamp.
        const double at = elapsed();
        log_lines_.feed(std::string_view(data, size), [&](std::string_view line) { printer_->log_line(at, line); });
    });
}

void run_progress::abandoned() noexcept {}

void run_progress::closed() noexcept {}

// The flag is set under m_, so the ticker cannot miss it between testing it and going to sleep.
// The lock is released before the join because the ticker needs it to wake. Calling this again is
// harmless: finish, the destructor and the exit handler may each do so.
void run_progress::stop_threads() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

// The ticker stops first, or a late redraw could put the live line back after it was cleared.
void run_progress::finish() {
    stop_threads();
    printer_->clear();
    printer_->note(elapsed(), "run finished");
    if (timings_path_) store_timings(*timings_path_, machine_, printer_->timings());
}

}  // namespace vdx::cli
