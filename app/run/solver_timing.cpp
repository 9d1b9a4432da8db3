#include "run/solver_timing.h"

#include "common/blas.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace vdx::cli {
namespace {

// Decompositions shorter than this, or of fewer individuals, are at the
// mercy of the log's polling, the scheduler and the start of the BLAS
// threads more than of the solver; they neither correct the estimates nor
// go to the file.
constexpr double shortest_observation = 0.2;
constexpr std::int64_t smallest_observation = 500;
// Only large decompositions add to what the calibration already says.
constexpr std::int64_t smallest_kept = 1000;
constexpr std::size_t most_kept = 16;

const char *kind_name(solver_kind k) { return k == solver_kind::eigenvalues ? "eigenvalues" : "eigenvectors"; }

std::optional<solver_kind> kind_named(const std::string &s) {
    if (s == "eigenvalues") return solver_kind::eigenvalues;
    if (s == "eigenvectors") return solver_kind::eigenvectors;
    return std::nullopt;
}

double log_distance(std::int64_t a, std::int64_t b) {
    return std::abs(std::log(static_cast<double>(a)) - std::log(static_cast<double>(b)));
}

std::string environment(const char *name) {
    const char *v = std::getenv(name);
    return v == nullptr ? "unset" : v;
}

std::string processor_model() {
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("model name", 0) == 0) {
            const std::size_t colon = line.find(':');
            if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    return "unknown";
}

std::string host_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "host";
    return name;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The normalized Laplacian of a dense weight matrix of three populations,
// column-major: the kind of matrix the library hands its solvers.
std::vector<double> sample_laplacian(int n) {
    std::vector<double> w(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    auto uniform = [&state] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state >> 11) * 0x1.0p-53;
    };
    for (int j = 0; j < n; ++j) {
        for (int i = j; i < n; ++i) {
            const double v = i == j ? 1.0 : (i % 3 == j % 3 ? 0.12 : 0.05) + 0.02 * uniform();
            w[static_cast<std::size_t>(j) * n + i] = v;
            w[static_cast<std::size_t>(i) * n + j] = v;
        }
    }
    std::vector<double> deg(static_cast<std::size_t>(n), 0.0);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) deg[i] += w[static_cast<std::size_t>(j) * n + i];
    for (double &d : deg) d = std::sqrt(1.0 / d);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            double &v = w[static_cast<std::size_t>(j) * n + i];
            v = (i == j ? 1.0 : 0.0) - v * deg[i] * deg[j];
        }
    return w;
}

// The workspace a solver asks for, as the fast mode gives it: the size
// LAPACK's query returns, never below the minimum.
int queried(double answer, int minimum) {
    const double rounded = answer + 0.5;
    return rounded > static_cast<double>(minimum) ? static_cast<int>(rounded) : minimum;
}

// One call of the solver with the library's arguments (DSYEV: JOBZ N,
// LWORK 3n - 1; DSYEVR: four eigenpairs, LWORK 26n, LIWORK 10n; in the fast
// mode the workspaces the queries ask for), timed.
double time_solver(solver_kind kind, const std::vector<double> &laplacian, int n) {
    std::vector<double> a = laplacian;
    std::vector<double> w(static_cast<std::size_t>(n));
    int info = 0;
    const int query = -1;
    double answer = 0.0;
    const bool fast = fast_mode();
    if (kind == solver_kind::eigenvalues) {
        int lwork = 3 * n - 1;
        if (fast) {
            dsyev_("N", "L", &n, a.data(), &n, w.data(), &answer, &query, &info, 1, 1);
            lwork = queried(answer, lwork);
        }
        std::vector<double> work(static_cast<std::size_t>(lwork));
        const auto start = std::chrono::steady_clock::now();
        dsyev_("N", "L", &n, a.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
        return seconds_since(start);
    }
    const int nev = std::min(n, 4), il = 1;
    int lwork = 26 * n, liwork = 10 * n, ianswer = 0;
    const double vl = 0.0, vu = 0.0, abstol = -1.0;
    int m = 0;
    std::vector<double> z(static_cast<std::size_t>(n) * nev);
    std::vector<int> isuppz(2 * static_cast<std::size_t>(nev));
    if (fast) {
        dsyevr_("V", "I", "L", &n, a.data(), &n, &vl, &vu, &il, &nev, &abstol, &m, w.data(), z.data(), &n,
                isuppz.data(), &answer, &query, &ianswer, &query, &info, 1, 1, 1);
        lwork = queried(answer, lwork);
        liwork = std::max(ianswer, liwork);
    }
    std::vector<double> work(static_cast<std::size_t>(lwork));
    std::vector<int> iwork(static_cast<std::size_t>(liwork));
    const auto start = std::chrono::steady_clock::now();
    dsyevr_("V", "I", "L", &n, a.data(), &n, &vl, &vu, &il, &nev, &abstol, &m, w.data(), z.data(), &n,
            isuppz.data(), work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1, 1);
    return seconds_since(start);
}

double best_of_two(solver_kind kind, const std::vector<double> &laplacian, int n) {
    return std::min(time_solver(kind, laplacian, n), time_solver(kind, laplacian, n));
}

// The passes of one reduction step over the leading m-by-m part of a matrix
// of leading dimension lda, as the reductions make them on their trailing
// matrix (whose leading dimension is the whole matrix's too): the product
// of the lower triangle with a vector; the unblocked reduction's rank-2
// update of it; and the blocked reduction's rank-2k update with a block of
// columns, per column. Best of three, the first of which also brings the
// part into the caches as far as it fits.
struct step_passes {
    double product = 0.0;
    double update = 0.0;
    double blocked_update = 0.0;
};
// The blocked reductions' block: LAPACK's usual 32 columns (fewer with the
// exact mode's workspace; the work per column is the same).
constexpr int block_columns = 32;
struct step_operands {
    std::vector<double> a;  // lda x lda
    int lda = 0;
    std::vector<double> x, y;          // lda
    std::vector<double> panel_v, panel_w;  // lda x block_columns
};
step_passes time_step(step_operands &o, int m) {
    const double one = 1.0, zero = 0.0, tiny = -1e-12;
    const int inc = 1, k = block_columns;
    step_passes best{1e300, 1e300, 1e300};
    for (int repeat = 0; repeat < 3; ++repeat) {
        auto start = std::chrono::steady_clock::now();
        dsymv_("L", &m, &one, o.a.data(), &o.lda, o.x.data(), &inc, &zero, o.y.data(), &inc, 1);
        best.product = std::min(best.product, seconds_since(start));
        start = std::chrono::steady_clock::now();
        dsyr2_("L", &m, &tiny, o.x.data(), &inc, o.y.data(), &inc, o.a.data(), &o.lda, 1);
        best.update = std::min(best.update, seconds_since(start));
        start = std::chrono::steady_clock::now();
        dsyr2k_("L", "N", &m, &k, &tiny, o.panel_v.data(), &o.lda, o.panel_w.data(), &o.lda, &one, o.a.data(),
                &o.lda, 1, 1);
        best.blocked_update = std::min(best.blocked_update, seconds_since(start) / k);
    }
    return best;
}

}  // namespace

bool fast_mode() {
    const char *mode = std::getenv("VDX_SOLVER");
    return mode != nullptr && std::string_view(mode) == "fast";
}

bool blocked_reduction(solver_kind kind) { return kind == solver_kind::eigenvectors || fast_mode(); }

double reduction_steps::at(double m) const {
    if (orders.empty() || orders.size() != seconds.size()) return 0.0;
    const auto per_element = [&](std::size_t k) {
        const double o = static_cast<double>(orders[k]);
        return seconds[k] / (o * o);
    };
    double c = per_element(0);
    if (m >= static_cast<double>(orders.back())) {
        c = per_element(orders.size() - 1);
    } else {
        for (std::size_t k = 1; k < orders.size(); ++k) {
            const double lo = static_cast<double>(orders[k - 1]), hi = static_cast<double>(orders[k]);
            if (m < hi) {
                if (m > lo) c = per_element(k - 1) + (per_element(k) - per_element(k - 1)) * (m - lo) / (hi - lo);
                break;
            }
        }
    }
    return c * m * m;
}

double reduction_steps::between(std::int64_t from, std::int64_t to) const {
    if (orders.empty() || to <= from || from <= 0) return 0.0;
    // One step per order; the midpoint rule on slices much finer than the
    // orders measured.
    constexpr int slices = 512;
    const double a = static_cast<double>(from), width = (static_cast<double>(to) - a) / slices;
    double sum = 0.0;
    for (int k = 0; k < slices; ++k) sum += at(a + (k + 0.5) * width);
    return sum * width;
}

double solver_curve::seconds(std::int64_t n) const {
    if (n <= 0 || n_small <= 0 || n_large <= n_small || t_small <= 0.0 || t_large <= 0.0) return 0.0;
    const double x = static_cast<double>(n);
    if (n >= n_large) {
        const double scale = x / static_cast<double>(n_large);
        if (steps.orders.empty()) return t_large * scale * scale * scale;
        // Never below the growth of the matrix itself, against steps timed
        // on a disturbed machine.
        return std::max(t_large + steps.between(n_large, n), t_large * scale * scale);
    }
    if (n <= n_small) return t_small * std::pow(x / static_cast<double>(n_small), 2.0);
    // Between the two calls: the power law through both, its exponent kept
    // between 1 and 3 against a calibration disturbed by other work.
    const double ratio = static_cast<double>(n_large) / static_cast<double>(n_small);
    const double exponent = std::clamp(std::log(t_large / t_small) / std::log(ratio), 1.0, 3.0);
    return t_small * std::pow(x / static_cast<double>(n_small), exponent);
}

double solver_timings::estimate(solver_kind kind, std::int64_t n) const {
    const solver_observation *nearest = nullptr;
    for (const bool same_kind : {true, false}) {
        for (const solver_observation &o : observed_) {
            if ((o.kind == kind) != same_kind) continue;
            // Ties go to the later observation: the machine as it is now.
            if (nearest == nullptr || log_distance(o.n, n) <= log_distance(nearest->n, n)) nearest = &o;
        }
        if (nearest != nullptr) break;
    }
    const double model = curve(kind).seconds(n);
    if (nearest == nullptr) return model;
    const double at_observed = curve(nearest->kind).seconds(nearest->n);
    return at_observed > 0.0 ? model * nearest->seconds / at_observed : model;
}

void solver_timings::observe(solver_kind kind, std::int64_t n, double seconds) {
    if (seconds < shortest_observation || n < smallest_observation) return;
    std::erase_if(observed_, [&](const solver_observation &o) { return o.kind == kind && o.n == n; });
    observed_.push_back({kind, n, seconds});
}

std::string solver_timings::to_text(const std::string &machine) const {
    std::ostringstream s;
    s.precision(6);
    s << "# vardelmotrix: eigen-solver times on this machine (seconds); delete the file to measure again\n"
      << "machine " << machine << "\n";
    for (const solver_kind k : {solver_kind::eigenvalues, solver_kind::eigenvectors}) {
        const solver_curve &c = curve(k);
        s << "calibration " << kind_name(k) << ' ' << c.n_small << ' ' << c.t_small << ' ' << c.n_large << ' '
          << c.t_large << "\n";
    }
    for (const solver_kind k : {solver_kind::eigenvalues, solver_kind::eigenvectors}) {
        const reduction_steps &r = curve(k).steps;
        s << "steps " << kind_name(k);
        for (std::size_t i = 0; i < r.orders.size() && i < r.seconds.size(); ++i)
            s << ' ' << r.orders[i] << ' ' << r.seconds[i];
        s << "\n";
    }
    // The newest large observations.
    std::vector<solver_observation> kept;
    for (auto o = observed_.rbegin(); o != observed_.rend() && kept.size() < most_kept; ++o)
        if (o->n >= smallest_kept) kept.insert(kept.begin(), *o);
    for (const solver_observation &o : kept) s << "observed " << kind_name(o.kind) << ' ' << o.n << ' ' << o.seconds << "\n";
    return s.str();
}

std::optional<solver_timings> solver_timings::from_text(const std::string &text, const std::string &machine) {
    std::istringstream in(text);
    solver_timings t;
    bool machine_seen = false;
    int curves_seen = 0, steps_seen = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        if (line.rfind("machine ", 0) == 0) {
            if (line.substr(8) != machine) return std::nullopt;
            machine_seen = true;
            continue;
        }
        std::istringstream fields(line);
        std::string what, kind_text;
        fields >> what >> kind_text;
        const auto kind = kind_named(kind_text);
        if (!kind) return std::nullopt;
        if (what == "calibration") {
            solver_curve c;
            if (!(fields >> c.n_small >> c.t_small >> c.n_large >> c.t_large) || c.seconds(c.n_large) <= 0.0)
                return std::nullopt;
            c.steps = t.curves_[static_cast<int>(*kind)].steps;
            t.curves_[static_cast<int>(*kind)] = c;
            ++curves_seen;
        } else if (what == "steps") {
            // Ascending orders and positive times; none at all is a curve
            // that grows as n^3 throughout above the larger call.
            reduction_steps r;
            std::int64_t order = 0;
            double seconds = 0.0;
            while (fields >> order) {
                if (!(fields >> seconds) || !(seconds > 0.0) || order <= (r.orders.empty() ? 0 : r.orders.back()))
                    return std::nullopt;
                r.orders.push_back(order);
                r.seconds.push_back(seconds);
            }
            if (!fields.eof()) return std::nullopt;
            t.curves_[static_cast<int>(*kind)].steps = std::move(r);
            ++steps_seen;
        } else if (what == "observed") {
            solver_observation o{*kind, 0, 0.0};
            if (!(fields >> o.n >> o.seconds) || o.n <= 0 || !(o.seconds > 0.0)) return std::nullopt;
            t.observed_.push_back(o);
        } else {
            return std::nullopt;
        }
    }
    // A file without the steps was written before they were measured: the
    // solvers are measured again.
    if (!machine_seen || curves_seen != 2 || steps_seen != 2) return std::nullopt;
    return t;
}

std::string machine_key() {
    // The thread settings of OpenBLAS and the solver mode change the solvers'
    // speed as much as the processor does; the library's own worker threads
    // (VDX_NUM_THREADS) work outside the solvers and do not.
    return "host=" + host_name() + ";cpu=" + processor_model() +
           ";cores=" + std::to_string(std::thread::hardware_concurrency()) +
           ";OPENBLAS_NUM_THREADS=" + environment("OPENBLAS_NUM_THREADS") +
           ";OMP_NUM_THREADS=" + environment("OMP_NUM_THREADS") + ";VDX_SOLVER=" + environment("VDX_SOLVER");
}

std::optional<std::string> timings_path(const std::string &machine) {
    if (const char *xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        return timings_path_under(xdg, machine);
    if (const char *home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return timings_path_under((std::filesystem::path(home) / ".cache").string(), machine);
    return std::nullopt;
}

std::string timings_path_under(const std::string &cache, const std::string &machine) {
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (const unsigned char c : machine) hash = (hash ^ c) * 1099511628211ULL;
    char suffix[17];
    std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(hash));
    std::string host = host_name();
    std::replace_if(host.begin(), host.end(), [](char c) { return c == '/' || c == ' '; }, '_');
    return (std::filesystem::path(cache) / "vardelmotrix" / ("solver-times-" + host + "-" + suffix + ".txt")).string();
}

std::pair<std::int64_t, std::int64_t> calibration_sizes() {
    std::int64_t n_small = 400, n_large = 2000;
    if (const char *v = std::getenv("VDX_SOLVER_CALIBRATION")) {
        std::int64_t a = 0, b = 0;
        std::istringstream in(v);
        if (in >> a >> b && a >= 10 && b > a && b <= 20000) {
            n_small = a;
            n_large = b;
        }
    }
    return {n_small, n_large};
}

std::vector<std::int64_t> reduction_orders(std::int64_t n_large) {
    constexpr std::int64_t largest = 6000;
    std::vector<std::int64_t> orders;
    for (const std::int64_t o : {n_large / 2, n_large, n_large * 3 / 2, n_large * 2, n_large * 3})
        if (o > 0 && (o <= largest || o == n_large) && (orders.empty() || o > orders.back())) orders.push_back(o);
    return orders;
}

solver_timings measure_solvers(std::int64_t n_small, std::int64_t n_large) {
    solver_curve curves[2];
    {
        const int small = static_cast<int>(n_small), large = static_cast<int>(n_large);
        const std::vector<double> a_small = sample_laplacian(small), a_large = sample_laplacian(large);
        for (const solver_kind k : {solver_kind::eigenvalues, solver_kind::eigenvectors}) {
            solver_curve &c = curves[static_cast<int>(k)];
            c.n_small = n_small;
            c.t_small = best_of_two(k, a_small, small);
            c.n_large = n_large;
            c.t_large = best_of_two(k, a_large, large);
        }
    }
    // The steps, on one matrix of the largest order; what it holds does not
    // matter to the time, only that it stays finite under the tiny updates.
    const std::vector<std::int64_t> orders = reduction_orders(n_large);
    step_operands o;
    o.lda = static_cast<int>(orders.back());
    const std::size_t order = static_cast<std::size_t>(o.lda);
    o.a.resize(order * order);
    for (std::size_t i = 0; i < o.a.size(); ++i) o.a[i] = 1.0 / static_cast<double>(1 + i % 97);
    o.x.assign(order, 0.5);
    o.y.assign(order, 0.0);
    o.panel_v.assign(order * block_columns, 0.25);
    o.panel_w.assign(order * block_columns, 0.5);
    for (const std::int64_t m : orders) {
        const step_passes p = time_step(o, static_cast<int>(m));
        for (const solver_kind k : {solver_kind::eigenvalues, solver_kind::eigenvectors}) {
            reduction_steps &r = curves[static_cast<int>(k)].steps;
            r.orders.push_back(m);
            // At least a nanosecond: a clock too coarse for the smallest.
            r.seconds.push_back(
                std::max(blocked_reduction(k) ? p.product + p.blocked_update : p.product + p.update, 1e-9));
        }
    }
    return solver_timings(curves[0], curves[1]);
}

bool store_timings(const std::string &path, const std::string &machine, const solver_timings &t) {
    std::error_code ec;
    const std::filesystem::path target(path);
    std::filesystem::create_directories(target.parent_path(), ec);
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << t.to_text(machine);
        out.close();
        if (!out) {
            std::filesystem::remove(temporary, ec);
            return false;
        }
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) std::filesystem::remove(temporary, ec);
    return !ec;
}

std::optional<solver_timings> load_timings(const std::string &path, const std::string &machine) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return solver_timings::from_text(s.str(), machine);
}

std::string duration_text(double seconds) {
    char text[48];
    if (!(seconds >= 0.005)) return "< 0.01 s";
    if (seconds < 0.995) {
        std::snprintf(text, sizeof text, "%.2f s", seconds);
    } else if (seconds < 9.95) {
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else if (seconds < 59.5) {
        std::snprintf(text, sizeof text, "%.0f s", seconds);
    } else if (seconds < 3599.5) {
        const long s = std::lround(seconds);
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
    } else {
        const long m = std::lround(seconds / 60.0);
        std::snprintf(text, sizeof text, "%ld h %02ld min", m / 60, m % 60);
    }
    return text;
}

}  // namespace vdx::cli
