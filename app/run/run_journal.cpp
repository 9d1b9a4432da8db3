/*
 * Turns the library's run events into three things at once: facts kept in public fields for the
 * command to read afterwards, JSON lines for an events descriptor, and the same lines without
 * their time for an events file. Nearly every event method works the same way: it stores what it
 * needs, starts a line with its name and time, appends fields with the add overloads, and passes
 * the text to emit, which closes the object and writes it. The event then goes on to a second
 * observer, if one is set. The journal installs itself as the library's observer when constructed
 * and puts the previous one back when destroyed. close_file ends the events file first; ended then
 * ends the descriptor's stream, and nothing is written after it.
 */
#include "run/run_journal.h"

#include "common/descriptor_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vdx {
// The library's events reach the observer the command sets here.
run_observer *run_event_observer = nullptr;
}  // namespace vdx

namespace vdx::cli {
namespace {

// Each overload begins with a comma, so the text must already hold an open object with a member,
// as line() leaves it. The key goes in unescaped and has to be plain text. Callers spell out
// std::int64_t{...} because a plain int converts equally well to bool and to std::int64_t, and the
// call would be ambiguous.
void add(std::string &s, std::string_view key, std::int64_t v) {
    s += ",\"";
    s += key;
    s += "\":";
    s += std::to_string(v);
}

void add(std::string &s, std::string_view key, bool v) {
    s += ",\"";
    s += key;
    s += "\":";
    s += v ? "true" : "false";
}

// A plain const char * does not land here: its built-in conversion to bool beats the one to
// std::string_view, so the value would come out as true. Callers pass a std::string or an explicit
// view.
void add(std::string &s, std::string_view key, std::string_view v) {
    s += ",\"";
    s += key;
    s += "\":";
    s += json_string(v);
}

// Anything but all_eigenvalues reads as smallest_eigenpairs, so a further kind of call would need
// its own branch here.
std::string_view call_name(decomposition_event::call c) {
    return c == decomposition_event::call::all_eigenvalues ? "all_eigenvalues" : "smallest_eigenpairs";
}

// Shared by the began and ended events, so that both lines of a decomposition carry the same keys
// in the same order.
void add_decomposition(std::string &s, const decomposition_event &e) {
    add(s, "call", call_name(e.what));
    add(s, "n", std::int64_t{e.n});
    add(s, "nev", std::int64_t{e.nev});
    add(s, "kept", e.kept);
    add(s, "fast", e.fast);
}

// These names are the values of "dense" in the events. The switch has no default, which lets a
// compiler warn when a new reason lacks a name; "?" covers a value outside the enumeration.
std::string_view reason_name(dense_reason r) {
    switch (r) {
    case dense_reason::none: return "none";
    case dense_reason::below_crossover: return "below_crossover";
    case dense_reason::block_too_large: return "block_too_large";
    case dense_reason::not_symmetric: return "not_symmetric";
    case dense_reason::no_decision: return "no_decision";
    case dense_reason::not_converged: return "not_converged";
    case dense_reason::not_certified: return "not_certified";
    }
    return "?";
}

// The fast mode's partial spectra that the dense solver had to answer after
// all, or that needed a second, tighter solve, told on standard error: the
// run log is the library's and reads the same either way.
void note_partial_spectrum(const partial_spectrum_event &r) {
    const char *step = r.eigenvalue_step ? "eigenvalues" : "eigenvectors";
    // nev counts the trivial eigenpair too, so the messages give one less: nev 101 is told as 100
    // eigenpairs.
    const int shown = r.nev - 1;
    switch (r.dense) {
    case dense_reason::none:
        // A spectrum certified at the first solve is the ordinary case and prints nothing; only
        // the extra solve is worth a message.
        if (r.tightened)
            std::fprintf(stderr,
                         "vardelmotrix run: partial spectrum (%s) of %d individuals, %d eigenpairs beside the "
                         "trivial one: certified after a tighter solve (largest residual %.2e, smallest margin "
                         "%.2e)\n",
                         step, r.n, shown, r.largest_residual, r.smallest_margin);
        return;
    case dense_reason::below_crossover:
    case dense_reason::block_too_large:
        return;  // the dense solver is the one for these sizes
    case dense_reason::not_symmetric:
        std::fprintf(stderr,
                     "vardelmotrix run: partial spectrum (%s) of %d individuals: the weights are not symmetric; "
                     "the dense solver answered\n",
                     step, r.n);
        return;
    case dense_reason::no_decision:
        std::fprintf(stderr,
                     "vardelmotrix run: partial spectrum (%s) of %d individuals: the %d computed gaps cannot "
                     "decide the count; the dense solver answered\n",
                     step, r.n, shown);
        return;
    case dense_reason::not_converged:
        std::fprintf(stderr,
                     "vardelmotrix run: partial spectrum (%s) of %d individuals, %d eigenpairs beside the "
                     "trivial one: no convergence, even tightened; the dense solver answered\n",
                     step, r.n, shown);
        return;
    case dense_reason::not_certified:
        // Single-precision products are not tightened: their residuals do
        // not shrink with the tolerance.
        std::fprintf(stderr,
                     "vardelmotrix run: partial spectrum (%s) of %d individuals, %d eigenpairs beside the "
                     "trivial one: not certified%s (largest residual %.2e, orthonormality %.2e, "
                     "smallest margin %.2e); the dense solver answered%s\n",
                     step, r.n, shown, r.tightened ? ", even tightened" : "", r.largest_residual,
                     r.orthonormality, r.smallest_margin,
                     r.single_precision ? " from the single-precision weights, its Laplacian built in double" : "");
        return;
    }
}


}  // namespace

// Builds the sentence in up to three parts: the significant count, the used count, and the reason
// when they differ. With significant 1, used 2 and fewest 2 it reads "1 significant by the
// eigengap heuristic, 2 used: a run uses at least 2, and the heuristic found no structure along 1
// of them: ...". Equal counts end after "used", with no reason.
std::string dimensions_text(const dimensions_event &d) {
    const std::string s = std::to_string(d.significant), u = std::to_string(d.used);
    std::string text = s + " significant by the eigengap heuristic";
    if (d.significant == 0) text += " (no ancestry structure found)";
    text += ", " + u + " used";
    if (d.used > d.significant) {
        const std::string extra = std::to_string(d.used - d.significant);
        text += ": a run uses at least " + std::to_string(d.fewest) + ", and the heuristic found no structure "
                "along " + extra + " of them: noise, which adds to every distance and can make ordinary individuals "
                "look like outliers";
    } else if (d.used < d.significant) {
        text += ": the most the parameter file allows (maximum number of significant dimensions)";
    }
    return text;
}

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test for
        // control characters below; the cast keeps UTF-8 bytes out of that branch.
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            // Paths are bytes; the reader takes them as UTF-8, as the system
            // names them.
            out += ch;
        }
    }
    out += '"';
    return out;
}

// The observer found here is remembered for the destructor to restore, so nested journals have to
// be destroyed in the reverse order of their making. The events descriptor stays the caller's: the
// journal stops using it after a failed write but does not close it.
run_journal::run_journal(int events_fd)
    : fd_(events_fd), start_(std::chrono::steady_clock::now()), before_(installed_run_observer()) {
    set_run_observer(this);
}

run_journal::~run_journal() { set_run_observer(before_); }

// Leaves the object open, without its closing brace, for the add calls to extend and emit to
// finish. The steady clock keeps "t" from jumping when the system time is changed.
std::string run_journal::line(std::string_view event) const {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%.4f", t);
    std::string s = "{\"event\":";
    s += json_string(event);
    s += ",\"t\":";
    s += stamp;
    return s;
}

namespace {
// The line without its "t": the events file of the same run on the same
// inputs is the same bytes, and so is the manifest that hashes it.
std::string untimed(const std::string &text) {
    // The first match is the real time member, since line() puts it straight after the event name
    // and before any value from the run. The search for its end starts 5 characters on, past the
    // key itself. {"event":"step_began","t":0.0012,"step":"x"} becomes
    // {"event":"step_began","step":"x"}; when "t" is the last member, the closing brace ends it
    // instead of a comma.
    const std::size_t at = text.find(",\"t\":");
    if (at == std::string::npos) return text;
    const std::size_t end = text.find_first_of(",}", at + 5);
    return text.substr(0, at) + (end == std::string::npos ? std::string() : text.substr(end));
}

}  // namespace

void run_journal::emit(std::string &&text) noexcept {
    // Only the writing stops after run_ended. The event methods still update their fields and
    // still hand the event on.
    if (ended_) return;
    text += "}\n";
    // A reader that went away loses the events, not the run.
    if (fd_ >= 0 && !write_all(fd_, text)) fd_ = -1;
    // A file that cannot take a line is not vouched for: the run fails
    // when it closes the file.
    if (file_fd_ >= 0 && !file_failed_ && !write_all(file_fd_, untimed(text))) file_failed_ = true;
}

void run_journal::ended(int status) {
    std::string s = line("run_ended");
    add(s, "status", std::int64_t{status});
    emit(std::move(s));
    // Set only after the emit above, which would otherwise drop the run_ended line itself.
    ended_ = true;
    if (file_fd_ >= 0) ::close(file_fd_);
    file_fd_ = -1;
}

void run_journal::keep_in_file(const std::string &path) {
    // O_EXCL makes the open fail when the name already exists, so an earlier file has to be gone
    // by now. Lines emitted before this call are not in the file; it therefore has to come before
    // began for the file to start with run_began.
    file_fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // The run goes on without the file; the reason is kept until close_file reports it.
    if (file_fd_ < 0) file_problem_ = "cannot create the events file " + path + ": " + std::strerror(errno);
}

void run_journal::began(char choice, bool clustering, const std::string &parameter_file) {
    std::string s = line("run_began");
    add(s, "choice", std::string_view(&choice, 1));
    add(s, "clusters", clustering);
    add(s, "parameter_file", parameter_file);
    emit(std::move(s));
}

bool run_journal::close_file(int status, std::string &problem) {
    // Tested before the descriptor, because a file that could not be created also leaves file_fd_
    // at -1 and would pass for a run that keeps no file.
    if (!file_problem_.empty()) {
        problem = file_problem_;
        return false;
    }
    if (file_fd_ < 0) return true;
    // Written straight to the file and not through emit: the descriptor gets its own run_ended
    // later from ended, whose status may differ, and the journal stays open for the events in
    // between.
    std::string s = line("run_ended");
    add(s, "status", std::int64_t{status});
    s += "}\n";
    const bool whole = !file_failed_ && write_all(file_fd_, untimed(s));
    // Closed whether or not the write succeeded, and its result counts too, since some write
    // errors show up only at close.
    const bool closed = ::close(file_fd_) == 0;
    file_fd_ = -1;
    if (whole && closed) return true;
    problem = "the events file could not be written whole: " + std::string(std::strerror(errno));
    return false;
}

void run_journal::parameters_read(const parameters_event &e) noexcept {
    safely([&] {
        std::string s = line("parameters");
        add(s, "ext", e.ext);
        add(s, "output_directory", e.output_directory);
        add(s, "mmp_file", e.mmp_file);
        add(s, "exclusion_file", e.exclusion_file);
        add(s, "l_id", std::int64_t{e.l_id});
        add(s, "l_id_used", std::int64_t{e.l_id_used});
        add(s, "min_cluster", std::int64_t{e.min_cluster});
        add(s, "output", std::int64_t{e.output});
        add(s, "max_dimensions", std::int64_t{e.max_dimensions});
        add(s, "snp_number", std::int64_t{e.snp_number});
        emit(std::move(s));
    });
    // The second observer is called after the journal has taken the event, so it can already read
    // the updated fields. The other event methods keep this order.
    if (also_ != nullptr) also_->parameters_read(e);
}

void run_journal::run_failed(const failure_event &e) noexcept {
    safely([&] {
        std::string s = line("run_failed");
        add(s, "routine", e.routine);
        add(s, "file", e.file);
        add(s, "line", e.line);
        add(s, "problem", e.problem);
        add(s, "status", std::int64_t{e.status});
        emit(std::move(s));
        // The process ends next: the file is closed as it stands.
        if (file_fd_ >= 0) ::close(file_fd_);
        file_fd_ = -1;
    });
    if (also_ != nullptr) also_->run_failed(e);
}

void run_journal::step_began(run_step step) noexcept {
    safely([&] {
        std::string s = line("step_began");
        add(s, "step", step_name(step));
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->step_began(step);
}

void run_journal::step_ended(run_step step) noexcept {
    safely([&] {
        std::string s = line("step_ended");
        add(s, "step", step_name(step));
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->step_ended(step);
}

void run_journal::decomposition_began(const decomposition_event &e) noexcept {
    safely([&] {
        std::string s = line("decomposition_began");
        add_decomposition(s, e);
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->decomposition_began(e);
}

void run_journal::decomposition_ended(const decomposition_event &e) noexcept {
    safely([&] {
        std::string s = line("decomposition_ended");
        add_decomposition(s, e);
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->decomposition_ended(e);
}

void run_journal::exclusion_unmatched(const exclusion_event &e) noexcept {
    safely([&] {
        // Counted before the line is built, so the total does not depend on whether the events are
        // written anywhere.
        ++unmatched_exclusions;
        std::string s = line("exclusion_unmatched");
        add(s, "id", e.id);
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->exclusion_unmatched(e);
}

void run_journal::cohort_counted(const cohort_event &e) noexcept {
    safely([&] {
        // A later cohort event replaces an earlier one; the field stays empty until the first
        // arrives.
        cohort = e;
        std::string s = line("cohort");
        add(s, "individuals", std::int64_t{e.individuals});
        add(s, "in_analysis", std::int64_t{e.in_analysis});
        add(s, "excluded", std::int64_t{e.excluded});
        add(s, "cases", std::int64_t{e.cases});
        add(s, "controls", std::int64_t{e.controls});
        add(s, "other_status", std::int64_t{e.other_status});
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->cohort_counted(e);
}

void run_journal::dimensions_chosen(const dimensions_event &e) noexcept {
    safely([&] {
        dimensions = e;
        std::string s = line("dimensions");
        add(s, "individuals", std::int64_t{e.individuals});
        add(s, "significant", std::int64_t{e.significant});
        add(s, "used", std::int64_t{e.used});
        add(s, "fewest", std::int64_t{e.fewest});
        add(s, "bound", std::int64_t{e.bound});
        char critical[64];
        // 17 significant digits let a reader get back exactly the same double. The longest such
        // number has 24 characters, which with the 18 of the key fits the buffer.
        std::snprintf(critical, sizeof critical, ",\"critical_value\":%.17g", e.critical_value);
        s += critical;
        add(s, "noise_floor", e.noise_floor);
        add(s, "snps", std::int64_t{e.snps});
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->dimensions_chosen(e);
}

void run_journal::clustering_pass_began(const clustering_pass_event &e) noexcept {
    safely([&] {
        std::string s = line("clustering_pass");
        add(s, "pass", std::int64_t{e.pass});
        add(s, "individuals", std::int64_t{e.individuals});
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->clustering_pass_began(e);
}

void run_journal::cluster_assigned(const cluster_event &e) noexcept {
    safely([&] {
        // Kept in the order in which the library assigns the clusters.
        clusters.push_back(e);
        std::string s = line("cluster");
        add(s, "cluster", std::int64_t{e.cluster});
        add(s, "size", std::int64_t{e.size});
        add(s, "small", e.small);
        add(s, "homogeneous", e.homogeneous);
        add(s, "remaining", std::int64_t{e.remaining});
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->cluster_assigned(e);
}

void run_journal::partial_spectrum(const partial_spectrum_event &e) noexcept {
    safely([&] {
        // Told before the line is built, and also when no descriptor or file takes the events.
        note_partial_spectrum(e);
        std::string s = line("partial_spectrum");
        // The explicit view is needed: the bare conditional is a const char * and would be written
        // as true.
        add(s, "step", std::string_view(e.eigenvalue_step ? "eigenvalues" : "eigenvectors"));
        add(s, "n", std::int64_t{e.n});
        add(s, "nev", std::int64_t{e.nev});
        add(s, "dense", reason_name(e.dense));
        add(s, "tightened", e.tightened);
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, ",\"largest_residual\":%.3e,\"orthonormality\":%.3e,\"smallest_margin\":%.3e",
                      e.largest_residual, e.orthonormality, e.smallest_margin);
        s += numbers;
        add(s, "products", e.products);
        // Written only when true, so a reader has to take a missing key as false.
        if (e.single_precision) add(s, "single_precision", true);
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->partial_spectrum(e);
}

void run_journal::file_closed(const file_event &e) noexcept {
    safely([&] {
        // The path is copied into the journal's own string, and each close adds an entry, so a
        // file rewritten during the run appears here more than once.
        files.push_back({std::string(e.path), e.bytes});
        std::string s = line("file_closed");
        add(s, "path", e.path);
        add(s, "bytes", e.bytes);
        emit(std::move(s));
    });
    if (also_ != nullptr) also_->file_closed(e);
}

}  // namespace vdx::cli

namespace vdx::cli {

// Closes of a, b and a again give a, b. The linear search keeps the order of the first close,
// which a sorted set would lose, and suits the short list of a run's result files.
std::vector<std::string> run_journal::closed_paths() const {
    std::vector<std::string> paths;
    for (const closed_file &f : files)
        if (std::find(paths.begin(), paths.end(), f.path) == paths.end()) paths.push_back(f.path);
    return paths;
}

void run_journal::heading_written(const heading_event &e) noexcept {
    if (also_ != nullptr) also_->heading_written(e);
}

}  // namespace vdx::cli
