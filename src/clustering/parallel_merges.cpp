// The merge history of hc_ on worker threads, the same history bit for bit.
//
// Each merge depends on the one before, but its work is spread over all
// clusters: the search for the closest pair, the update of the merged
// cluster's dissimilarities and the repair of the rows that pointed at it.
// The threads split the live clusters into consecutive runs, one run each,
// and meet twice per merge at a spinning barrier (thousands of merges of a few
// microseconds each leave no room for a sleep and a wake-up):
//
//   A  each thread finds the first smallest disnn in its run; after the
//      barrier every thread combines the runs' minima in run order.
//   B  each thread updates the entries (i2, k) of its run and finds its first
//      smallest new entry above i2; the thread whose run holds j2 clears
//      flag(j2).
//   C  after the barrier, the thread whose run holds i2 combines the runs'
//      neighbours of i2 in run order and stores nn, disnn and membr of i2;
//      every thread rescans the rows of its run that pointed at i2 or j2.
//
// Why the history is the same: every entry is computed by the same operations
// as on one thread (merge_kernels.h), and every search keeps the first
// strictly smaller value of an ascending scan; a run's first minimum, and
// then the first minimum of the runs taken in order, is the first minimum of
// the whole scan, so every tie is broken the same way. The runs are of a list
// of the clusters in increasing order that may still hold dead ones (every
// scan skips them, as on one thread); it is compacted when a quarter of it is
// dead, and the last merges, with too few clusters to share, run on the
// calling thread alone.
//
// Each index of nn, disnn, flag and membr is written by the one thread whose
// run holds it, and read by another only after a barrier. Nothing on a
// worker thread ends the run: a failure is noted, the threads stop together,
// and the calling thread reports it as the one-thread history would.
#include "clustering/merge_history.h"
#include "clustering/merge_kernels.h"
#include "run/work_arrays.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <system_error>
#include <thread>
#include <vector>

namespace vdx {
namespace {

using merge_kernels::find_nearest_above;
using merge_kernels::initial_dissimilarity;
using merge_kernels::packed_position;
using merge_kernels::pair_index;
using merge_kernels::sentinel;
using merge_kernels::updated_dissimilarity;

constexpr routine_name routine = "hc";

// Below this many live clusters per thread a merge's share of the work is
// shorter than the threads' meeting: the rest runs on the calling thread.
constexpr std::uint32_t fewest_clusters_per_thread = 32;

// How many clusters of the list ahead the update fetches its column entries.
constexpr std::uint32_t list_prefetch_distance = 16;

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A barrier that spins, and sleeps once the wait grows long (another
// process on the processor); the thread that arrives last wakes the sleepers,
// which costs nothing when none sleeps. With more threads than processors a
// spinning thread would only hold off the one it waits for: they sleep at once.
class spin_barrier {
public:
    // Before any thread arrives.
    void set_threads(std::uint32_t threads) {
        threads_ = threads;
        spins_ = threads <= static_cast<std::uint32_t>(usable_processors()) ? spins_before_sleeping : 0;
    }

    void arrive_and_wait() {
        const std::uint32_t generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_) {
            arrived_.store(0, std::memory_order_relaxed);
            generation_.store(generation + 1, std::memory_order_release);
            generation_.notify_all();
            return;
        }
        for (int spins = 0; spins < spins_; ++spins) {
            if (generation_.load(std::memory_order_acquire) != generation) return;
            pause_briefly();
        }
        while (generation_.load(std::memory_order_acquire) == generation)
            generation_.wait(generation, std::memory_order_acquire);
    }

private:
    // About ten to fifty microseconds: several merges' work.
    static constexpr int spins_before_sleeping = 1 << 11;
    std::uint32_t threads_ = 1;
    int spins_ = 0;
    alignas(64) std::atomic<std::uint32_t> arrived_{0};
    alignas(64) std::atomic<std::uint32_t> generation_{0};
};

// One thread's result of a search, on its own cache line.
struct alignas(64) nearest {
    double distance = sentinel;
    std::uint32_t index = 0;
};

// The first pair of objects of a thread's rows that cannot be merged.
struct alignas(64) unmergeable {
    std::size_t i = std::numeric_limits<std::size_t>::max();
    std::size_t j = 0;
};

// The rows of the triangle (zero-based objects 0 .. n-2) whose first entry
// lies in thread t's equal share of the n(n-1)/2 entries.
template <class Row>
void for_each_row_of_share(std::uint32_t n, std::uint32_t t, std::uint32_t threads, Row row) {
    const std::size_t len = static_cast<std::size_t>(n) * (n - 1) / 2;
    const std::size_t begin = len * t / threads;
    const std::size_t end = len * (t + 1) / threads;
    std::size_t first = 0;  // packed index of row i's first entry
    for (std::uint32_t i = 0; i + 1 < n && first < end; first += n - 1 - i, ++i) {
        if (first >= begin) row(i);
    }
}

class merge_team {
public:
    explicit merge_team(const merge_arrays &a) : a_(a), live_(static_cast<std::int64_t>(a.n), routine, "live") {
        for (std::uint32_t k = 1; k <= a.n; ++k) live_[k - 1] = k;
        live_count_ = a.n;
    }

    // How many threads run it, before any of them starts.
    void set_threads(std::uint32_t threads) {
        threads_ = threads;
        barrier_.set_threads(threads);
        minima_.resize(threads);
        neighbours_.resize(threads);
        unmergeable_.resize(threads);
    }

    // Thread t's part of steps 1-4; the calling thread is t = 0.
    void run(std::uint32_t t);

    // What ended the history early, for the calling thread to report.
    const unmergeable *first_unmergeable() const {
        for (const unmergeable &u : unmergeable_)
            if (u.i != std::numeric_limits<std::size_t>::max()) return &u;
        return nullptr;
    }
    std::uint32_t stalled_step() const { return stalled_step_; }

private:
    void compute_dissimilarities(std::uint32_t t);
    void find_first_neighbours(std::uint32_t t);
    // Compacts the list to the live clusters; decides whether the helpers stay.
    void compact_list(std::uint32_t s);
    void rescan(std::uint32_t i, std::size_t position) const;

    const merge_arrays a_;
    std::uint32_t threads_ = 1;
    spin_barrier barrier_;
    work_array<std::uint32_t> live_;  // clusters in increasing order, some perhaps dead
    std::size_t live_count_ = 0;      // entries of live_ in use
    bool alone_ = false;              // the calling thread goes on by itself
    std::vector<nearest> minima_;
    std::vector<nearest> neighbours_;
    std::vector<unmergeable> unmergeable_;
    std::uint32_t stalled_step_ = 0;
};

void merge_team::compute_dissimilarities(std::uint32_t t) {
    const std::size_t nz = a_.n;
    for_each_row_of_share(a_.n, t, threads_, [&](std::uint32_t i) {
        if (unmergeable_[t].i != std::numeric_limits<std::size_t>::max()) return;
        double *row = a_.diss + (packed_position(a_.n, i + 1U, i + 2U) - 1U);
        for (std::size_t j = i + 1U; j < nz; ++j) {
            const double sum = initial_dissimilarity(a_.method, a_.data, nz, a_.m, i, j);
            if (!(sum < sentinel)) {  // also catches a sum that is not a number
                unmergeable_[t] = {i, j};
                return;
            }
            row[j - i - 1U] = sum;
        }
    });
}

void merge_team::find_first_neighbours(std::uint32_t t) {
    for_each_row_of_share(a_.n, t, threads_, [&](std::uint32_t i) {
        find_nearest_above(a_.n, i + 1U, a_.flag, a_.diss, a_.nn[i], a_.disnn[i]);
    });
}

// find_nearest_above over the list's clusters after row i's place in it:
// the same clusters in the same order, without the dead ones between.
void merge_team::rescan(std::uint32_t i, std::size_t position) const {
    const double *row = a_.diss + (packed_position(a_.n, i, i + 1U) - 1U);
    double dmin = sentinel;
    std::int32_t jm = 0;
    for (std::size_t q = position + 1; q < live_count_; ++q) {
        const std::uint32_t j = live_[q];
        if (a_.flag[j - 1U] == 1 && row[j - i - 1U] < dmin) {
            dmin = row[j - i - 1U];
            jm = static_cast<std::int32_t>(j);
        }
    }
    a_.nn[i - 1U] = jm;
    a_.disnn[i - 1U] = dmin;
}

void merge_team::compact_list(std::uint32_t s) {
    std::size_t kept = 0;
    for (std::size_t q = 0; q < live_count_; ++q)
        if (a_.flag[live_[q] - 1U] == 1) live_[kept++] = live_[q];
    live_count_ = kept;
    alone_ = a_.n - s < fewest_clusters_per_thread * threads_;
}

void merge_team::run(std::uint32_t t) {
    const std::uint32_t n = a_.n;
    std::uint32_t threads = threads_;
    const auto meet = [&] {
        if (threads > 1) barrier_.arrive_and_wait();
    };

    // 1-2: all pairwise dissimilarities (membr and flag are set already).
    compute_dissimilarities(t);
    meet();
    if (first_unmergeable() != nullptr) return;
    // 3: initial neighbour list.
    find_first_neighbours(t);
    meet();

    // This thread's run of the list: positions [first, last).
    std::size_t first = 0;
    std::size_t last = 0;
    const auto take_run = [&] {
        first = live_count_ * t / threads;
        last = live_count_ * (t + 1) / threads;
    };
    take_run();

    // 4: n-1 merges.
    for (std::uint32_t s = 1; s < n; ++s) {
        // A: the closest pair.
        nearest mine;
        for (std::size_t q = first; q < last; ++q) {
            const std::uint32_t i = live_[q];
            if (i < n && a_.flag[i - 1] == 1 && a_.disnn[i - 1] < mine.distance) mine = {a_.disnn[i - 1], i};
        }
        minima_[t] = mine;
        meet();
        nearest closest;
        for (std::uint32_t u = 0; u < threads; ++u)
            if (minima_[u].distance < closest.distance) closest = minima_[u];
        if (closest.index == 0) {
            if (t == 0) stalled_step_ = s;
            return;
        }
        const std::uint32_t im = closest.index;
        const auto jm = static_cast<std::uint32_t>(a_.nn[im - 1]);
        const std::uint32_t i2 = im < jm ? im : jm;
        const std::uint32_t j2 = im < jm ? jm : im;
        if (t == 0) {
            a_.ia[s - 1] = static_cast<std::int32_t>(i2);
            a_.ib[s - 1] = static_cast<std::int32_t>(j2);
            a_.crit[s - 1] = closest.distance;
        }
        const double d_ij = a_.diss[pair_index(n, i2, j2)];
        const double n_i = a_.membr[i2 - 1];
        const double n_j = a_.membr[j2 - 1];

        // B: the entries of i2, and its nearest above it among this run.
        bool holds_i2 = false;
        nearest near;
        for (std::size_t q = first; q < last; ++q) {
            // Below i2 the entries lie in a column of the triangle, one row
            // apart at a shrinking stride that the hardware cannot predict.
            if (q + list_prefetch_distance < last) {
                const std::uint32_t ahead = live_[q + list_prefetch_distance];
                if (ahead < i2) __builtin_prefetch(a_.diss + pair_index(n, ahead, i2));
                if (ahead < j2) __builtin_prefetch(a_.diss + pair_index(n, ahead, j2));
            }
            const std::uint32_t k = live_[q];
            if (a_.flag[k - 1] != 1) continue;
            if (k == j2) {
                a_.flag[j2 - 1] = 0;
                continue;
            }
            if (k == i2) {
                holds_i2 = true;
                continue;
            }
            const std::size_t p_ik = pair_index(n, i2, k);
            const double value = updated_dissimilarity(a_.method, a_.diss[p_ik], a_.diss[pair_index(n, j2, k)], d_ij,
                                                       n_i, n_j, a_.membr[k - 1]);
            a_.diss[p_ik] = value;
            if (k > i2 && value < near.distance) near = {value, k};
        }
        neighbours_[t] = near;
        meet();

        // C: i2's new neighbour; the rows that pointed at i2 or j2.
        if (holds_i2) {
            nearest above;
            for (std::uint32_t u = 0; u < threads; ++u)
                if (neighbours_[u].distance < above.distance) above = neighbours_[u];
            a_.membr[i2 - 1] = n_i + n_j;
            a_.disnn[i2 - 1] = above.distance;
            a_.nn[i2 - 1] = static_cast<std::int32_t>(above.index);
        }
        for (std::size_t q = first; q < last; ++q) {
            const std::uint32_t i = live_[q];
            if (i == n || a_.flag[i - 1] != 1) continue;
            const auto neighbour = static_cast<std::uint32_t>(a_.nn[i - 1]);
            if (neighbour == i2 || neighbour == j2) rescan(i, q);
        }

        // n - s clusters are left, of live_count_ in the list.
        if (threads > 1 && 4 * static_cast<std::size_t>(n - s) < 3 * live_count_) {
            meet();
            if (t == 0) compact_list(s);
            meet();
            if (alone_) {
                if (t != 0) return;
                threads = 1;
            }
            take_run();
        }
    }
}

}  // namespace

void merge_on_threads(const merge_arrays &a, std::uint32_t threads) {
    for (std::uint32_t i = 0; i < a.n; ++i) {
        a.membr[i] = 1.0;
        a.flag[i] = 1;
    }
    merge_team team(a);  // allocated before any thread starts, so a failure ends the run here
    {
        // The helpers wait until the team knows how many of them started.
        std::atomic<bool> go{false};
        std::vector<std::jthread> helpers;
        const std::uint32_t wanted = std::min(threads, a.n);
        helpers.reserve(wanted - 1);
        try {
            for (std::uint32_t t = 1; t < wanted; ++t) {
                helpers.emplace_back([&team, &go, t] {
                    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                    team.run(t);
                });
            }
        } catch (const std::system_error &) {
            // Fewer threads than asked: the team is sized for the ones started.
        }
        team.set_threads(static_cast<std::uint32_t>(helpers.size()) + 1U);
        go.store(true, std::memory_order_release);
        team.run(0);
    }
    if (const unmergeable *u = team.first_unmergeable()) fail_unmergeable_pair(u->i, u->j);
    if (team.stalled_step() != 0) fail_stalled_merge(team.stalled_step());
}

}  // namespace vdx
