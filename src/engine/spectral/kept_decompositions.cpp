/*
 * Remembers finished eigendecompositions and reusable solver intermediates in namespace-level
 * state, so that a repeated request on the same weights is answered without solving again. A
 * request becomes a key from digests of the subset's weight columns, in list order, and the solver
 * settings, so list must be filled before a key is made. prepare_request looks the key up, then
 * tries the stored reduction and the stored Laplacian, and builds a Laplacian when neither serves;
 * the caller solves and hands its result to keep. Inside an unchanged_weights_scope the column
 * digests are reused too.
 */
#include "engine/spectral/kept_decompositions.h"

#include "base/analysis_state.h"
#include "base/square_matrix.h"
#include "base/work_arrays.h"
#include "base/worker_threads.h"
#include "engine/spectral/lapack.h"
#include "engine/spectral/laplacian.h"
#include "engine/spectral/partial_spectrum.h"
#include "engine/weight_storage.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <new>
#include <optional>

namespace vdx::spectral {
namespace {

// The first result stored stays until everything is released; later ones pass through `recent`,
// oldest at the front, and push each other out beyond recent_capacity.
struct store {
    std::optional<kept_decomposition> first;
    std::deque<kept_decomposition> recent;
    std::size_t recent_capacity;
};

// With the pinned first entry this holds at most five eigenvalue results and two eigenpair results
// at once.
store eigenvalue_store{{}, {}, 4};
store eigenpair_store{{}, {}, 1};
// These counters run on through release_kept_decompositions, so a caller measuring one run has to
// take differences.
std::int64_t hits = 0;
std::int64_t reduction_uses = 0;
std::int64_t laplacian_uses = 0;

struct kept_reduction {
    decomposition_key key;  // of the eigenvalue call that made it
    lapack::tridiagonal_reduction reduction;
};
// At most one reduction is held, and taking it empties the slot, since the eigenpair step receives
// it by move.
std::optional<kept_reduction> last_reduction;

// The matrix as the eigenvalue solver left it, with a copy of the diagonal saved beforehand;
// take_laplacian rebuilds the full matrix from the two.
struct kept_laplacian {
    decomposition_key key;  // of the eigenvalue call that destroyed it
    work_array<double> laplacian;
    std::vector<double> diagonal;
};
std::optional<kept_laplacian> last_laplacian;
bool laplacians_kept = false;

// Whether two keys describe the same matrix for the same solver settings,
// whatever was asked of it.
bool same_matrix(const decomposition_key &a, const decomposition_key &b) {
    // call and nev are left out on purpose: an eigenvalue key with nev = n has to match a later
    // eigenpair key with, say, nev = 5. The solver settings are compared, so nothing made under
    // one thread count serves another.
    return a.n == b.n && a.fast == b.fast && a.blas_threads == b.blas_threads && a.digest_low == b.digest_low &&
           a.digest_high == b.digest_high;
}

// The kept reduction for an eigenpair request of fewer vectors than the
// matrix order on the same matrix that no kept result answers, taken out of
// the store. An eigenvalue request of the same matrix that a kept result
// answers leaves it for the eigenpairs that may follow; any other request
// releases it, so that it never stands beside a Laplacian being built.
std::optional<lapack::tridiagonal_reduction> take_reduction(const decomposition_key &key, bool answered) {
    if (!last_reduction) return std::nullopt;
    const bool same = same_matrix(last_reduction->key, key);
    if (same && answered && key.call == solver_call::all_eigenvalues) return std::nullopt;
    std::optional<lapack::tridiagonal_reduction> taken;
    // For n = 500, a request for 4 eigenpairs takes the reduction, while one for all 500 falls
    // through to the reset below and needs a Laplacian.
    if (same && !answered && key.call == solver_call::smallest_eigenpairs && key.nev < key.n) {
        taken = std::move(last_reduction->reduction);
        ++reduction_uses;
    }
    // Moving from the reduction leaves the optional engaged, so the reset is needed after a
    // successful take as well as for a mismatch.
    last_reduction.reset();
    return taken;
}

// The kept Laplacian restored for an eigenpair request on the same matrix
// that no kept result answers, taken out of the store; otherwise as
// take_reduction.
std::optional<work_array<double>> take_laplacian(const decomposition_key &key, bool answered) {
    if (!last_laplacian) return std::nullopt;
    const bool same = same_matrix(last_laplacian->key, key);
    if (same && answered && key.call == solver_call::all_eigenvalues) return std::nullopt;
    std::optional<work_array<double>> taken;
    if (same && !answered && key.call == solver_call::smallest_eigenpairs) {
        kept_laplacian &k = *last_laplacian;
        const std::size_t n = static_cast<std::size_t>(key.n);
        double *s = k.laplacian.data();
        // The upper triangle is the source here, so it must have come through the solver
        // unchanged. The diagonal goes back afterwards from the saved copy: i + i * n is its
        // column-major position, 10 for i = 2 and n = 4.
        mirror_upper_triangle(s, key.n);
        for (std::size_t i = 0; i < n; ++i) s[i + i * n] = k.diagonal[i];
        taken = std::move(k.laplacian);
        ++laplacian_uses;
    }
    last_laplacian.reset();
    return taken;
}

store &store_for(solver_call call) {
    return call == solver_call::all_eigenvalues ? eigenvalue_store : eigenpair_store;
}

// A column of the subset's weights, column[member[a]] for a = 0 .. n-1,
// gathered in blocks through a buffer on the stack (the digest does not
// depend on the block size), summed in that order into `sum`. Single
// weights are digested as stored and summed in double.
template <class T>
XXH128_hash_t column_digest(const T *column, const std::size_t *member, std::size_t n, double &sum) {
    constexpr std::size_t block = 512;
    T buffer[block];
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    double total = 0.0;
    // A column of 1300 entries goes through in runs of 512, 512 and 276; only the filled part of
    // the buffer is hashed and summed.
    for (std::size_t a0 = 0; a0 < n; a0 += block) {
        const std::size_t a1 = std::min(a0 + block, n);
        for (std::size_t a = a0; a < a1; ++a) buffer[a - a0] = column[member[a]];
        for (std::size_t a = a0; a < a1; ++a) total += buffer[a - a0];
        XXH3_128bits_update(&state, buffer, (a1 - a0) * sizeof(T));
    }
    sum = total;
    return XXH3_128bits_digest(&state);
}

// The individuals of the first n entries of list, as positions in ind.
std::vector<std::size_t> list_members(std::int32_t n) {
    const std::int32_t *list = list_data();
    std::vector<std::size_t> members(n > 0 ? static_cast<std::size_t>(n) : 0);
    // list counts individuals from 1, so entry 1 becomes position 0.
    for (std::size_t a = 0; a < members.size(); ++a) members[a] = static_cast<std::size_t>(list[a] - 1);
    return members;
}

// Whether `columns` describes the first n entries of list.
bool of_list(const subset_columns &columns, std::int32_t n) {
    // Order matters as well as membership, because the digests follow the order of the members.
    // The size test comes first and keeps the loop within both arrays; a negative n becomes a huge
    // size and fails it.
    if (columns.members.size() != static_cast<std::size_t>(n)) return false;
    const std::int32_t *list = list_data();
    for (std::size_t a = 0; a < columns.members.size(); ++a) {
        if (static_cast<std::size_t>(list[a] - 1) != columns.members[a]) return false;
    }
    return true;
}

}  // namespace

// Takes one digest and one sum per column, over the rows of the subset only. The result vectors
// get their full size before the parallel loop, and column b writes only sums[b] and digests[2b]
// and [2b + 1] (6 and 7 for b = 3), so the threads share no element and the result does not depend
// on how the columns are divided.
subset_columns digest_subset_columns(std::vector<std::size_t> members) {
    subset_columns c;
    c.members = std::move(members);
    const std::size_t n = c.members.size();
    c.digests.resize(2 * n);
    c.sums.resize(n);
    const std::size_t n_ind = static_cast<std::size_t>(state::n_ind);
    const std::size_t *member = c.members.data();
    weights::weight_storage::current().visit([&](const auto *mmp) {
        parallel_for(static_cast<std::int64_t>(n), grain_for(static_cast<std::int64_t>(n)),
                     [&](std::int64_t begin, std::int64_t end) {
                         for (auto b = static_cast<std::size_t>(begin); b < static_cast<std::size_t>(end); ++b) {
                             const XXH128_hash_t d = column_digest(mmp + member[b] * n_ind, member, n, c.sums[b]);
                             c.digests[2 * b] = d.low64;
                             c.digests[2 * b + 1] = d.high64;
                         }
                     });
    });
    return c;
}

namespace {

// Only unchanged_weights_scope sets this. While it is false, columns are neither looked up nor
// stored, because a member list alone does not show that the weights are still the same.
bool weights_unchanged = false;
std::optional<subset_columns> first_columns;  // of the first subset checked in the scope
std::optional<subset_columns> last_columns;   // of the last other one
std::int64_t column_uses = 0;

void forget_columns() {
    first_columns.reset();
    last_columns.reset();
}

}  // namespace

// The flag is a plain bool and does not count, so these scopes must not be nested: the end of an
// inner one would switch reuse off for the outer one.
unchanged_weights_scope::unchanged_weights_scope() {
    forget_columns();
    weights_unchanged = true;
}

unchanged_weights_scope::~unchanged_weights_scope() {
    weights_unchanged = false;
    forget_columns();
}

// Returns the columns by value, so the caller may consume them while the stored copy stays for the
// next check. A match needs the same members in the same order.
subset_columns columns_of_subset(std::vector<std::size_t> members) {
    if (weights_unchanged) {
        for (const std::optional<subset_columns> *kept : {&first_columns, &last_columns}) {
            if (!*kept || (*kept)->members != members) continue;
            try {
                subset_columns again = **kept;
                // Counted after the copy, so a copy that ran out of memory is not taken for a
                // reuse.
                ++column_uses;
                return again;
            } catch (const std::bad_alloc &) {
                break;  // taken again below
            }
        }
    }
    subset_columns columns = digest_subset_columns(std::move(members));
    if (weights_unchanged) {
        // The first subset keeps its slot and later ones replace each other in the second. An
        // assignment that fails halfway could leave new members beside old digests, which a later
        // lookup would accept, hence both slots are emptied on failure.
        try {
            (first_columns ? last_columns : first_columns) = columns;
        } catch (const std::bad_alloc &) {
            forget_columns();  // the next check takes them again
        }
    }
    return columns;
}

decomposition_key subset_decomposition_key(solver_call call, std::int32_t n, std::int32_t nev,
                                           const subset_columns *given) {
    // Columns handed in are used only when they match list; otherwise they are digested again, so
    // a stale argument costs time but cannot give a wrong key. For n = 3 the final hash covers six
    // words, 48 bytes.
    decomposition_key key;
    key.call = call;
    key.n = n;
    key.nev = nev;
    key.fast = lapack::fast_solver();
    key.blas_threads = lapack::blas_threads();
    // The digests of the subset's columns, two words each, hashed as one.
    const bool given_fits = given != nullptr && of_list(*given, n);
    const subset_columns own = given_fits ? subset_columns{} : digest_subset_columns(list_members(n));
    const std::vector<std::uint64_t> &digests = (given_fits ? *given : own).digests;
    const XXH128_hash_t whole = XXH3_128bits(digests.data(), digests.size() * sizeof(std::uint64_t));
    key.digest_low = whole.low64;
    key.digest_high = whole.high64;
    return key;
}

namespace {

// Needs the whole key to be equal, nev included, and leaves the hit counter alone, so is_kept can
// probe without counting.
const kept_decomposition *look_up(const decomposition_key &key) {
    const store &s = store_for(key.call);
    const kept_decomposition *found = nullptr;
    if (s.first && s.first->key == key) found = &*s.first;
    for (const kept_decomposition &k : s.recent) {
        if (found == nullptr && k.key == key) found = &k;
    }
    return found;
}

}  // namespace

// The pointer leads into the store: copy from it before the next keep or release, which may
// destroy the entry.
const kept_decomposition *find_kept(const decomposition_key &key) {
    const kept_decomposition *found = look_up(key);
    if (found != nullptr) ++hits;
    return found;
}

bool is_kept(const decomposition_key &key) { return look_up(key) != nullptr; }

// Accepts a result with more pairs than asked for: one kept with nev = 10 covers a request for 6,
// and the caller uses the part it needs. The pinned entry is tried first, then the recent ones
// from the newest back. With `answering` false the lookup is a probe and is not counted.
const kept_decomposition *find_kept_covering(const decomposition_key &key, bool answering) {
    const store &s = store_for(key.call);
    const auto covers = [&](const kept_decomposition &k) {
        return k.key.call == key.call && same_matrix(k.key, key) && k.key.nev >= key.nev;
    };
    const kept_decomposition *found = s.first && covers(*s.first) ? &*s.first : nullptr;
    for (auto k = s.recent.rbegin(); found == nullptr && k != s.recent.rend(); ++k) {
        if (covers(*k)) found = &*k;
    }
    if (found != nullptr && answering) ++hits;
    return found;
}

void keep(const decomposition_key &key, const double *values, std::int64_t n_values, const double *vectors,
          std::int64_t n_vector_values) {
    store &s = store_for(key.call);
    if (s.first && s.first->key == key) return;
    // The copy is completed before the store is touched, so running out of memory leaves the
    // stored results as they were.
    kept_decomposition kept;
    try {
        kept.key = key;
        kept.values.assign(values, values + std::max<std::int64_t>(n_values, 0));
        if (vectors != nullptr) kept.vectors.assign(vectors, vectors + std::max<std::int64_t>(n_vector_values, 0));
    } catch (const std::bad_alloc &) {
        return;  // the next request computes it again
    }
    if (!s.first) {
        s.first = std::move(kept);
        return;
    }
    // Dropping an equal key first keeps one entry per key and moves it to the newest place. With
    // capacity 4, A B C D becomes A C D B when B is kept again, and E then pushes out A.
    std::erase_if(s.recent, [&](const kept_decomposition &k) { return k.key == key; });
    s.recent.push_back(std::move(kept));
    while (s.recent.size() > s.recent_capacity) s.recent.pop_front();
}

events::decomposition_scope tell_decomposition(solver_call call, std::int32_t n, std::int32_t nev, bool kept,
                                               bool fast, bool logged) {
    return events::decomposition_scope(decomposition_event{
        call == solver_call::all_eigenvalues ? decomposition_event::call::all_eigenvalues
                                             : decomposition_event::call::smallest_eigenpairs,
        n, nev, kept, fast, logged});
}

solver_request prepare_request(solver_call call, std::int32_t n, std::int32_t nev, routine_name routine, bool detail,
                               std::string_view laplacian_line, const subset_columns *columns) {
    const decomposition_key key = subset_decomposition_key(call, n, nev, columns);
    const kept_decomposition *kept = find_kept(key);
    // Both takes run even when a kept result was found, because they also release what no longer
    // fits, and that memory must be free before subset_laplacian allocates.
    std::optional<lapack::tridiagonal_reduction> reduction = take_reduction(key, kept != nullptr);
    std::optional<work_array<double>> restored = take_laplacian(key, kept != nullptr);
    // Called last in each return, so on the building path the event is created only once the
    // Laplacian exists.
    const auto told = [&] { return tell_decomposition(call, n, nev, kept != nullptr, key.fast, detail); };
    if (kept != nullptr || reduction) {
        log_subset_laplacian(routine, detail, laplacian_line);
        // The Laplacian is empty here, so the caller must check `kept` and the reduction before
        // reading it. The log line is written all the same, so the log does not show whether work
        // was saved.
        return {key, kept, work_array<double>(0, routine, "S"), std::move(reduction), told()};
    }
    if (restored) {
        log_subset_laplacian(routine, detail, laplacian_line);
        return {key, nullptr, std::move(*restored), std::nullopt, told()};
    }
    work_array<double> laplacian = subset_laplacian(n, routine, detail, laplacian_line);
    return {key, nullptr, std::move(laplacian), std::nullopt, told()};
}

void keep_reduction(const decomposition_key &key, lapack::tridiagonal_reduction reduction) {
    last_reduction.reset();
    last_reduction.emplace(kept_reduction{key, std::move(reduction)});
}

// With a single worker thread the flag stays false, and callers that ask keeping_laplacians save
// no diagonal.
laplacian_reuse_scope::laplacian_reuse_scope() { laplacians_kept = worker_threads() > 1; }

// Frees the matrix along with the flag; for n = 10,000 its doubles take 800 MB.
laplacian_reuse_scope::~laplacian_reuse_scope() {
    laplacians_kept = false;
    last_laplacian.reset();
}

bool keeping_laplacians() { return laplacians_kept; }

// `diagonal` must hold key.n entries, since take_laplacian reads that many. The flag is not tested
// here; the caller asks keeping_laplacians first.
void keep_destroyed_laplacian(const decomposition_key &key, work_array<double> laplacian,
                              std::vector<double> diagonal) {
    last_laplacian.reset();
    last_laplacian.emplace(kept_laplacian{key, std::move(laplacian), std::move(diagonal)});
}

// Drops results, intermediates and the partial solver's state. The stored columns are not touched,
// as their lifetime is that of unchanged_weights_scope.
void release_kept_decompositions() {
    for (store *s : {&eigenvalue_store, &eigenpair_store}) {
        s->first.reset();
        s->recent.clear();
    }
    last_reduction.reset();
    last_laplacian.reset();
    release_partial();
}

std::int64_t kept_decomposition_hits() { return hits; }

std::int64_t kept_reduction_uses() { return reduction_uses; }

std::int64_t kept_laplacian_uses() { return laplacian_uses; }

std::int64_t kept_column_uses() { return column_uses; }

}  // namespace vdx::spectral
