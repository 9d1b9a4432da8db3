// Agglomerative hierarchical clustering of n objects: the merge history
// (hc_), the memberships of its top levels (hcass_) and the packed position
// of a pair of objects (ioffset_). Everything these routines read and write
// passes through their arguments; they touch no shared analysis state, write
// no log and report only through vdx::fail.
#include "engine/clustering/clustering_codes.h"
#include "engine/clustering/merge_history.h"
#include "engine/clustering/merge_kernels.h"
#include "base/worker_threads.h"
#include "base/failure.h"
#include "base/work_arrays.h"
#include "base/exported.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include <sched.h>

namespace {

constexpr vdx::routine_name hc_routine = "hc";
constexpr vdx::routine_name hcass_routine = "hcass";

using vdx::merge_kernels::find_nearest_above;
using vdx::merge_kernels::initial_dissimilarity;
using vdx::merge_kernels::packed_position;
using vdx::merge_kernels::pair_index;
using vdx::merge_kernels::prefetch_distance;
using vdx::merge_kernels::sentinel;
using vdx::merge_kernels::updated_dissimilarity;

}  // namespace

namespace vdx {

std::int32_t usable_processors() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    return sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 1;
}

std::int32_t merge_threads(std::int32_t n) {
    // Too few objects for a second thread: the worker-thread setting is not
    // even read, so a host that calls hc_ alone never meets it.
    if (n < static_cast<std::int32_t>(2 * objects_per_merge_thread)) return 1;
    const auto by_size = n / static_cast<std::int32_t>(objects_per_merge_thread);
    return std::max(1, std::min({worker_threads(), usable_processors(), by_size}));
}

void fail_unmergeable_pair(std::size_t i, std::size_t j) {
    fail(hc_routine, message("the dissimilarity of objects ", i + 1, " and ", j + 1,
                             " is not a finite number below 1.0E+20, so it cannot be merged"));
}

void fail_stalled_merge(std::uint32_t step) {
    fail(hc_routine, message("at merge step ", step,
                             " no two clusters are closer than 1.0E+20; the updated "
                             "dissimilarities have grown past what can be merged"));
}

// hc_ on `threads` threads; its description is hc_'s below.
void hc_on_threads(std::int32_t threads, const std::int32_t *n_arg, const std::int32_t *m_arg,
                   const std::int32_t *len_arg, const std::int32_t *iopt_arg, const double *data, std::int32_t *ia,
                   std::int32_t *ib, double *crit, double *membr, std::int32_t *nn, double *disnn,
                   std::int32_t *flag, double *diss) {
    const std::int32_t n_signed = *n_arg;
    const std::int32_t m = *m_arg;
    // Any other number is no method: the dissimilarities keep their values.
    const auto method = static_cast<hc_method>(*iopt_arg);
    if (n_signed < 2)
        fail(hc_routine, message("the number of objects is ", n_signed, ", at least 2 are needed"));
    const auto n = static_cast<std::uint32_t>(n_signed);
    const std::int64_t expected_len = static_cast<std::int64_t>(n) * (n - 1) / 2;
    if (*len_arg != expected_len)
        fail(hc_routine, message("the dissimilarity vector has length ", *len_arg, ", not n(n-1)/2 = ",
                                           expected_len, " for ", n, " objects"));
    const std::size_t nz = n;
    if (m > 0) {
        for (std::size_t p = 0; p < nz * static_cast<std::size_t>(m); ++p)
            if (!std::isfinite(data[p]))
                fail(hc_routine, message("variable ", p / nz + 1, " of object ", p % nz + 1,
                                                   " is not a finite number"));
    }
    if (threads > 1) {
        merge_on_threads({n, m, method, data, ia, ib, crit, membr, nn, disnn, flag, diss},
                         static_cast<std::uint32_t>(threads));
        return;
    }

    // 1-2: singletons, and all pairwise dissimilarities in packed order.
    for (std::size_t i = 0; i < nz; ++i) {
        membr[i] = 1.0;
        flag[i] = 1;
    }
    std::size_t pos = 0;
    for (std::size_t i = 0; i + 1 < nz; ++i) {
        for (std::size_t j = i + 1; j < nz; ++j, ++pos) {
            const double sum = initial_dissimilarity(method, data, nz, m, i, j);
            if (!(sum < sentinel)) fail_unmergeable_pair(i, j);  // also catches a sum that is not a number
            diss[pos] = sum;
        }
    }

    // 3: initial neighbour list.
    for (std::uint32_t i = 1; i < n; ++i) find_nearest_above(n, i, flag, diss, nn[i - 1], disnn[i - 1]);

    // 4: n-1 merges.
    for (std::uint32_t s = 1; s < n; ++s) {
        double dmin = sentinel;
        std::uint32_t im = 0;
        std::uint32_t jm = 0;
        for (std::uint32_t i = 1; i < n; ++i) {
            if (flag[i - 1] == 1 && disnn[i - 1] < dmin) {
                dmin = disnn[i - 1];
                im = i;
                jm = static_cast<std::uint32_t>(nn[i - 1]);
            }
        }
        if (im == 0) fail_stalled_merge(s);
        const std::uint32_t i2 = im < jm ? im : jm;
        const std::uint32_t j2 = im < jm ? jm : im;
        ia[s - 1] = static_cast<std::int32_t>(i2);
        ib[s - 1] = static_cast<std::int32_t>(j2);
        crit[s - 1] = dmin;
        flag[j2 - 1] = 0;

        // Update the row and column of i2; find its new neighbour above it.
        const double d_ij = diss[pair_index(n, i2, j2)];
        const double n_i = membr[i2 - 1];
        const double n_j = membr[j2 - 1];
        double dnear = sentinel;
        std::int32_t jj = 0;
        for (std::uint32_t k = 1; k <= n; ++k) {
            // Below i2 the entries lie in a column of the triangle, one row
            // apart at a shrinking stride that the hardware cannot predict.
            if (k + prefetch_distance < i2) __builtin_prefetch(diss + pair_index(n, k + prefetch_distance, i2));
            if (k + prefetch_distance < j2) __builtin_prefetch(diss + pair_index(n, k + prefetch_distance, j2));
            if (flag[k - 1] != 1 || k == i2) continue;
            const std::size_t p_ik = pair_index(n, i2, k);
            const double value =
                updated_dissimilarity(method, diss[p_ik], diss[pair_index(n, j2, k)], d_ij, n_i, n_j, membr[k - 1]);
            diss[p_ik] = value;
            if (k > i2 && value < dnear) {
                dnear = value;
                jj = static_cast<std::int32_t>(k);
            }
        }
        membr[i2 - 1] = n_i + n_j;
        disnn[i2 - 1] = dnear;
        nn[i2 - 1] = jj;

        // Repair the rows whose neighbour was one of the merged clusters.
        for (std::uint32_t i = 1; i < n; ++i) {
            const auto neighbour = static_cast<std::uint32_t>(nn[i - 1]);
            if (flag[i - 1] == 1 && (neighbour == i2 || neighbour == j2))
                find_nearest_above(n, i, flag, diss, nn[i - 1], disnn[i - 1]);
        }
    }
}

}  // namespace vdx

// hc_: the merge history of n objects by the stored-dissimilarity
// agglomerative algorithm with a nearest-neighbour list. Source: the
// Lance-Williams recurrence (G. N. Lance and W. T. Williams, "A general theory
// of classificatory sorting strategies", Computer Journal 9, 1967) for the
// update of every method, Ward's minimum variance criterion (J. H. Ward, JASA
// 58, 1963) for method 1; packed triangle, neighbour among higher-numbered
// clusters and repair of stale neighbours as in the classical stored-matrix
// formulation of the agglomerative scheme.
//
// Arguments and failures: vardelmotrix.h.
//
// Squared Euclidean dissimilarities, halved for Ward (variances). A cluster is
// named by its lowest object; merging i2 < j2 leaves i2.
//
// Invariants, for every live cluster i with a live cluster above it:
//   nn(i) is live, nn(i) > i, and disnn(i) = diss(i, nn(i)) is the first
//   minimum of the row of i over the live clusters above i.
// A merge changes only the entries of i2 (recomputed in full) and kills j2;
// rows that pointed at i2 or j2 are rescanned. Other rows are left alone,
// which keeps disnn(i) the row minimum for the reducible methods (1-5),
// where a merged cluster is never closer to a third one than the nearer of
// its parts was. For median and centroid it is the algorithm as defined,
// not a guarantee.
//
// Ties: every search keeps the first strictly smaller value, so among equal
// candidates the lowest cluster i, and then its lowest neighbour j, win. A
// row that is not rescanned keeps its neighbour even when a merge brings a
// lower-numbered cluster to exactly the same dissimilarity.
//
// With worker threads (merge_threads) the same history, bit for bit.
//
void vdx::steps::hc(const int32_t *n_arg, const int32_t *m_arg, const int32_t *len_arg, const int32_t *iopt_arg,
                     const double *data, int32_t *ia, int32_t *ib, double *crit, double *membr, int32_t *nn,
                     double *disnn, int32_t *flag, double *diss) {
    vdx::hc_on_threads(vdx::merge_threads(*n_arg), n_arg, m_arg, len_arg, iopt_arg, data, ia, ib, crit, membr, nn,
                       disnn, flag, diss);
}

// hcass_: cluster memberships for 2..lev clusters from a merge history.
//
// Arguments and failures: vardelmotrix.h.
//
// Labels: 1 is the cluster holding object 1; L >= 2 is the cluster absorbed at
// merge n-L+1 (hvals(L) = ib(n-L+1)). Of the two parts of a split cluster, the
// part with its lowest object keeps the label and the other takes the new one.
// Ties do not arise: the history decides everything.
//
// Each column lists, for every object, the identifier of its cluster after
// the first `level` merges (an object follows t = 1..level, moving to ia(t)
// whenever it sits in ib(t)), replaced by its place in hvals. Following every
// object through every level costs n^2 lev; instead one pass over the merges
// keeps, per identifier, the list of objects that currently carry it: merge t
// splices the list of ib(t) onto that of ia(t), which moves exactly the
// objects whose identifier was ib(t). The columns are written as the pass
// crosses levels n-lev..n-2: the first from the lists, each next one as a
// copy of the one before with the moved objects relabelled, in n lev time in
// all, with the same result as following each object on its own.
//
void vdx::steps::hcass(const int32_t *n_arg, const int32_t *ia, const int32_t *ib, const double *,
                        const int32_t *lev_arg, int32_t *iclass, int32_t *hvals) {
    const std::int32_t n = *n_arg;
    const std::int32_t lev = *lev_arg;
    if (lev < 2 || lev > n)
        vdx::fail(hcass_routine, vdx::message("the number of clusters wanted is ", lev, ", not within 2..", n, " for ",
                                              n, " objects"));
    for (std::int32_t s = 0; s < n - 1; ++s) {
        if (ia[s] < 1 || ia[s] > n || ib[s] < 1 || ib[s] > n)
            vdx::fail(hcass_routine, vdx::message("merge step ", s + 1, " joins clusters ", ia[s], " and ", ib[s],
                                                  ", not both within 1..", n));
    }

    const auto nz = static_cast<std::size_t>(n);
    const auto lists = static_cast<std::int64_t>(nz) + 1;
    // listed[id]: id is among hvals(1..loc-1)
    vdx::work_array<unsigned char> listed(lists, hcass_routine, "listed");
    // label_of[id]: first L in 2..lev with hvals(L) = id, else id
    vdx::work_array<std::int32_t> label_of(lists, hcass_routine, "label_of");
    // head[id]: first object carrying identifier id, 0 if none; tail[id]: the last
    vdx::work_array<std::int32_t> head(lists, hcass_routine, "head");
    vdx::work_array<std::int32_t> tail(lists, hcass_routine, "tail");
    // next[object]: the following object with the same identifier
    vdx::work_array<std::int32_t> next(lists, hcass_routine, "next");

    // Identifier list, as the tree is read from the top.
    std::int32_t loc = 1;
    const auto store = [&](std::int32_t id) {
        hvals[loc++ - 1] = id;
        listed[id] = 1;
    };
    store(1);
    store(ib[n - 2]);
    for (std::int32_t s = n - 2; s >= n - lev && s >= 1; --s) {
        // A valid history always finds ia(s); the bound keeps a broken one
        // from writing past hvals(lev).
        if (!listed[ia[s - 1]] && loc <= lev) store(ia[s - 1]);
        if (!listed[ib[s - 1]] && loc <= lev) store(ib[s - 1]);
    }

    for (std::int32_t id = 1; id <= n; ++id) {
        label_of[id] = id;
        head[id] = id;
        tail[id] = id;
        next[id] = 0;
    }
    for (std::int32_t L = lev; L >= 2; --L) {
        const std::int32_t id = hvals[L - 1];
        if (id >= 2 && id <= n) label_of[id] = L;  // an identifier 1 keeps label 1
    }

    const auto column_of_level = [&](std::int32_t level) {
        return iclass + nz * static_cast<std::size_t>(n - level - 2);
    };
    // The first column read off in full; each later one is the one before
    // with the objects of the last merge's absorbed cluster relabelled.
    const auto write_column = [&](std::int32_t level) {
        std::int32_t *column = column_of_level(level);
        for (std::int32_t id = 1; id <= n; ++id)
            for (std::int32_t obj = head[id]; obj != 0; obj = next[obj]) column[obj - 1] = label_of[id];
    };
    if (n - lev == 0) write_column(0);
    for (std::int32_t t = 1; t <= n - 2; ++t) {
        const std::int32_t a = ia[t - 1];
        const std::int32_t b = ib[t - 1];
        std::int32_t moved = 0;  // first object that leaves b for a, 0 if none
        if (a != b && head[b] != 0) {
            moved = head[b];
            if (head[a] == 0) {
                head[a] = head[b];
            } else {
                next[tail[a]] = head[b];
            }
            tail[a] = tail[b];
            head[b] = 0;
        }
        if (t == n - lev) {
            write_column(t);
        } else if (t > n - lev) {
            std::int32_t *column = column_of_level(t);
            std::copy_n(column_of_level(t - 1), nz, column);
            // The moved objects are the tail of a's list, from `moved` on.
            for (std::int32_t obj = moved; obj != 0; obj = next[obj]) column[obj - 1] = label_of[a];
        }
    }
}

// ioffset_: packed_position, for hosts (vardelmotrix.h).
int32_t vdx::steps::ioffset(const int32_t *n, const int32_t *i, const int32_t *j) {
    return static_cast<std::int32_t>(packed_position(static_cast<std::uint32_t>(*n), static_cast<std::uint32_t>(*i),
                                                     static_cast<std::uint32_t>(*j)));
}

extern "C" {

void hc_(const int32_t *n, const int32_t *m, const int32_t *len, const int32_t *iopt, const double *data, int32_t *ia,
         int32_t *ib, double *crit, double *membr, int32_t *nn, double *disnn, int32_t *flag, double *diss) {
    vdx::at_boundary([&] { vdx::steps::hc(n, m, len, iopt, data, ia, ib, crit, membr, nn, disnn, flag, diss); });
}

void hcass_(const int32_t *n, const int32_t *ia, const int32_t *ib, const double *crit, const int32_t *lev,
            int32_t *iclass, int32_t *hvals) {
    vdx::at_boundary([&] { vdx::steps::hcass(n, ia, ib, crit, lev, iclass, hvals); });
}

int32_t ioffset_(const int32_t *n, const int32_t *i, const int32_t *j) {
    return vdx::at_boundary([&] { return vdx::steps::ioffset(n, i, j); });
}

}  // extern "C"
