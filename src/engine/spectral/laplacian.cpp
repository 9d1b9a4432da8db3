#include "engine/spectral/laplacian.h"
#include "base/run_events.h"

#include "base/analysis_state.h"
#include "text/text_output.h"
#include "base/worker_threads.h"
#include "engine/weight_storage.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

namespace vdx::spectral {

std::int32_t rebuild_subset_list(std::int32_t n, routine_name routine) {
    reallocate_array(state::list, n, 1, sizeof(std::int32_t), routine, "list");
    reallocate_array(state::id_list, n, 1, sizeof(id_text), routine, "id_list");
    const individual *ind = individuals();
    std::int32_t *list = list_data();
    id_text *ids = id_list_data();
    std::int32_t appended = 0;
    for (std::int32_t i = 0; i < state::n_ind && appended < n; ++i) {
        if (ind[i].in_subset != 1) continue;
        list[appended] = i + 1;
        std::memcpy(ids[appended].c, ind[i].id, id_length);
        ++appended;
    }
    return appended;
}

namespace {

void log_weights_copied(routine_name routine, bool detail) {
    if (!detail) return;
    log_text(routine, "sub-matrix of MMp created ");
    log_blank();
    log_text(routine, "create the deg=1/sqrt(DEG) vector ");
}

void log_degrees_made(routine_name routine, bool detail, std::string_view laplacian_line) {
    if (!detail) return;
    log_blank();
    log_text(routine, laplacian_line);
}

}  // namespace

std::int32_t open_eigenvalue_step(routine_name routine, bool detail) {
    if (detail) {
        log_blank();
        log_text(routine, "DETERMINE THE EIGENVALUES");
        events::heading(run_heading::determine_eigenvalues);
    }
    const std::int32_t n = subset_size();
    if (detail) log_line(routine, {A, I(6)}, "number of individuals included    :: ", n);
    const std::int32_t appended = rebuild_subset_list(n, routine);
    if (detail) log_line(routine, {A, I(6)}, "list of individuals created    :: ", appended);
    return n;
}

std::int32_t open_eigenvector_step(routine_name routine, bool detail) {
    if (detail) {
        log_blank();
        log_text(routine, "DETERMINE THE SIGNIFICANT EIGENVECTORS");
        events::heading(run_heading::determine_eigenvectors);
    }
    const std::int32_t n = subset_size();
    // Callers either keep the selection list was built from or change its
    // size, so an unchanged size means list already describes the subset.
    if (n != extent(state::list, 0)) {
        const std::int32_t appended = rebuild_subset_list(n, routine);
        if (detail) log_line(routine, {A, I(6)}, "list of individuals created    :: ", appended);
    }
    if (detail) log_line(routine, {A, I(6)}, "number of individuals included     :: ", n);
    return n;
}

namespace {

// The weights w(a, b) of a matrix of subset positions, a column at a time:
// w(a, b) = column(b)[row(a)].
struct stored_weights {  // an n x n matrix
    const double *s;
    std::size_t un;
    const double *column(std::size_t b) const { return s + b * un; }
    static std::size_t row(std::size_t a) { return a; }
};

template <class T>
struct mmp_weights {  // the weight matrix through list, double or single
    const T *mmp;
    std::size_t n_ind;
    const std::int32_t *list;
    const T *column(std::size_t b) const { return mmp + static_cast<std::size_t>(list[b] - 1) * n_ind; }
    std::size_t row(std::size_t a) const { return static_cast<std::size_t>(list[a] - 1); }
};

template <class Weights>
void degree_factors_of(const Weights &w, std::int32_t n, double *deg) {
    const std::size_t un = static_cast<std::size_t>(n);
    // Column by column, so that the matrix is read in storage order; each
    // DEG(a) still accumulates w(a, 1), w(a, 2), ... in that order. The rows
    // are shared out in blocks, each summed over all columns.
    parallel_for(n, grain_for(n, 64), [&](std::int64_t begin, std::int64_t end) {
        const std::size_t a0 = static_cast<std::size_t>(begin);
        const std::size_t a1 = static_cast<std::size_t>(end);
        for (std::size_t a = a0; a < a1; ++a) deg[a] = 0.0;
        for (std::size_t b = 0; b < un; ++b) {
            const auto *column = w.column(b);
            for (std::size_t a = a0; a < a1; ++a) deg[a] += column[w.row(a)];
        }
        for (std::size_t a = a0; a < a1; ++a) deg[a] = std::sqrt(1.0 / deg[a]);
    });
}

template <class Weights>
void normalized_laplacian_of(const Weights &w, double *s, std::int32_t n, const double *deg) {
    const std::size_t un = static_cast<std::size_t>(n);
    // v(i, j) = -((w(i, j) * deg(i)) * deg(j)) for j <= i into s(i, j) and
    // s(j, i), then 1.0 added on the diagonal. Only the lower triangle of w
    // is read, each element by its own computation and before anything
    // writes it (w may be s itself), and each is computed once, so the work
    // is shared by square tiles of the lower triangle in any order: a tile
    // reads its columns in storage order and writes its mirror tile, both
    // small enough to stay in cache.
    constexpr std::size_t tile = 64;
    const std::size_t tiles = (un + tile - 1) / tile;
    const std::int64_t grain = grain_for(static_cast<std::int64_t>(tile * un / 2));
    parallel_for(static_cast<std::int64_t>(tiles), grain, [&](std::int64_t begin, std::int64_t end) {
        for (std::size_t ti = static_cast<std::size_t>(begin); ti < static_cast<std::size_t>(end); ++ti) {
            const std::size_t i0 = ti * tile;
            const std::size_t i1 = std::min(i0 + tile, un);
            for (std::size_t j0 = 0; j0 <= i0; j0 += tile) {
                const std::size_t j1 = std::min(j0 + tile, un);
                for (std::size_t j = j0; j < j1; ++j) {
                    const double dj = deg[j];
                    const auto *column = w.column(j);
                    for (std::size_t i = std::max(i0, j); i < i1; ++i) {
                        const double v = -((column[w.row(i)] * deg[i]) * dj);
                        s[i + j * un] = v;
                        s[j + i * un] = v;
                    }
                }
            }
            for (std::size_t i = i0; i < i1; ++i) s[i + i * un] += 1.0;
        }
    });
}

}  // namespace

work_array<double> subset_laplacian(std::int32_t n, routine_name routine, bool detail,
                                    std::string_view laplacian_line) {
    // Straight from the MMp matrix: the degrees in one pass over the
    // subset's weights, the Laplacian in another, with no copy of the
    // weights in between (the values are those of the weights copied first).
    const weights::weight_storage stored = weights::weight_storage::current();
    if (stored.single() && !weights::dense_laplacian_fits(n)) {
        fail(routine, "the dense solver's Laplacian of " + std::to_string(n) + " individuals (" +
                          std::to_string(weights::bytes_for(n, weights::precision::double_precision) >> 20) +
                          " MB in double) does not fit in the memory available beside the single-precision "
                          "weights; run on a machine with more memory");
    }
    work_array<double> s(n, n, routine, "S");
    log_weights_copied(routine, detail);
    work_array<double> deg(n, routine, "deg");
    // Single weights are widened element by element: the Laplacian is
    // built in double from them.
    weights::weight_storage::current().visit([&](const auto *mmp) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(mmp)>>;
        const mmp_weights<T> w{mmp, static_cast<std::size_t>(state::n_ind), list_data()};
        degree_factors_of(w, n, deg.data());
        log_degrees_made(routine, detail, laplacian_line);
        normalized_laplacian_of(w, s.data(), n, deg.data());
    });
    return s;
}

void log_subset_laplacian(routine_name routine, bool detail, std::string_view laplacian_line) {
    log_weights_copied(routine, detail);
    log_degrees_made(routine, detail, laplacian_line);
}

void degree_factors(const double *s, std::int32_t n, double *deg) {
    degree_factors_of(stored_weights{s, static_cast<std::size_t>(n)}, n, deg);
}

void make_normalized_laplacian(double *s, std::int32_t n, const double *deg) {
    normalized_laplacian_of(stored_weights{s, static_cast<std::size_t>(n)}, s, n, deg);
}

}  // namespace vdx::spectral
