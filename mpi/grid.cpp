#include "grid.h"

#include "base/failure.h"

#include <mpi.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace vdx::mpi {

process_grid process_grid::create(int rows) {
    process_grid g;
    MPI_Comm_rank(MPI_COMM_WORLD, &g.rank);
    MPI_Comm_size(MPI_COMM_WORLD, &g.size);
    // As square as the rank count allows, with no more rows than columns.
    g.nprow = static_cast<int>(std::sqrt(static_cast<double>(g.size)));
    while (g.size % g.nprow != 0) --g.nprow;
    if (rows > 0) g.nprow = rows;
    g.npcol = g.size / g.nprow;
    Cblacs_get(-1, 0, &g.context);
    Cblacs_gridinit(&g.context, "R", g.nprow, g.npcol);
    // Sums across the grid in a fixed tree rather than MPI's reduction,
    // whose order on some rank counts varies from run to run: the same input
    // then gives the same bytes on every run.
    constexpr int repeatable_topologies = 15;
    const int yes = 1;
    Cblacs_set(g.context, repeatable_topologies, &yes);
    int nprow = 0, npcol = 0;
    Cblacs_gridinfo(g.context, &nprow, &npcol, &g.myrow, &g.mycol);
    int root = 0;
    Cblacs_get(-1, 0, &g.root_context);
    Cblacs_gridmap(&g.root_context, &root, 1, 1, 1);
    if (g.rank != 0) g.root_context = -1;
    return g;
}

void process_grid::release() {
    if (root_context >= 0) Cblacs_gridexit(root_context);
    if (context >= 0) Cblacs_gridexit(context);
    root_context = context = -1;
}

std::int64_t block_cycle::count(int proc) const {
    const std::int64_t full_blocks = n / nb;
    std::int64_t c = (full_blocks / procs) * nb;
    const std::int64_t extra = full_blocks % procs;
    if (proc < extra) c += nb;
    else if (proc == extra) c += n % nb;
    return c;
}

matrix_layout matrix_layout::distributed(const process_grid &g, std::int64_t n1, std::int64_t n2, std::int64_t nb) {
    matrix_layout l;
    l.rows = {n1, nb, g.nprow};
    l.cols = {n2, nb, g.npcol};
    l.myrow = g.myrow;
    l.mycol = g.mycol;
    return l;
}

matrix_layout matrix_layout::on_root(const process_grid &g, std::int64_t n1, std::int64_t n2) {
    matrix_layout l;
    l.rows = {n1, n1 > 0 ? n1 : 1, 1};
    l.cols = {n2, n1 > 0 ? n1 : 1, 1};
    l.root_only = true;
    l.myrow = l.mycol = g.rank == 0 ? 0 : -1;
    return l;
}

void matrix_layout::descriptor(const process_grid &g, int desc[9]) const {
    const int m = static_cast<int>(rows.n), n = static_cast<int>(cols.n);
    const int mb = static_cast<int>(rows.nb), nb = static_cast<int>(cols.nb);
    const int zero = 0;
    const int context = root_only ? g.root_context : g.context;
    const int ld = static_cast<int>(lld());
    if (!holds()) {
        // ScaLAPACK's redistribution reads only the context of a matrix a
        // process holds no part of.
        for (int k = 0; k < 9; ++k) desc[k] = 0;
        desc[1] = -1;
        return;
    }
    int info = 0;
    descinit_(desc, &m, &n, &mb, &nb, &zero, &zero, &context, &ld, &info);
}

local_matrix::local_matrix(const matrix_layout &l, const char *routine, const char *name) : layout_(l) {
    // Every rank allocates its part at the same point of the run. When any
    // rank cannot, rank 0 ends the job with the library's message for the
    // whole array, once; the others wait for that end.
    const std::uint64_t rows = static_cast<std::uint64_t>(l.lld());
    const std::uint64_t cols = static_cast<std::uint64_t>(l.local_cols());
    void *p = nullptr;
    if (cols == 0 || rows <= std::numeric_limits<std::ptrdiff_t>::max() / sizeof(double) / cols) {
        p = std::calloc(std::max<std::uint64_t>(rows * cols, 1), sizeof(double));
    }
    int allocated = p != nullptr ? 1 : 0;
    MPI_Allreduce(MPI_IN_PLACE, &allocated, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
    if (allocated == 0) {
        std::free(p);
        int rank = 0;
        MPI_Comm_rank(MPI_COMM_WORLD, &rank);
        if (rank == 0) {
            fail_out_of_memory(routine, name, static_cast<std::uint64_t>(l.rows.n), static_cast<std::uint64_t>(l.cols.n),
                               sizeof(double));
        }
        MPI_Barrier(MPI_COMM_WORLD);
        std::exit(exit_status_out_of_memory);
    }
    data_ = static_cast<double *>(p);
}

local_matrix::~local_matrix() { release(); }

local_matrix::local_matrix(local_matrix &&other) noexcept
    : layout_(other.layout_), data_(std::exchange(other.data_, nullptr)) {}

local_matrix &local_matrix::operator=(local_matrix &&other) noexcept {
    if (this != &other) {
        release();
        layout_ = other.layout_;
        data_ = std::exchange(other.data_, nullptr);
    }
    return *this;
}

void local_matrix::release() {
    std::free(data_);
    data_ = nullptr;
}

}  // namespace vdx::mpi
