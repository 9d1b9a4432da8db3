#include "solvers.h"

#include "base/failure.h"

#include <elpa/elpa.h>
#include <mpi.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

// elpa.h declares elpa_strerr without C linkage for C++; a C file calls it.
extern "C" const char *vdx_elpa_error_text(int elpa_error);

// ScaLAPACK and LAPACK have no C header in the Debian packages. Character
// arguments are followed by their hidden lengths, as gfortran passes them.
extern "C" {
void pdsytrd_(const char *uplo, const int *n, double *a, const int *ia, const int *ja, const int *desca, double *d,
              double *e, double *tau, double *work, const int *lwork, int *info, std::size_t uplo_length);
void pdlared1d_(const int *n, const int *ia, const int *ja, const int *desc, const double *bycol, double *byall,
                double *work, const int *lwork);
void pdstebz_(const int *ictxt, const char *range, const char *order, const int *n, const double *vl,
              const double *vu, const int *il, const int *iu, const double *abstol, const double *d, const double *e,
              int *m, int *nsplit, double *w, int *iblock, int *isplit, double *work, const int *lwork, int *iwork,
              const int *liwork, int *info, std::size_t range_length, std::size_t order_length);
void pdstein_(const int *n, const double *d, const double *e, const int *m, double *w, const int *iblock,
              const int *isplit, const double *orfac, double *z, const int *iz, const int *jz, const int *descz,
              double *work, const int *lwork, int *iwork, const int *liwork, int *ifail, int *iclustr, double *gap,
              int *info);
void pdormtr_(const char *side, const char *uplo, const char *trans, const int *m, const int *n, double *a,
              const int *ia, const int *ja, const int *desca, const double *tau, double *c, const int *ic,
              const int *jc, const int *descc, double *work, const int *lwork, int *info, std::size_t side_length,
              std::size_t uplo_length, std::size_t trans_length);
double pdlamch_(const int *ictxt, const char *cmach, std::size_t cmach_length);
void dsterf_(const int *n, double *d, double *e, int *info);
}

namespace vdx::mpi {
namespace {

constexpr const char *elpa_routine = "elpa_eigensolver";
constexpr const char *scalapack_routine = "scalapack_eigensolver";

void check_elpa(int error, const char *what) {
    if (error != ELPA_OK) {
        fail(elpa_routine, std::string("ELPA: ") + what + ": " + vdx_elpa_error_text(error));
    }
}

// Ends the job on every rank: rank 0 reports `problem` through the failure
// routine, the others wait for that end.
[[noreturn]] void end_the_job(const process_grid &g, const std::string &problem) {
    if (g.rank == 0) fail(scalapack_routine, problem);
    MPI_Barrier(MPI_COMM_WORLD);
    std::exit(exit_status_failure);
}

// Ends the job when `routine` gave INFO != 0 on any rank, naming the routine
// and the code (the one any rank saw, positive before negative).
void check_info(const process_grid &g, const char *routine, int info) {
    int worst[2] = {info, -info};
    MPI_Allreduce(MPI_IN_PLACE, worst, 2, MPI_INT, MPI_MAX, MPI_COMM_WORLD);
    if (worst[0] == 0 && worst[1] == 0) return;
    const int code = worst[0] > 0 ? worst[0] : -worst[1];
    end_the_job(g, message(routine, " returned INFO = ", code,
                           code < 0 ? " (an illegal argument)" : " (the computation failed)"));
}

// A workspace size from a query's answer (ScaLAPACK returns it as a real).
int queried(double answer) { return std::max(1, static_cast<int>(answer + 0.5)); }

// A workspace size as ScaLAPACK counts it.
int as_workspace(std::int64_t size) {
    if (size > INT_MAX) fail(scalapack_routine, message("a workspace of ", size, " elements exceeds what ScaLAPACK can count"));
    return static_cast<int>(size);
}

// Rank 0 receives the nev leading columns of q (m x at least nev, laid out
// by q's layout) into evec (m x nev, column-major).
void gather_columns(const process_grid &g, const local_matrix &q, std::int64_t m, std::int64_t nev, double *evec) {
    const matrix_layout root = matrix_layout::on_root(g, m, nev);
    int dq[9], de[9];
    q.layout().descriptor(g, dq);
    root.descriptor(g, de);
    const int mm = static_cast<int>(m), nn = static_cast<int>(nev), one = 1;
    double unused = 0.0;
    pdgemr2d_(&mm, &nn, q.data(), &one, &one, dq, g.rank == 0 ? evec : &unused, &one, &one, de, &g.context);
}

}  // namespace

std::optional<eigensolver> eigensolver_named(std::string_view name) {
    if (name == "scalapack") return eigensolver::scalapack;
    if (name == "elpa") return eigensolver::elpa;
    return std::nullopt;
}

const char *eigensolver_title(eigensolver which) { return which == eigensolver::elpa ? "ELPA" : "ScaLAPACK"; }

void solve_with_elpa(const process_grid &g, local_matrix &a, std::int64_t m, std::int64_t nev, double *eval,
                     double *evec, int stages) {
    const matrix_layout &l = a.layout();
    int error = ELPA_OK;
    elpa_t handle = elpa_allocate(&error);
    check_elpa(error, "elpa_allocate");
    const auto set = [&](const char *name, std::int64_t value) {
        elpa_set_integer(handle, name, static_cast<int>(value), &error);
        check_elpa(error, name);
    };
    set("na", m);
    set("nev", nev > 0 ? nev : m);
    set("local_nrows", l.local_rows());
    set("local_ncols", l.local_cols());
    set("nblk", l.rows.nb);
    set("mpi_comm_parent", MPI_Comm_c2f(MPI_COMM_WORLD));
    set("process_row", l.myrow);
    set("process_col", l.mycol);
    check_elpa(elpa_setup(handle), "elpa_setup");
    set("solver", stages == 1 ? ELPA_SOLVER_1STAGE : ELPA_SOLVER_2STAGE);

    std::vector<double> ev(static_cast<std::size_t>(m));
    if (nev > 0) {
        local_matrix q(l, elpa_routine, "Q");
        elpa_eigenvectors_double(handle, a.data(), ev.data(), q.data(), &error);
        check_elpa(error, "the eigenvector solver");
        a.release();
        gather_columns(g, q, m, nev, evec);
    } else {
        elpa_eigenvalues_double(handle, a.data(), ev.data(), &error);
        check_elpa(error, "the eigenvalue solver");
    }
    elpa_deallocate(handle, &error);
    if (g.rank == 0) std::copy_n(ev.data(), m, eval);
}

void solve_with_scalapack(const process_grid &g, local_matrix &a, std::int64_t m, std::int64_t nev, double *eval,
                          double *evec) {
    const matrix_layout &l = a.layout();
    int desca[9];
    l.descriptor(g, desca);
    const int n = static_cast<int>(m), one = 1, query = -1;
    int info = 0;

    // Q^T A Q = T in place: T's diagonal and subdiagonal, and below them
    // with tau the Householder vectors of Q. d, e and tau are tied to A's
    // local columns.
    const std::size_t local_cols = static_cast<std::size_t>(l.local_cols()) + 1;
    std::vector<double> d(local_cols), e(local_cols), tau(local_cols);
    double answer = 0.0;
    pdsytrd_("L", &n, a.data(), &one, &one, desca, d.data(), e.data(), tau.data(), &answer, &query, &info, 1);
    check_info(g, "PDSYTRD", info);
    {
        const int lwork = queried(answer);
        std::vector<double> work(static_cast<std::size_t>(lwork));
        pdsytrd_("L", &n, a.data(), &one, &one, desca, d.data(), e.data(), tau.data(), work.data(), &lwork, &info, 1);
        check_info(g, "PDSYTRD", info);
    }

    // T whole on every rank, as the expert driver gathers it.
    std::vector<double> diagonal(static_cast<std::size_t>(m)), off(static_cast<std::size_t>(m));
    {
        // Room for the columns of the first process column, the most any holds.
        const int lwork = as_workspace(l.cols.count(0) + 1);
        std::vector<double> work(static_cast<std::size_t>(lwork));
        pdlared1d_(&n, &one, &one, desca, d.data(), diagonal.data(), work.data(), &lwork);
        pdlared1d_(&n, &one, &one, desca, e.data(), off.data(), work.data(), &lwork);
    }

    // All eigenvalues: the root-free QR iteration, on rank 0 alone (O(m^2)).
    if (g.rank == 0) {
        std::copy_n(diagonal.data(), m, eval);
        std::vector<double> scratch(off.begin(), off.end());
        dsterf_(&n, eval, scratch.data(), &info);
    }
    check_info(g, "DSTERF", info);
    if (nev == 0) return;

    // The nev smallest eigenvalues again, by bisection to full accuracy and
    // grouped by the blocks T splits into, as inverse iteration wants them.
    const int k = static_cast<int>(nev);
    int found = 0, nsplit = 0;
    std::vector<double> w(static_cast<std::size_t>(m));
    std::vector<int> iblock(static_cast<std::size_t>(m)), isplit(static_cast<std::size_t>(m));
    {
        const double unused = 0.0;
        const double abstol = 2.0 * pdlamch_(&g.context, "S", 1);
        const int lwork = std::max(5 * n, 7), liwork = std::max({4 * n, 14, g.size});
        std::vector<double> work(static_cast<std::size_t>(lwork));
        std::vector<int> iwork(static_cast<std::size_t>(liwork));
        pdstebz_(&g.context, "I", "B", &n, &unused, &unused, &one, &k, &abstol, diagonal.data(), off.data(), &found,
                 &nsplit, w.data(), iblock.data(), isplit.data(), work.data(), &lwork, iwork.data(), &liwork, &info,
                 1, 1);
        check_info(g, "PDSTEBZ", info);
    }
    if (found != k) end_the_job(g, message("PDSTEBZ found ", found, " of the ", k, " smallest eigenvalues"));

    // Their eigenvectors of T by inverse iteration, returned in the order of
    // the eigenvalues ascending (across T's blocks); those of eigenvalues
    // within orfac * |T| of each other are reorthogonalized on one rank,
    // which needs room for all of them: the documented minimum
    // max(5m, np * kq) + ceil(k / P) * m, and m * k more, lets any cluster be.
    // PDSTEIN wants Z of m x m, of which it writes the first k columns; the
    // local array is allocated zero-filled and untouched, so only the pages
    // of those columns (the first local ones) become resident: 8mk/P bytes.
    local_matrix z(l, scalapack_routine, "Z");
    int descz[9];
    z.layout().descriptor(g, descz);
    {
        const double orfac = 1e-3;
        const block_cycle rows0{m, l.rows.nb, g.nprow}, cols0{nev, l.cols.nb, g.npcol};
        const std::int64_t least = std::max(5 * m, rows0.count(0) * cols0.count(0)) + (nev + g.size - 1) / g.size * m;
        const int lwork = as_workspace(least + m * nev), liwork = 3 * n + g.size + 1;
        std::vector<double> work(static_cast<std::size_t>(lwork));
        std::vector<int> iwork(static_cast<std::size_t>(liwork)), ifail(static_cast<std::size_t>(k)),
            iclustr(2 * static_cast<std::size_t>(g.size));
        std::vector<double> gap(static_cast<std::size_t>(g.size));
        pdstein_(&n, diagonal.data(), off.data(), &k, w.data(), iblock.data(), isplit.data(), &orfac, z.data(), &one,
                 &one, descz, work.data(), &lwork, iwork.data(), &liwork, ifail.data(), iclustr.data(), gap.data(),
                 &info);
        check_info(g, "PDSTEIN", info);
    }

    // Q times the k columns: the eigenvectors of the Laplacian.
    {
        pdormtr_("L", "L", "N", &n, &k, a.data(), &one, &one, desca, tau.data(), z.data(), &one, &one, descz, &answer,
                 &query, &info, 1, 1, 1);
        check_info(g, "PDORMTR", info);
        const int lwork = queried(answer);
        std::vector<double> work(static_cast<std::size_t>(lwork));
        pdormtr_("L", "L", "N", &n, &k, a.data(), &one, &one, desca, tau.data(), z.data(), &one, &one, descz,
                 work.data(), &lwork, &info, 1, 1, 1);
        check_info(g, "PDORMTR", info);
    }
    a.release();
    gather_columns(g, z, m, nev, evec);
}

}  // namespace vdx::mpi
