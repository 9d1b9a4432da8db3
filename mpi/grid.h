// The process grid and the 2D block-cyclic layout of ScaLAPACK.
//
// Every rank of MPI_COMM_WORLD is one process of a BLACS grid of nprow x
// npcol processes in row-major order (rank = row * npcol + col). Element (i,
// j) of an n x n matrix (0-based) lives on grid row (i / nb) % nprow and grid
// column (j / nb) % npcol, in the local column-major array of that process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// BLACS and ScaLAPACK have no C header in the Debian packages.
extern "C" {
void Cblacs_get(int context, int request, int *value);
void Cblacs_gridinit(int *context, const char *order, int nprow, int npcol);
void Cblacs_gridmap(int *context, int *usermap, int ldumap, int nprow, int npcol);
void Cblacs_gridinfo(int context, int *nprow, int *npcol, int *myrow, int *mycol);
void Cblacs_gridexit(int context);
void Cblacs_set(int context, int what, const int *value);
void descinit_(int *desc, const int *m, const int *n, const int *mb, const int *nb, const int *irsrc,
               const int *icsrc, const int *ictxt, const int *lld, int *info);
void pdtran_(const int *m, const int *n, const double *alpha, const double *a, const int *ia, const int *ja,
             const int *desca, const double *beta, double *c, const int *ic, const int *jc, const int *descc);
void pdgemr2d_(const int *m, const int *n, const double *a, const int *ia, const int *ja, const int *desca,
               double *b, const int *ib, const int *jb, const int *descb, const int *ictxt);
}

namespace vdx::mpi {

// The grid of all ranks, and a one-process grid on rank 0 (for matrices
// gathered there).
struct process_grid {
    int rank = 0, size = 1;
    int nprow = 1, npcol = 1, myrow = 0, mycol = 0;
    int context = -1;       // all ranks
    int root_context = -1;  // rank 0 alone; -1 on the other ranks

    // Collective. `rows` process rows (a divisor of the rank count), or for
    // 0 as square as the rank count allows, with no more rows than columns.
    static process_grid create(int rows = 0);
    void release();
    int rank_at(int row, int col) const { return row * npcol + col; }
};

// Where the rows (or the columns) of a block-cyclic matrix go: n indices in
// blocks of nb dealt out to `procs` processes.
struct block_cycle {
    std::int64_t n = 0;
    std::int64_t nb = 1;
    int procs = 1;

    int owner(std::int64_t i) const { return static_cast<int>((i / nb) % procs); }
    std::int64_t local(std::int64_t i) const { return (i / (nb * procs)) * nb + i % nb; }
    std::int64_t global(std::int64_t l, int proc) const { return ((l / nb) * procs + proc) * nb + l % nb; }
    // Indices held by process `proc` (numroc).
    std::int64_t count(int proc) const;
};

// A layout of an n1 x n2 matrix over a grid: the full grid, or rank 0 alone
// holding it whole (one block).
struct matrix_layout {
    block_cycle rows, cols;
    bool root_only = false;
    int myrow = -1, mycol = -1;  // -1: this rank holds nothing

    static matrix_layout distributed(const process_grid &g, std::int64_t n1, std::int64_t n2, std::int64_t nb);
    static matrix_layout on_root(const process_grid &g, std::int64_t n1, std::int64_t n2);

    bool holds() const { return myrow >= 0; }
    std::int64_t local_rows() const { return holds() ? rows.count(myrow) : 0; }
    std::int64_t local_cols() const { return holds() ? cols.count(mycol) : 0; }
    // Leading dimension of the local array (at least 1, as ScaLAPACK wants).
    std::int64_t lld() const { return local_rows() > 0 ? local_rows() : 1; }
    int rank_at(const process_grid &g, int row, int col) const { return root_only ? 0 : g.rank_at(row, col); }
    // The ScaLAPACK descriptor; context -1 where this rank holds nothing.
    void descriptor(const process_grid &g, int desc[9]) const;
};

// The local part of a matrix, zero-filled. Constructed by every rank at
// once: an allocation that fails on any rank ends the job with status 1.
class local_matrix {
public:
    local_matrix() = default;
    local_matrix(const matrix_layout &l, const char *routine, const char *name);
    ~local_matrix();
    local_matrix(local_matrix &&other) noexcept;
    local_matrix &operator=(local_matrix &&other) noexcept;
    local_matrix(const local_matrix &) = delete;
    local_matrix &operator=(const local_matrix &) = delete;

    const matrix_layout &layout() const { return layout_; }
    double *data() { return data_; }
    const double *data() const { return data_; }
    double &at(std::int64_t lr, std::int64_t lc) { return data_[lr + lc * layout_.lld()]; }
    double at(std::int64_t lr, std::int64_t lc) const { return data_[lr + lc * layout_.lld()]; }
    void release();

private:
    matrix_layout layout_{};
    double *data_ = nullptr;
};

}  // namespace vdx::mpi
