#include "kept_results.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <utility>

namespace vdx::mpi {
namespace {

// Besides the first result: clustering passes often decompose a group an
// earlier cut examined, and then ask for its eigenvectors.
constexpr std::size_t recent_results = 3;

struct kept_store {
    bool has_first = false;
    kept_result first;
    std::vector<kept_result> recent;  // oldest first
};

kept_store store;

bool answers(const kept_result &k, const std::vector<std::int64_t> &list, std::int64_t nev) {
    return k.nev >= nev && k.list == list;
}

}  // namespace

const kept_result *find_kept(const std::vector<std::int64_t> &list, std::int64_t nev) {
    if (store.has_first && answers(store.first, list, nev)) return &store.first;
    for (auto k = store.recent.rbegin(); k != store.recent.rend(); ++k) {
        if (answers(*k, list, nev)) return &*k;
    }
    return nullptr;
}

void keep(const std::vector<std::int64_t> &list, const double *values, std::int64_t nev, const double *vectors) {
    const std::size_t m = list.size();
    try {
        kept_result result;
        result.list = list;
        result.values.assign(values, values + m);
        result.nev = nev;
        result.vectors.assign(vectors, vectors + m * static_cast<std::size_t>(nev));
        if (!store.has_first) {
            store.first = std::move(result);
            store.has_first = true;
            return;
        }
        if (store.recent.size() == recent_results) store.recent.erase(store.recent.begin());
        store.recent.push_back(std::move(result));
    } catch (const std::bad_alloc &) {
        // Not kept: a later request decomposes again.
    }
}

void forget_kept() { store = kept_store{}; }

std::int64_t vectors_to_keep(std::int64_t m, std::int64_t max_sig_ev, std::int64_t most_kept) {
    // The eigengap count is at most min(max_sig_ev, m - 1); the dimension of
    // the analysis raises it to 3 where max_sig_ev allows.
    const std::int64_t gap_count = std::min(max_sig_ev, m - 1);
    const std::int64_t most = std::max(gap_count, std::min<std::int64_t>(3, max_sig_ev));
    return std::max<std::int64_t>(0, std::min({most, m, most_kept}));
}

}  // namespace vdx::mpi
