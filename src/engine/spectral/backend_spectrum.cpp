/*
 * Serves spectral requests on a matrix held by a back end, reusing kept decompositions where it
 * can. A subset becomes a list of 0-based positions, whose digest keys the store. Preparing a
 * request looks up that key, writes the log lines and tells the observer; answering it then copies
 * from the kept result or has the back end decompose, keeping the outcome if allowed.
 */
#include "engine/spectral/backend_spectrum.h"

#include "base/analysis_state.h"
#include "engine/spectral/laplacian.h"
#include "engine/spectral/positive_weights.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstddef>
#include <span>

namespace vdx::spectral {
namespace {

// The subset marked now, as positions in ind.
std::vector<std::int64_t> marked_positions() {
    const std::span<const individual> ind = table();
    std::vector<std::int64_t> positions;
    for (std::size_t i = 0; i < ind.size(); ++i) {
        if (ind[i].in_subset == 1) positions.push_back(static_cast<std::int64_t>(i));
    }
    return positions;
}

// The entries of list count from 1, so 1 is taken off each; n of zero or less gives no positions.
std::vector<std::int64_t> list_positions(std::int32_t n) {
    const std::int32_t *list = list_data();
    std::vector<std::int64_t> positions(n > 0 ? static_cast<std::size_t>(n) : 0);
    for (std::size_t a = 0; a < positions.size(); ++a) positions[a] = list[a] - 1;
    return positions;
}

}  // namespace

decomposition_key backend_subset_key(const std::vector<std::int64_t> &positions, std::int32_t nev) {
    decomposition_key key;
    // One kind of result, all eigenvalues with the leading eigenvectors, in
    // the store of the eigenvalue calls, which keeps the most recent ones.
    key.call = solver_call::all_eigenvalues;
    key.n = static_cast<std::int32_t>(positions.size());
    key.nev = nev;
    // No LAPACK solver of this process made it: never the key of one.
    key.fast = false;
    key.blas_threads = -1;
    // The digest depends on order as well as membership: positions from the marks ascend, so they
    // share a key with those from list only when list ascends too.
    const XXH128_hash_t d = XXH3_128bits(positions.data(), positions.size() * sizeof(std::int64_t));
    key.digest_low = d.low64;
    key.digest_high = d.high64;
    return key;
}

void require_positive_degrees_elsewhere(matrix_backend &backend, std::string_view routine) {
    const std::vector<std::int64_t> positions = marked_positions();
    // Asking for 0 eigenvectors lets a kept result with any number of them count.
    if (find_kept_covering(backend_subset_key(positions, 0), false) != nullptr) return;
    fail_without_positive_degrees(routine, backend.without_positive_degree(positions));
}

backend_request prepare_backend_request(solver_call call, std::int32_t n, std::int32_t nev, std::string_view routine,
                                        bool detail, std::string_view laplacian_line) {
    std::vector<std::int64_t> positions = list_positions(n);
    const decomposition_key key = backend_subset_key(positions, nev);
    const kept_decomposition *kept = find_kept_covering(key, true);
    log_subset_laplacian(routine, detail, laplacian_line);
    // A call for all eigenvalues is told as n of them, whatever nev is.
    const std::int32_t told_nev = call == solver_call::all_eigenvalues ? n : nev;
    return {std::move(positions), key, kept, tell_decomposition(call, n, told_nev, kept != nullptr, false, detail)};
}

void answer_backend_request(matrix_backend &backend, const backend_request &request, std::int32_t nev, double *eval,
                            double *evec) {
    const std::size_t m = request.positions.size();
    // With m = 500 and nev = 10, a call with evec takes 10 values and 5000 vector entries; without
    // evec it takes all 500 values.
    const std::size_t values = evec == nullptr ? m : static_cast<std::size_t>(std::max(nev, 0));
    const auto hand_over = [&](const std::vector<double> &v, const std::vector<double> &vectors) {
        std::copy_n(v.begin(), std::min(values, v.size()), eval);
        // The first nev columns are the first m * nev values.
        if (evec != nullptr) std::copy_n(vectors.begin(), std::min(m * values, vectors.size()), evec);
    };
    if (request.kept != nullptr) {
        hand_over(request.kept->values, request.kept->vectors);
        return;
    }
    // An empty subset leaves eval and evec untouched.
    if (m == 0) return;
    subset_spectrum result;
    backend.decompose(request.positions, evec == nullptr ? -1 : nev, result);
    if (result.keep && result.values.size() == m) {
        decomposition_key key = request.key;
        // Filed under the number of eigenvectors computed, not asked for: if 10 were wanted and 40
        // came back, a later request for 30 is covered.
        key.nev = static_cast<std::int32_t>(result.nev);
        keep(key, result.values.data(), static_cast<std::int64_t>(m), result.vectors.data(),
             static_cast<std::int64_t>(m) * result.nev);
    }
    hand_over(result.values, result.vectors);
}

}  // namespace vdx::spectral
