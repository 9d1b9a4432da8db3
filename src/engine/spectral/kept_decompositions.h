// Decompositions kept for the rest of a run, so that a step that asks the
// eigen-solver again for one it already computed gets the same numbers
// without the solver.
//
// A solver's result is a function of its input matrix, its arguments and
// the BLAS thread count only. The key is therefore a 128-bit digest of the
// subset's weights (the matrix the Laplacian is built from, column by column
// in list order) with the matrix order, the number of eigenpairs, the solver
// and its mode, and the BLAS thread count. A kept result is handed back only
// for an equal key.
//
// Kept are the first decomposition of each solver since the store was last
// released (the whole analysis, which the rescaling and the eigenvector file
// ask for again) and the most recent ones: one for the eigenpairs, and for
// the eigenvalues, which are one vector each, a few, since a clustering pass
// often decomposes the very group an earlier cut examined. The memory is
// that of the kept values and vectors; the run's end releases it.
//
// The fast solver also keeps the tridiagonal reduction of its last
// eigenvalue call, for the eigenpairs of the same subset that the eigengap
// usually asks for next: that request then builds no Laplacian and reduces
// nothing. The kept reduction takes the place of the Laplacian the request
// would build, and any other request releases it before building its own,
// so at most one n-by-n matrix is held beside the weights.
//
// With worker threads, the exact solver's eigenvalue call of the whole
// analysis (determine_dimensions, which asks for its eigenpairs next) keeps
// its Laplacian the same way: LAPACK destroys the lower triangle and the
// diagonal it was given and leaves the strict upper triangle, which holds
// the same values mirrored, so with the diagonal kept aside the eigenpairs
// get the very matrix back by one copy instead of building it again.
#pragma once

#include "base/work_arrays.h"
#include "engine/spectral/lapack.h"
#include "base/run_events.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace vdx::spectral {

enum class solver_call : std::uint8_t { all_eigenvalues, smallest_eigenpairs };

struct decomposition_key {
    solver_call call = solver_call::all_eigenvalues;
    std::int32_t n = 0;
    std::int32_t nev = 0;
    bool fast = false;
    std::int32_t blas_threads = 0;
    std::uint64_t digest_low = 0;
    std::uint64_t digest_high = 0;

    bool operator==(const decomposition_key &) const = default;
};

struct kept_decomposition {
    decomposition_key key;
    std::vector<double> values;   // the eigenvalues as the solver left them
    std::vector<double> vectors;  // n-by-nev, leading dimension n (eigenpairs, or a back end's result)
};

// The subset's weights column by column (rows and columns the members,
// 0-based positions in ind, in order): each column's digest, as the key
// takes it, and its sum in member order from 0.0, taken in one pass.
struct subset_columns {
    std::vector<std::size_t> members;
    std::vector<std::uint64_t> digests;  // two words a column, the low one first
    std::vector<double> sums;
};
subset_columns digest_subset_columns(std::vector<std::size_t> members);

// While one of these lives, the weights stay as they are: the run entry
// holds one from after the exclusions to the end of the analysis, where
// only the library runs (a host makes no call between the steps of one
// run) and no step writes the weights. The columns of the first subset
// checked in it (the whole analysis, which the eigenpairs, the eigenvector
// file and the rescaling check again) and of the last one are then kept,
// and a degree check of the very same members takes them instead of another
// pass over the weights. Its end forgets them.
class unchanged_weights_scope {
public:
    unchanged_weights_scope();
    ~unchanged_weights_scope();
    unchanged_weights_scope(const unchanged_weights_scope &) = delete;
    unchanged_weights_scope &operator=(const unchanged_weights_scope &) = delete;
};

// The columns of `members` as digest_subset_columns takes them: inside the
// scope, the kept ones when they are of the very same members.
subset_columns columns_of_subset(std::vector<std::size_t> members);

// The key of a decomposition of the n-by-n subset described by list (the
// first n entries), reading the weights from mmp; the digests of `columns`
// are taken when they are of the very individuals of list.
decomposition_key subset_decomposition_key(solver_call call, std::int32_t n, std::int32_t nev,
                                           const subset_columns *columns = nullptr);

// The kept result for `key`, or nullptr.
const kept_decomposition *find_kept(const decomposition_key &key);
// Whether a result for `key` is kept, without answering a request.
bool is_kept(const decomposition_key &key);
// The kept result of the same call on the same matrix with at least key.nev
// eigenvectors, or nullptr; counted as an answer when `answering`.
const kept_decomposition *find_kept_covering(const decomposition_key &key, bool answering);

// Keeps a copy of a result just computed; when the memory for the copy
// cannot be had, nothing is kept.
void keep(const decomposition_key &key, const double *values, std::int64_t n_values, const double *vectors,
          std::int64_t n_vector_values);

// Keeps the reduction a fast eigenvalue call of the subset with `key` made,
// replacing the one kept before.
void keep_reduction(const decomposition_key &key, lapack::tridiagonal_reduction reduction);

// While one of these lives (and with worker threads), the exact eigenvalue
// calls keep their Laplacian for the eigenpairs of the same matrix asked
// next; its end releases what no request took.
class laplacian_reuse_scope {
public:
    laplacian_reuse_scope();
    ~laplacian_reuse_scope();
    laplacian_reuse_scope(const laplacian_reuse_scope &) = delete;
    laplacian_reuse_scope &operator=(const laplacian_reuse_scope &) = delete;
};

// Whether an exact eigenvalue call is to keep its Laplacian.
bool keeping_laplacians();

// Keeps the Laplacian an exact eigenvalue call of the subset with `key`
// destroyed, with its diagonal as it was before the call, replacing the one
// kept before.
void keep_destroyed_laplacian(const decomposition_key &key, work_array<double> laplacian,
                              std::vector<double> diagonal);

// A solver request for the subset of list: its key, the kept result when
// there is one, else for the eigenpairs of fewer than n vectors the kept
// reduction of the same subset when there is one (in both cases only the
// log lines of building the Laplacian are written and `laplacian` is
// empty), else the Laplacian for the solver: for eigenpairs, the kept
// Laplacian of the same subset restored when there is one (with the same
// log lines), else built.
struct solver_request {
    decomposition_key key;
    const kept_decomposition *kept;
    work_array<double> laplacian;
    std::optional<lapack::tridiagonal_reduction> reduction;
    // Tells the program's observer of the decomposition until the step that
    // asked for it returns.
    events::decomposition_scope told;
};
// The program's observer told of a decomposition of order n for nev pairs
// until the scope ends; `logged`: the step writes its detail lines.
events::decomposition_scope tell_decomposition(solver_call call, std::int32_t n, std::int32_t nev, bool kept,
                                               bool fast, bool logged);

solver_request prepare_request(solver_call call, std::int32_t n, std::int32_t nev, routine_name routine, bool detail,
                               std::string_view laplacian_line, const subset_columns *columns = nullptr);

// Forgets every kept result (the run's end).
void release_kept_decompositions();

// How many requests a kept result answered since the process started.
std::int64_t kept_decomposition_hits();

// How many eigenpair requests a kept reduction served since the process
// started.
std::int64_t kept_reduction_uses();

// How many eigenpair requests a kept Laplacian served since the process
// started.
std::int64_t kept_laplacian_uses();

// How many degree checks kept columns served since the process started.
std::int64_t kept_column_uses();

}  // namespace vdx::spectral
