#include "redistribute.h"

#include "base/failure.h"

#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <string>

namespace vdx::mpi {
namespace {

constexpr const char *routine = "redistribute";
// Elements a rank sends in one exchange of gather_subset, about: bounds the
// send and receive buffers to a few tens of megabytes.
constexpr std::int64_t elements_per_exchange = std::int64_t{1} << 22;

int as_count(std::int64_t n) {
    if (n > INT_MAX) fail(routine, "an exchange of " + std::to_string(n) + " elements exceeds what MPI can count");
    return static_cast<int>(n);
}

// Displacements of the counts, and their total.
std::int64_t displacements(const std::vector<int> &counts, std::vector<int> &displs) {
    displs.assign(counts.size(), 0);
    std::int64_t total = 0;
    for (std::size_t k = 0; k < counts.size(); ++k) {
        displs[k] = as_count(total);
        total += counts[k];
    }
    as_count(total);
    return total;
}

// Sends `send` (grouped by destination rank, send_counts each) and returns
// what arrives, grouped by source rank with recv_counts each.
std::vector<double> exchange(const std::vector<double> &send, const std::vector<int> &send_counts,
                             std::vector<int> &recv_counts) {
    const int size = static_cast<int>(send_counts.size());
    recv_counts.assign(static_cast<std::size_t>(size), 0);
    MPI_Alltoall(send_counts.data(), 1, MPI_INT, recv_counts.data(), 1, MPI_INT, MPI_COMM_WORLD);
    std::vector<int> sdispl, rdispl;
    displacements(send_counts, sdispl);
    const std::int64_t total = displacements(recv_counts, rdispl);
    std::vector<double> recv(static_cast<std::size_t>(total));
    MPI_Alltoallv(send.data(), send_counts.data(), sdispl.data(), MPI_DOUBLE, recv.data(), recv_counts.data(),
                  rdispl.data(), MPI_DOUBLE, MPI_COMM_WORLD);
    return recv;
}

}  // namespace

void deliver_rows(const process_grid &g, const std::vector<std::int64_t> &rows, const double *values,
                  local_matrix &w) {
    const matrix_layout &l = w.layout();
    const std::int64_t n = l.cols.n;
    const std::size_t size = static_cast<std::size_t>(g.size);

    // Which rows every rank holds, in its order.
    std::vector<int> held(size, 0);
    const int mine = as_count(static_cast<std::int64_t>(rows.size()));
    MPI_Allgather(&mine, 1, MPI_INT, held.data(), 1, MPI_INT, MPI_COMM_WORLD);
    std::vector<int> held_displ;
    const std::int64_t all_held = displacements(held, held_displ);
    std::vector<std::int64_t> all_rows(static_cast<std::size_t>(all_held));
    MPI_Allgatherv(rows.data(), mine, MPI_INT64_T, all_rows.data(), held.data(), held_displ.data(), MPI_INT64_T,
                   MPI_COMM_WORLD);

    // To each rank: its rows of my rows, each with its columns in increasing order.
    std::vector<double> send;
    std::vector<int> send_counts(size, 0);
    for (int row = 0; row < g.nprow; ++row) {
        for (int col = 0; col < g.npcol; ++col) {
            const std::size_t before = send.size();
            const std::int64_t cols = l.cols.count(col);
            for (std::size_t r = 0; r < rows.size(); ++r) {
                if (l.rows.owner(rows[r]) != row) continue;
                const double *v = values + static_cast<std::int64_t>(r) * n;
                for (std::int64_t lc = 0; lc < cols; ++lc) send.push_back(v[l.cols.global(lc, col)]);
            }
            send_counts[static_cast<std::size_t>(g.rank_at(row, col))] = as_count(
                static_cast<std::int64_t>(send.size() - before));
        }
    }
    std::vector<int> recv_counts;
    const std::vector<double> recv = exchange(send, send_counts, recv_counts);

    std::size_t k = 0;
    const std::int64_t cols = l.local_cols();
    for (std::size_t s = 0; s < size; ++s) {
        for (int r = 0; r < held[s]; ++r) {
            const std::int64_t i = all_rows[static_cast<std::size_t>(held_displ[s] + r)];
            if (l.rows.owner(i) != l.myrow) continue;
            const std::int64_t lr = l.rows.local(i);
            for (std::int64_t lc = 0; lc < cols; ++lc) w.at(lr, lc) = recv[k++];
        }
    }
}

void gather_subset(const process_grid &g, const local_matrix &w, const std::vector<std::int64_t> &list,
                   local_matrix &out) {
    const matrix_layout &from = w.layout();
    const matrix_layout &to = out.layout();
    const std::int64_t n = from.rows.n;
    const std::size_t size = static_cast<std::size_t>(g.size);
    std::vector<std::int64_t> position(static_cast<std::size_t>(n), -1);
    for (std::size_t a = 0; a < list.size(); ++a) position[static_cast<std::size_t>(list[a])] = static_cast<std::int64_t>(a);

    // The rows of process row pr of w that are in the subset and go to
    // target row tr: their local rows at both ends, in increasing order.
    struct row_pair {
        std::int64_t source, target;
    };
    const int target_rows = to.rows.procs;
    const auto subset_rows = [&](int pr, int tr) {
        std::vector<row_pair> out_rows;
        const std::int64_t count = from.rows.count(pr);
        for (std::int64_t lr = 0; lr < count; ++lr) {
            const std::int64_t a = position[static_cast<std::size_t>(from.rows.global(lr, pr))];
            if (a >= 0 && to.rows.owner(a) == tr) out_rows.push_back({lr, to.rows.local(a)});
        }
        return out_rows;
    };
    // Mine, by target row; and, when this rank holds a part of out, those
    // that every source row sends to it.
    std::vector<std::vector<row_pair>> rows_to(static_cast<std::size_t>(target_rows));
    for (int tr = 0; tr < target_rows; ++tr) rows_to[static_cast<std::size_t>(tr)] = subset_rows(from.myrow, tr);
    std::vector<std::vector<row_pair>> rows_from(static_cast<std::size_t>(g.nprow));
    if (to.holds()) {
        for (int pr = 0; pr < g.nprow; ++pr) rows_from[static_cast<std::size_t>(pr)] = subset_rows(pr, to.myrow);
    }

    // Exchanges go by ranges of global columns, the same on every rank, so
    // that a receiver knows which columns each source covered.
    // A range of `step` columns holds step * n elements, spread over the ranks.
    const std::int64_t step =
        std::max<std::int64_t>(1, elements_per_exchange * g.size / std::max<std::int64_t>(n, 1));
    std::vector<double> send;
    std::vector<int> send_counts(size), recv_counts;
    for (std::int64_t j0 = 0; j0 < n; j0 += step) {
        const std::int64_t j1 = std::min(n, j0 + step);
        // The columns of process column pc in [j0, j1) in the subset that go
        // to target column tc, as (source local, target local) pairs.
        const auto subset_cols = [&](int pc, int tc) {
            std::vector<row_pair> cols;
            const std::int64_t count = from.cols.count(pc);
            // The first local column at or after j0: local index of j0 rounded.
            std::int64_t lc = 0;
            while (lc < count && from.cols.global(lc, pc) < j0) lc += from.cols.nb;
            lc = std::max<std::int64_t>(0, lc - from.cols.nb);
            for (; lc < count; ++lc) {
                const std::int64_t j = from.cols.global(lc, pc);
                if (j < j0) continue;
                if (j >= j1) break;
                const std::int64_t b = position[static_cast<std::size_t>(j)];
                if (b >= 0 && to.cols.owner(b) == tc) cols.push_back({lc, to.cols.local(b)});
            }
            return cols;
        };

        send.clear();
        std::fill(send_counts.begin(), send_counts.end(), 0);
        for (int tr = 0; tr < to.rows.procs; ++tr) {
            for (int tc = 0; tc < to.cols.procs; ++tc) {
                const std::size_t before = send.size();
                for (const row_pair &c : subset_cols(from.mycol, tc)) {
                    for (const row_pair &r : rows_to[static_cast<std::size_t>(tr)]) {
                        send.push_back(w.at(r.source, c.source));
                    }
                }
                send_counts[static_cast<std::size_t>(to.rank_at(g, tr, tc))] +=
                    as_count(static_cast<std::int64_t>(send.size() - before));
            }
        }
        const std::vector<double> recv = exchange(send, send_counts, recv_counts);
        if (!to.holds()) continue;
        std::size_t k = 0;
        for (int pr = 0; pr < g.nprow; ++pr) {
            for (int pc = 0; pc < g.npcol; ++pc) {
                for (const row_pair &c : subset_cols(pc, to.mycol)) {
                    for (const row_pair &r : rows_from[static_cast<std::size_t>(pr)]) out.at(r.target, c.target) = recv[k++];
                }
            }
        }
    }
}

}  // namespace vdx::mpi
