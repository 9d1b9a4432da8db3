#include "session.h"

#include "vectors_to_keep.h"
#include "redistribute.h"
#include "solvers.h"
#include "base/failure.h"
#include "engine/spectral/lapack.h"
#include "engine/spectral/laplacian.h"
#include "base/analysis_state.h"
#include "base/worker_threads.h"

#include <mpi.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <ranges>
#include <string>
#include <thread>

namespace vdx::mpi {
namespace {

session the_session;

// The weight of a correlation, as the one-process transformation gives it.
inline double weight(double x) { return x > 1e-16 ? std::sqrt(x) : 0.0; }

// Calls body(begin, end) for chunks of the local rows of layout l on the
// rank's worker threads. A body that visits its rows column by column
// touches every element of a row on one thread in the order of the columns,
// as one thread does: sums along the rows keep their bits. One chunk per
// thread, so that each column is read in long runs.
void for_local_rows(const matrix_layout &l, const std::function<void(std::int64_t, std::int64_t)> &body) {
    const std::int64_t rows = l.local_rows(), threads = worker_threads();
    parallel_for(rows, std::max((rows + threads - 1) / threads, grain_for(l.local_cols(), 8)), body);
}

// Calls body(begin, end) for chunks of the local columns of layout l on the
// rank's worker threads, for work element by element.
void for_local_columns(const matrix_layout &l, const std::function<void(std::int64_t, std::int64_t)> &body) {
    parallel_for(l.local_cols(), grain_for(l.local_rows()), body);
}

// The normalized Laplacian of the subset matrix in `a`, in place, on every
// rank. Each element is computed as the one-process run computes it from
// the lower triangle, so the matrix stays exactly symmetric; the degrees are
// summed in another order (local parts, then across ranks).
void make_distributed_laplacian(local_matrix &a, std::int64_t m) {
    const matrix_layout &l = a.layout();
    std::vector<double> deg(static_cast<std::size_t>(m), 0.0);
    for_local_rows(l, [&](std::int64_t r0, std::int64_t r1) {
        for (std::int64_t lc = 0; lc < l.local_cols(); ++lc) {
            for (std::int64_t lr = r0; lr < r1; ++lr) deg[static_cast<std::size_t>(l.rows.global(lr, l.myrow))] += a.at(lr, lc);
        }
    });
    MPI_Allreduce(MPI_IN_PLACE, deg.data(), static_cast<int>(m), MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
    for (double &d : deg) d = std::sqrt(1.0 / d);
    for_local_columns(l, [&](std::int64_t c0, std::int64_t c1) {
        for (std::int64_t lc = c0; lc < c1; ++lc) {
            const std::int64_t j = l.cols.global(lc, l.mycol);
            for (std::int64_t lr = 0; lr < l.local_rows(); ++lr) {
                const std::int64_t i = l.rows.global(lr, l.myrow);
                const std::size_t hi = static_cast<std::size_t>(std::max(i, j)), lo = static_cast<std::size_t>(std::min(i, j));
                double v = -((a.at(lr, lc) * deg[hi]) * deg[lo]);
                if (i == j) v += 1.0;
                a.at(lr, lc) = v;
            }
        }
    });
}

// Whether the decomposition of an m-individual subset (nev eigenvectors
// asked, or all eigenvalues) goes to the distributed solver on all ranks;
// the same answer on every rank. ELPA wants every process to hold a part of
// the matrix (the ScaLAPACK solver is given the same subsets). A
// count of eigenvectors the subset cannot have goes to the LAPACK step,
// which ends the run saying so.
bool distributed_decomposition(bool vectors, std::int64_t m, std::int64_t nev) {
    const session &s = current();
    return m >= s.options.lapack_below && m >= s.options.block * std::max(s.grid.nprow, s.grid.npcol) &&
           (!vectors || (nev >= 1 && nev <= m));
}

}  // namespace

session &current() { return the_session; }

void ensure_weights() {
    if (!current().weights_spent) return;
    announce(request::rebuild);
    rebuild_weights_everywhere();
}

namespace {
const bool reporting = std::getenv("VDX_MPI_TIMES") != nullptr;
const auto started = std::chrono::steady_clock::now();

// A "VmRSS:" or "VmHWM:" line of /proc/self/status in MiB; -1 when absent.
long status_mib(const char *field) {
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (f == nullptr) return -1;
    char line[256];
    long kib = -1;
    const std::size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (std::strncmp(line, field, length) == 0) kib = std::strtol(line + length, nullptr, 10);
    }
    std::fclose(f);
    return kib < 0 ? -1 : kib / 1024;
}

void mark(const std::string &what) {
    const std::chrono::duration<double> t = std::chrono::steady_clock::now() - started;
    std::fprintf(stderr, "vardelmotrix-mpi: [%9.2f s] %s\n", t.count(), what.c_str());
}
}  // namespace

void report(const std::string &what) {
    if (!reporting || current().grid.rank != 0) return;
    mark(what + " (rank 0: " + std::to_string(status_mib("VmRSS:")) + " MiB resident, peak " +
         std::to_string(status_mib("VmHWM:")) + ")");
}

void report_peak_memory() {
    if (!reporting) return;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const long mine = usage.ru_maxrss;  // KiB
    std::vector<long> all(static_cast<std::size_t>(current().grid.size));
    MPI_Gather(&mine, 1, MPI_LONG, all.data(), 1, MPI_LONG, 0, MPI_COMM_WORLD);
    std::string line = "peak resident memory per rank (MiB):";
    for (const long kib : all) line += " " + std::to_string(kib / 1024);
    if (current().grid.rank == 0) mark(line);
}

void announce(request r) {
    int code = static_cast<int>(r);
    MPI_Request sent = MPI_REQUEST_NULL;
    MPI_Ibcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD, &sent);
    MPI_Wait(&sent, MPI_STATUS_IGNORE);
}

void serve() {
    for (;;) {
        // Rank 0 works alone between requests (the clustering, the files):
        // wait for the next request without spinning on a core it may need.
        int code = 0;
        MPI_Request pending = MPI_REQUEST_NULL;
        MPI_Ibcast(&code, 1, MPI_INT, 0, MPI_COMM_WORLD, &pending);
        for (int done = 0;;) {
            MPI_Test(&pending, &done, MPI_STATUS_IGNORE);
            if (done != 0) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::vector<std::int64_t> list;
        switch (static_cast<request>(code)) {
        case request::read_mmp: read_mmp_everywhere(); break;
        case request::read_grm: read_grm_everywhere(); break;
        case request::transform: transform_everywhere(); break;
        case request::rebuild: rebuild_weights_everywhere(); break;
        case request::degrees: static_cast<void>(degrees_everywhere(list)); break;
        case request::eigenvalues: decompose_everywhere(false, 0, list, nullptr); break;
        case request::eigenvectors: decompose_everywhere(true, 0, list, nullptr); break;
        case request::finish: return;
        }
    }
}

void share(std::vector<std::int64_t> &v) {
    std::int64_t size = static_cast<std::int64_t>(v.size());
    share(size);
    v.resize(static_cast<std::size_t>(size));
    MPI_Bcast(v.data(), static_cast<int>(size), MPI_INT64_T, 0, MPI_COMM_WORLD);
}

void share(std::int64_t &v) { MPI_Bcast(&v, 1, MPI_INT64_T, 0, MPI_COMM_WORLD); }

void share(std::string &s) {
    std::int64_t size = static_cast<std::int64_t>(s.size());
    share(size);
    s.resize(static_cast<std::size_t>(size));
    MPI_Bcast(s.data(), static_cast<int>(size), MPI_CHAR, 0, MPI_COMM_WORLD);
}

void transform_everywhere() {
    make_weights_everywhere();
    report("weight matrix");
}

void rebuild_weights_everywhere() {
    // The same weights as before: what the library kept still holds.
    read_again_everywhere();
    make_weights_everywhere();
    current().weights_spent = false;
    report("weight matrix read and transformed again");
}

void make_weights_everywhere() {
    session &s = current();
    const matrix_layout &l = s.w.layout();
    // The lower triangle's weights, the upper one cleared; then the strict
    // lower triangle, transposed, fills the upper one.
    for_local_columns(l, [&](std::int64_t c0, std::int64_t c1) {
        for (std::int64_t lc = c0; lc < c1; ++lc) {
            const std::int64_t j = l.cols.global(lc, l.mycol);
            for (std::int64_t lr = 0; lr < l.local_rows(); ++lr) {
                const std::int64_t i = l.rows.global(lr, l.myrow);
                s.w.at(lr, lc) = i >= j ? weight(s.w.at(lr, lc)) : 0.0;
            }
        }
    });
    if (s.n == 0) return;
    // A panel of columns at a time, so that beside w a rank holds a copy of
    // its strict lower part in those columns only: about an eighth of
    // 8n^2/P. Panels are whole rounds of the column blocks over the process
    // columns, so a panel's local columns are w's, in the same order.
    const std::int64_t round = l.cols.nb * l.cols.procs;
    const std::int64_t panel = std::max(round, (s.n / 8 + round - 1) / round * round);
    const int n = static_cast<int>(s.n), one = 1;
    const double alpha = 1.0, beta = 1.0;
    int desc[9];
    l.descriptor(s.grid, desc);
    for (std::int64_t j0 = 0; j0 < s.n; j0 += panel) {
        const std::int64_t width = std::min(panel, s.n - j0);
        local_matrix lower(matrix_layout::distributed(s.grid, s.n, width, l.cols.nb), "transform_mmp_matrix",
                           "lower triangle");
        const matrix_layout &p = lower.layout();
        const std::int64_t first = l.cols.local(j0);
        for_local_columns(p, [&](std::int64_t c0, std::int64_t c1) {
            for (std::int64_t lc = c0; lc < c1; ++lc) {
                const std::int64_t j = j0 + p.cols.global(lc, p.mycol);
                for (std::int64_t lr = 0; lr < p.local_rows(); ++lr) {
                    if (l.rows.global(lr, l.myrow) > j) lower.at(lr, lc) = s.w.at(lr, first + lc);
                }
            }
        });
        // w(j0 + 1 : j0 + width, :) += lower^T: the panel's rows of the
        // upper triangle (zero before), plus zeros elsewhere.
        int pdesc[9];
        p.descriptor(s.grid, pdesc);
        const int rows = static_cast<int>(width), row = static_cast<int>(j0 + 1);
        pdtran_(&rows, &n, &alpha, lower.data(), &one, &one, pdesc, &beta, s.w.data(), &row, &one, desc);
    }
}

std::vector<std::size_t> degrees_everywhere(std::vector<std::int64_t> &list) {
    session &s = current();
    share(list);
    std::vector<std::int64_t> position(static_cast<std::size_t>(s.n), -1);
    for (std::size_t a = 0; a < list.size(); ++a) position[static_cast<std::size_t>(list[a])] = static_cast<std::int64_t>(a);
    // The weights are symmetric: the sum over the subset's columns of a row.
    const matrix_layout &l = s.w.layout();
    std::vector<double> degree(list.size(), 0.0);
    for_local_rows(l, [&](std::int64_t r0, std::int64_t r1) {
        for (std::int64_t lc = 0; lc < l.local_cols(); ++lc) {
            if (position[static_cast<std::size_t>(l.cols.global(lc, l.mycol))] < 0) continue;
            for (std::int64_t lr = r0; lr < r1; ++lr) {
                const std::int64_t a = position[static_cast<std::size_t>(l.rows.global(lr, l.myrow))];
                if (a >= 0) degree[static_cast<std::size_t>(a)] += s.w.at(lr, lc);
            }
        }
    });
    // Weights are never negative or NaN, so whether a sum is positive and
    // finite does not depend on the order of its terms.
    MPI_Reduce(s.grid.rank == 0 ? MPI_IN_PLACE : degree.data(), degree.data(), static_cast<int>(degree.size()),
               MPI_DOUBLE, MPI_SUM, 0, MPI_COMM_WORLD);
    std::vector<std::size_t> without;
    if (s.grid.rank != 0) return without;
    for (std::size_t a = 0; a < list.size(); ++a) {
        if (!(degree[a] > 0.0 && std::isfinite(degree[a]))) without.push_back(static_cast<std::size_t>(list[a]));
    }
    return without;
}

void decompose_everywhere(bool vectors, std::int64_t nev_arg, std::vector<std::int64_t> &list, subset_spectrum *out) {
    session &s = current();
    share(list);
    std::int64_t nev = nev_arg;
    share(nev);
    const std::int64_t m = static_cast<std::int64_t>(list.size());
    const char *routine = vectors ? "significant_eigenvectors" : "determine_eigenvalues";
    if (!distributed_decomposition(vectors, m, nev)) {
        report(std::string(vectors ? "eigenvectors" : "eigenvalues") + " of " + std::to_string(m) +
               " individuals by LAPACK on rank 0");
        local_matrix a(matrix_layout::on_root(s.grid, m, m), routine, "S");
        gather_subset(s.grid, s.w, list, a);
        if (s.grid.rank != 0) return;
        const std::int32_t n = static_cast<std::int32_t>(m);
        std::vector<double> deg(static_cast<std::size_t>(m));
        spectral::degree_factors(a.data(), n, deg.data());
        spectral::make_normalized_laplacian(a.data(), n, deg.data());
        // INFO is not acted on, as in the one-process steps.
        out->values.assign(static_cast<std::size_t>(m), 0.0);
        if (vectors) {
            out->nev = nev;
            out->vectors.assign(static_cast<std::size_t>(m * std::max<std::int64_t>(nev, 0)), 0.0);
            static_cast<void>(lapack::smallest_eigenpairs(n, a.data(), static_cast<std::int32_t>(nev),
                                                          out->values.data(), out->vectors.data(), routine));
            out->values.resize(static_cast<std::size_t>(std::max<std::int64_t>(nev, 0)));
        } else {
            static_cast<void>(lapack::all_eigenvalues(n, a.data(), out->values.data(), routine));
        }
        return;
    }
    // The eigenvectors a later request of this subset can ask for come in
    // the same reduction, and are kept with the eigenvalues.
    std::int64_t computed = 0;
    if (s.grid.rank == 0) {
        computed = std::max(vectors ? nev : 0, vectors_to_keep(m, state::max_sig_ev, s.options.kept_vectors));
    }
    share(computed);
    report(std::string(vectors ? "eigenvectors" : "eigenvalues") + " of " + std::to_string(m) +
           " individuals by " + eigensolver_title(s.options.solver) + " on all ranks (" + std::to_string(computed) +
           " eigenvectors)");
    if (s.grid.rank == 0) {
        out->values.assign(static_cast<std::size_t>(m), 0.0);
        out->nev = computed;
        out->vectors.assign(static_cast<std::size_t>(m * computed), 0.0);
    }
    {
        // The whole analysis of the matching choice: no later request needs
        // the weights unless it misses the result kept now. When the subset
        // is every individual in file order, its matrix is the weight matrix
        // itself, in the same layout: taken as it is rather than copied.
        const bool spend = s.options.spend_weights && !vectors;
        const bool whole = m == s.n && std::equal(list.begin(), list.end(), std::views::iota(std::int64_t{0}, m).begin());
        local_matrix a = spend && whole ? std::move(s.w)
                                        : local_matrix(matrix_layout::distributed(s.grid, m, m, s.options.block),
                                                       routine, "S");
        if (!(spend && whole)) gather_subset(s.grid, s.w, list, a);
        if (spend) {
            s.w.release();
            s.weights_spent = true;
        }
        make_distributed_laplacian(a, m);
        double *values = out != nullptr ? out->values.data() : nullptr;
        double *vectors_out = out != nullptr && computed > 0 ? out->vectors.data() : nullptr;
        if (s.options.solver == eigensolver::elpa) {
            solve_with_elpa(s.grid, a, m, computed, values, vectors_out, static_cast<int>(s.options.elpa_stages));
        } else {
            solve_with_scalapack(s.grid, a, m, computed, values, vectors_out);
        }
    }
    // More than VDX_MPI_KEPT_VECTORS eigenvectors are not kept: the library
    // would copy what the request's own array holds already.
    if (s.grid.rank == 0) out->keep = computed <= s.options.kept_vectors;
}

}  // namespace vdx::mpi
