// The merge history of hc_ on worker threads, the same history bit for bit.
//
// Each merge depends on the one before, but its work is spread over all
// clusters: the update of the merged cluster's dissimilarities, the repair of
// the rows that pointed at it and the search for the next closest pair. The
// calling thread leads: it splits each stage's work into pieces, publishes
// the stage, takes pieces itself beside the helpers and waits until every
// piece is done; between stages it alone combines the pieces' results. A
// helper that the system holds back only misses the pieces the others take,
// so the merges go on at the pace of the threads that run (thousands of
// merges of a few microseconds each: the helpers spin between stages and
// sleep only after a long wait). Per merge:
//
//   update  each piece of the list of clusters updates its entries (i2, k)
//           and finds its first smallest new entry above i2; the leader then
//           combines the pieces in order into nn, disnn and membr of i2.
//   repair  each piece rescans its rows that pointed at i2 or j2 and finds
//           its first smallest disnn; the leader combines the pieces in
//           order into the next closest pair, writes the history, clears
//           flag(j2).
//
// Why the history is the same: every entry is computed by the same operations
// as on one thread (merge_kernels.h), and every search keeps the first
// strictly smaller value of an ascending scan; a piece's first minimum, and
// then the first minimum of the pieces taken in order, is the first minimum
// of the whole scan, so every tie is broken the same way. The pieces are of a
// list of the clusters in increasing order that may still hold dead ones
// (every scan skips them, as on one thread); the leader compacts it when a
// quarter of it is dead, and takes the last merges, with too few clusters to
// share, alone.
//
// A piece writes only its own clusters' entries of nn, disnn and diss and its
// own result; the leader writes the rest between stages, when no piece runs.
// Nothing on a helper ends the run: a failure is noted, and the leader
// reports it as the one-thread history would once the helpers have stopped.
#include "engine/clustering/merge_history.h"
#include "engine/clustering/merge_kernels.h"
#include "base/work_arrays.h"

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

inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// One piece's result of a search, on its own cache line.
struct alignas(64) nearest {
    double distance = sentinel;
    std::uint32_t index = 0;
};

// The first pair of objects of a piece's rows that cannot be merged.
struct alignas(64) unmergeable {
    std::size_t i = std::numeric_limits<std::size_t>::max();
    std::size_t j = 0;
};

// The rows of the triangle (zero-based objects 0 .. n-2) whose first entry
// lies in piece c's equal share of the n(n-1)/2 entries.
template <class Row>
void for_each_row_of_piece(std::uint32_t n, std::uint32_t c, std::uint32_t pieces, Row row) {
    const std::size_t len = static_cast<std::size_t>(n) * (n - 1) / 2;
    const std::size_t begin = len * c / pieces;
    const std::size_t end = len * (c + 1) / pieces;
    std::size_t first = 0;  // packed index of row i's first entry
    for (std::uint32_t i = 0; i + 1 < n && first < end; first += n - 1 - i, ++i) {
        if (first >= begin) row(i);
    }
}

// The stages of the history that the threads share.
enum class stage : std::uint32_t { dissimilarities, first_neighbours, first_minima, update, repair, finished };

class merge_team {
public:
    explicit merge_team(const merge_arrays &a) : a_(a), live_(static_cast<std::int64_t>(a.n), routine, "live") {
        for (std::uint32_t k = 1; k <= a.n; ++k) live_[k - 1] = k;
        live_count_ = a.n;
    }

    // How many threads take part, before any of them starts.
    void set_threads(std::uint32_t threads) {
        threads_ = threads;
        spins_ = threads <= static_cast<std::uint32_t>(usable_processors()) ? spins_before_sleeping : 0;
        const std::size_t most_pieces = static_cast<std::size_t>(pieces_per_thread) * threads;
        minima_.resize(most_pieces);
        neighbours_.resize(most_pieces);
        unmergeable_.resize(most_pieces);
    }

    // Steps 1-4 on the calling thread with the helpers.
    void lead();
    // A helper's part: pieces of every stage until the history is finished.
    void help();

    // What ended the history early, for the calling thread to report.
    const unmergeable *first_unmergeable() const {
        for (const unmergeable &u : unmergeable_)
            if (u.i != std::numeric_limits<std::size_t>::max()) return &u;
        return nullptr;
    }
    std::uint32_t stalled_step() const { return stalled_step_; }

private:
    // Pieces per thread of the triangle's rows, a few milliseconds' work
    // each at thousands of objects: enough that a thread held back leaves
    // little undone. A merge's stages take one piece per thread: there every
    // further piece costs more in the threads' contention for the word they
    // take pieces from than it gains in balance.
    static constexpr std::uint32_t pieces_per_thread = 4;
    // Spins of a waiting helper before it sleeps: several merges' work.
    static constexpr int spins_before_sleeping = 1 << 11;

    // Runs stage `what` in `pieces` pieces on all threads; returns when all are done.
    void run_stage(stage what, std::uint32_t pieces);
    // Publishes the stage set in stage_ and pieces_; returns its number.
    std::uint32_t publish(std::uint32_t pieces);
    // Stops the helpers.
    void finish();
    // Takes the next piece of the stage published last; `number` is that
    // stage's. False when its pieces are all taken.
    bool take_piece(std::uint32_t &number, std::uint32_t &piece);
    void work_on(std::uint32_t piece);
    // The pieces the list is split into for the merges' stages.
    std::uint32_t list_pieces() const;
    void rescan(std::uint32_t i, std::size_t position) const;
    void compact_list();

    const merge_arrays a_;
    std::uint32_t threads_ = 1;
    int spins_ = 0;
    work_array<std::uint32_t> live_;  // clusters in increasing order, some perhaps dead
    std::size_t live_count_ = 0;      // entries of live_ in use

    // The stage published, as one word: its number, its count of pieces and
    // the next piece to take, 24, 20 and 20 bits (at most 2n + 4 stages for
    // n below 2^16; at most 4 x 2^16 pieces). A thread takes a piece by
    // advancing the word: the piece is of the stage the word then held. The stage's kind and the merge's values are written by
    // the leader before it publishes the stage and read only by a helper
    // holding one of its pieces.
    static constexpr unsigned piece_bits = 20;
    static std::uint64_t claim_word(std::uint32_t number, std::uint32_t pieces) {
        return (static_cast<std::uint64_t>(number) << (2 * piece_bits)) |
               (static_cast<std::uint64_t>(pieces) << piece_bits);
    }
    alignas(64) std::atomic<std::uint64_t> claim_{0};
    alignas(64) std::atomic<std::uint32_t> published_{0};  // the stage number, for sleeping on
    alignas(64) std::atomic<std::uint32_t> done_{0};       // pieces of the stage done
    std::uint32_t stage_number_ = 0;
    stage stage_ = stage::dissimilarities;
    std::uint32_t pieces_ = 0;

    // The merge in progress: the leader's, read by the pieces.
    std::uint32_t i2_ = 0;
    std::uint32_t j2_ = 0;
    double d_ij_ = 0.0;
    double n_i_ = 0.0;
    double n_j_ = 0.0;

    std::vector<nearest> minima_;
    std::vector<nearest> neighbours_;
    std::vector<unmergeable> unmergeable_;
    std::uint32_t stalled_step_ = 0;
};

bool merge_team::take_piece(std::uint32_t &number, std::uint32_t &piece) {
    // Every thread that finds a stage's pieces gone waits for a later one, so
    // the piece field passes the count by at most the number of threads.
    constexpr std::uint64_t field = (std::uint64_t{1} << piece_bits) - 1U;
    const std::uint64_t word = claim_.fetch_add(1, std::memory_order_acq_rel);
    number = static_cast<std::uint32_t>(word >> (2 * piece_bits));
    piece = static_cast<std::uint32_t>(word & field);
    return piece < static_cast<std::uint32_t>((word >> piece_bits) & field);
}

void merge_team::run_stage(stage what, std::uint32_t pieces) {
    if (pieces <= 1 || threads_ == 1) {
        stage_ = what;
        pieces_ = pieces;
        for (std::uint32_t c = 0; c < pieces; ++c) work_on(c);
        return;
    }
    stage_ = what;
    pieces_ = pieces;
    done_.store(0, std::memory_order_relaxed);
    const std::uint32_t number = publish(pieces);  // the only stage with pieces left
    std::uint32_t piece = 0;
    for (std::uint32_t taken = number; take_piece(taken, piece);) {
        work_on(piece);
        done_.fetch_add(1, std::memory_order_release);
    }
    // A helper holding a piece may have lost its processor: give it one.
    for (int spins = 0; done_.load(std::memory_order_acquire) != pieces; ++spins) {
        if (spins < spins_) {
            pause_briefly();
        } else {
            std::this_thread::yield();
        }
    }
}

std::uint32_t merge_team::publish(std::uint32_t pieces) {
    const std::uint32_t number = ++stage_number_;
    claim_.store(claim_word(number, pieces), std::memory_order_release);
    published_.store(number, std::memory_order_release);
    published_.notify_all();
    return number;
}

void merge_team::finish() {
    if (threads_ == 1) return;
    // One piece for every helper: each takes one, sees the end and stops.
    stage_ = stage::finished;
    pieces_ = threads_;
    publish(threads_);
}

void merge_team::help() {
    std::uint32_t seen = 0;  // the latest stage whose pieces this thread found gone
    for (;;) {
        std::uint32_t number = published_.load(std::memory_order_acquire);
        for (int spins = 0; number <= seen && spins < spins_; ++spins) {
            pause_briefly();
            number = published_.load(std::memory_order_acquire);
        }
        while (number <= seen) {
            published_.wait(number, std::memory_order_acquire);
            number = published_.load(std::memory_order_acquire);
        }
        std::uint32_t piece = 0;
        while (take_piece(number, piece)) {
            // Holding a piece, the stage cannot move on: its kind is stable.
            if (stage_ == stage::finished) return;
            work_on(piece);
            done_.fetch_add(1, std::memory_order_release);
        }
        seen = number;
    }
}

std::uint32_t merge_team::list_pieces() const {
    constexpr std::size_t fewest_clusters_per_piece = 32;
    const std::size_t by_size = live_count_ / fewest_clusters_per_piece;
    return static_cast<std::uint32_t>(std::min<std::size_t>(by_size, threads_));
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

void merge_team::compact_list() {
    std::size_t kept = 0;
    for (std::size_t q = 0; q < live_count_; ++q)
        if (a_.flag[live_[q] - 1U] == 1) live_[kept++] = live_[q];
    live_count_ = kept;
}

void merge_team::work_on(std::uint32_t piece) {
    const std::uint32_t n = a_.n;
    const std::size_t first = live_count_ * piece / pieces_;
    const std::size_t last = live_count_ * (piece + 1) / pieces_;
    switch (stage_) {
    case stage::dissimilarities: {
        const std::size_t nz = n;
        unmergeable &failed = unmergeable_[piece];
        failed = {};
        for_each_row_of_piece(n, piece, pieces_, [&](std::uint32_t i) {
            if (failed.i != std::numeric_limits<std::size_t>::max()) return;
            double *row = a_.diss + (packed_position(n, i + 1U, i + 2U) - 1U);
            for (std::size_t j = i + 1U; j < nz; ++j) {
                const double sum = initial_dissimilarity(a_.method, a_.data, nz, a_.m, i, j);
                if (!(sum < sentinel)) {  // also catches a sum that is not a number
                    failed = {i, j};
                    return;
                }
                row[j - i - 1U] = sum;
            }
        });
        break;
    }
    case stage::first_neighbours:
        for_each_row_of_piece(n, piece, pieces_, [&](std::uint32_t i) {
            find_nearest_above(n, i + 1U, a_.flag, a_.diss, a_.nn[i], a_.disnn[i]);
        });
        break;
    case stage::update: {
        // The entries of i2, and its nearest above it among this piece.
        const std::uint32_t i2 = i2_;
        const std::uint32_t j2 = j2_;
        constexpr std::size_t ahead = 16;  // clusters of the list fetched ahead
        nearest near;
        for (std::size_t q = first; q < last; ++q) {
            // Below i2 the entries lie in a column of the triangle, one row
            // apart at a shrinking stride that the hardware cannot predict.
            if (q + ahead < last) {
                const std::uint32_t later = live_[q + ahead];
                if (later < i2) __builtin_prefetch(a_.diss + pair_index(n, later, i2));
                if (later < j2) __builtin_prefetch(a_.diss + pair_index(n, later, j2));
            }
            const std::uint32_t k = live_[q];
            if (a_.flag[k - 1] != 1 || k == i2) continue;
            const std::size_t p_ik = pair_index(n, i2, k);
            const double value = updated_dissimilarity(a_.method, a_.diss[p_ik], a_.diss[pair_index(n, j2, k)],
                                                       d_ij_, n_i_, n_j_, a_.membr[k - 1]);
            a_.diss[p_ik] = value;
            if (k > i2 && value < near.distance) near = {value, k};
        }
        neighbours_[piece] = near;
        break;
    }
    case stage::repair:
    case stage::first_minima: {
        // The rows that pointed at i2 or j2, then the piece's closest pair.
        const bool repair = stage_ == stage::repair;
        nearest mine;
        for (std::size_t q = first; q < last; ++q) {
            const std::uint32_t i = live_[q];
            if (i == n || a_.flag[i - 1] != 1) continue;
            if (repair) {
                const auto neighbour = static_cast<std::uint32_t>(a_.nn[i - 1]);
                if (neighbour == i2_ || neighbour == j2_) rescan(i, q);
            }
            if (a_.disnn[i - 1] < mine.distance) mine = {a_.disnn[i - 1], i};
        }
        minima_[piece] = mine;
        break;
    }
    case stage::finished:
        break;
    }
}

void merge_team::lead() {
    const std::uint32_t n = a_.n;
    const std::uint32_t row_pieces = pieces_per_thread * threads_;
    // The first minimum of the pieces' results taken in order.
    const auto first_minimum = [&](const std::vector<nearest> &results) {
        nearest best;
        for (std::uint32_t c = 0; c < pieces_; ++c)
            if (results[c].distance < best.distance) best = results[c];
        return best;
    };

    // 1-2: all pairwise dissimilarities (membr and flag are set already).
    run_stage(stage::dissimilarities, row_pieces);
    if (first_unmergeable() != nullptr) return finish();
    // 3: initial neighbour list.
    run_stage(stage::first_neighbours, row_pieces);
    run_stage(stage::first_minima, std::max(1U, list_pieces()));

    // 4: n-1 merges.
    for (std::uint32_t s = 1; s < n; ++s) {
        const nearest closest = first_minimum(minima_);
        if (closest.index == 0) {
            stalled_step_ = s;
            return finish();
        }
        const std::uint32_t im = closest.index;
        const auto jm = static_cast<std::uint32_t>(a_.nn[im - 1]);
        i2_ = im < jm ? im : jm;
        j2_ = im < jm ? jm : im;
        a_.ia[s - 1] = static_cast<std::int32_t>(i2_);
        a_.ib[s - 1] = static_cast<std::int32_t>(j2_);
        a_.crit[s - 1] = closest.distance;
        a_.flag[j2_ - 1] = 0;
        d_ij_ = a_.diss[pair_index(n, i2_, j2_)];
        n_i_ = a_.membr[i2_ - 1];
        n_j_ = a_.membr[j2_ - 1];

        // n - s clusters are left, of live_count_ in the list.
        if (4 * static_cast<std::size_t>(n - s) < 3 * live_count_) compact_list();
        const std::uint32_t pieces = std::max(1U, list_pieces());
        run_stage(stage::update, pieces);
        const nearest above = first_minimum(neighbours_);
        a_.membr[i2_ - 1] = n_i_ + n_j_;
        a_.disnn[i2_ - 1] = above.distance;
        a_.nn[i2_ - 1] = static_cast<std::int32_t>(above.index);
        run_stage(stage::repair, pieces);
    }
    finish();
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
                helpers.emplace_back([&team, &go] {
                    while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
                    team.help();
                });
            }
        } catch (const std::system_error &) {
            // Fewer threads than asked: the team is sized for the ones started.
        }
        team.set_threads(static_cast<std::uint32_t>(helpers.size()) + 1U);
        go.store(true, std::memory_order_release);
        team.lead();
    }
    if (const unmergeable *u = team.first_unmergeable()) fail_unmergeable_pair(u->i, u->j);
    if (team.stalled_step() != 0) fail_stalled_merge(team.stalled_step());
}

}  // namespace vdx
