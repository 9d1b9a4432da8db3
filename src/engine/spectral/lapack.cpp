/*
 * Runs LAPACK's symmetric eigen-solvers along two routes. The one-call route gives the matrix to
 * DSYEV or DSYEVR, with the workspace size chosen by the environment; the staged route reduces the
 * matrix once and then draws eigenvalues or eigenpairs from that reduction without changing it, so
 * one reduction can serve several requests. Requests out of range end through fail before LAPACK
 * sees them, while a numerical failure comes back as INFO beside whatever was computed.
 */
#include "engine/spectral/lapack.h"

#include "base/failure.h"
#include "engine/solver_observer.h"
#include "base/work_arrays.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

// LAPACK's Fortran calling convention: every argument by address, 4-byte
// INTEGER, and one hidden length (size_t) per CHARACTER argument after the
// declared ones.
extern "C" {
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w,
            double *work, const int *lwork, int *info, std::size_t jobz_len, std::size_t uplo_len);
void dsyevr_(const char *jobz, const char *range, const char *uplo, const int *n, double *a,
             const int *lda, const double *vl, const double *vu, const int *il, const int *iu,
             const double *abstol, int *m, double *w, double *z, const int *ldz, int *isuppz,
             double *work, const int *lwork, int *iwork, const int *liwork, int *info,
             std::size_t jobz_len, std::size_t range_len, std::size_t uplo_len);
void dsytrd_(const char *uplo, const int *n, double *a, const int *lda, double *d, double *e, double *tau,
             double *work, const int *lwork, int *info, std::size_t uplo_len);
// With no CHARACTER argument, DSTERF takes no hidden length after INFO; the same holds for DSTEIN.
void dsterf_(const int *n, double *d, double *e, int *info);
void dstebz_(const char *range, const char *order, const int *n, const double *vl, const double *vu, const int *il,
             const int *iu, const double *abstol, const double *d, const double *e, int *m, int *nsplit, double *w,
             int *iblock, int *isplit, double *work, int *iwork, int *info, std::size_t range_len,
             std::size_t order_len);
void dstein_(const int *n, const double *d, const double *e, const int *m, const double *w, const int *iblock,
             const int *isplit, double *z, const int *ldz, double *work, int *iwork, int *ifail, int *info);
void dormtr_(const char *side, const char *uplo, const char *trans, const int *m, const int *n, const double *a,
             const int *lda, const double *tau, double *c, const int *ldc, double *work, const int *lwork, int *info,
             std::size_t side_len, std::size_t uplo_len, std::size_t trans_len);
// OpenBLAS only; absent with another LAPACK.
int openblas_get_num_threads(void) __attribute__((weak));
}

namespace vdx::lapack {

// Reads the environment anew at each call. The match is exact and case-sensitive, so "Fast" ends
// the run.
bool fast_solver() {
    const char *text = std::getenv("VDX_SOLVER");
    // Tested first, since a string_view must not be built from a null pointer.
    if (text == nullptr) return false;
    const std::string_view mode(text);
    if (mode.empty() || mode == "exact") return false;
    if (mode == "fast") return true;
    fail("eigen_solver", message("VDX_SOLVER is \"", mode, "\": it must be exact or fast"));
}

std::int32_t blas_threads() {
    // The weak symbol's address is null when the linked library lacks the function, so it is
    // compared before being called.
    return openblas_get_num_threads != nullptr ? openblas_get_num_threads() : 1;
}

namespace {

// Both ways to the smallest eigenpairs ask RANGE "I" from IL 1 with LAPACK's
// default tolerance (ABSTOL -1); VL and VU are not referenced.
constexpr double vl = 0.0;
constexpr double vu = 0.0;
// Named objects and not literals, since Fortran needs an address for each argument.
constexpr int il = 1;
constexpr double abstol = -1.0;

// LAPACK's answer to a workspace query, as a size: it returns the optimal
// size as a double, which may be a hair below the integer it stands for.
int queried_size(double answer, int minimum) {
    // The conversion to int truncates, so half is added first: 4095.9999 becomes 4096.4999 and
    // yields 4096, and an exact 4096.0 still yields 4096. An answer left at 0.0 gives way to the
    // minimum.
    const double rounded = answer + 0.5;
    return rounded > static_cast<double>(minimum) ? static_cast<int>(rounded) : minimum;
}

}  // namespace

std::int32_t all_eigenvalues(std::int32_t n, double *a, double *w, routine_name routine) {
    // LDA = n must be at least 1; the caller skips an empty subset.
    if (n < 1) fail(routine, message("the eigenvalue solver needs at least one individual, got ", n));
    int lwork = 3 * n - 1;
    int info = 0;
    if (fast_solver()) {
        // LWORK -1 asks only for the size, returned in the place of WORK; the matrix is left
        // intact for the real call below.
        const int query = -1;
        double answer = 0.0;
        dsyev_("N", "L", &n, a, &n, w, &answer, &query, &info, 1, 1);
        lwork = queried_size(answer, lwork);
    }
    work_array<double> work(lwork, routine, "WORK");
    dsyev_("N", "L", &n, a, &n, w, work.data(), &lwork, &info, 1, 1);
    solver_call_returned();
    return info;
}

std::int32_t smallest_eigenpairs(std::int32_t n, double *a, std::int32_t nev, double *w, double *z,
                                 routine_name routine) {
    // RANGE "I" requires 1 <= IL <= IU <= N; with IL = 1 that is 1 <= nev <= n
    // (for n = 0 the workspace 26n is below LAPACK's minimum of 1 anyway).
    if (nev < 1 || nev > n) {
        fail(routine, message(nev, " eigenvectors (the trivial one included) were asked of a subset of ", n,
                              " individuals; between 1 and the number of individuals can be computed"));
    }
    // These are DSYEVR's documented minimums; in fast mode they remain the floor under the queried
    // sizes.
    int lwork = 26 * n;
    int liwork = 10 * n;
    work_array<int> isuppz(2 * static_cast<std::int64_t>(nev), routine, "ISUPPZ");
    int m = 0;
    int info = 0;
    if (fast_solver()) {
        const int query = -1;
        double answer = 0.0;
        // LIWORK's answer comes back as an integer, so unlike LWORK's it needs no rounding.
        int ianswer = 0;
        dsyevr_("V", "I", "L", &n, a, &n, &vl, &vu, &il, &nev, &abstol, &m, w, z, &n, isuppz.data(), &answer,
                &query, &ianswer, &query, &info, 1, 1, 1);
        lwork = queried_size(answer, lwork);
        liwork = ianswer > liwork ? ianswer : liwork;
    }
    work_array<double> work(lwork, routine, "WORK");
    work_array<int> iwork(liwork, routine, "IWORK");
    // nev is passed as IU: with IL 1, nev = 3 selects the three smallest eigenvalues.
    dsyevr_("V", "I", "L", &n, a, &n, &vl, &vu, &il, &nev, &abstol, &m, w, z, &n, isuppz.data(),
            work.data(), &lwork, iwork.data(), &liwork, &info, 1, 1, 1);
    solver_call_returned();
    return info;
}

// Takes the matrix by value and moves it into the result, so the reflectors overwrite it in place
// and no second n-by-n array is needed.
tridiagonal_reduction reduce_to_tridiagonal(std::int32_t n, work_array<double> a, routine_name routine) {
    if (n < 1) fail(routine, message("the eigenvalue solver needs at least one individual, got ", n));
    // E and TAU get n elements though n - 1 are used, so that n = 1 does not ask for empty arrays.
    tridiagonal_reduction t{n, std::move(a), work_array<double>(n, routine, "D"), work_array<double>(n, routine, "E"),
                            work_array<double>(n, routine, "TAU")};
    const int query = -1;
    double answer = 0.0;
    int info = 0;
    dsytrd_("L", &n, t.reflectors.data(), &n, t.diagonal.data(), t.off_diagonal.data(), t.tau.data(), &answer,
            &query, &info, 1);
    int lwork = queried_size(answer, 1);
    work_array<double> work(lwork, routine, "WORK");
    dsytrd_("L", &n, t.reflectors.data(), &n, t.diagonal.data(), t.off_diagonal.data(), t.tau.data(), work.data(),
            &lwork, &info, 1);
    solver_call_returned();
    return t;
}

// DSTERF overwrites both its inputs, so the diagonal is copied into w, where the eigenvalues then
// appear, and the subdiagonal into a scratch array; t stays usable for the eigenpairs.
std::int32_t all_eigenvalues(const tridiagonal_reduction &t, double *w, routine_name routine) {
    int n = t.n;
    work_array<double> e(n, routine, "E");
    std::copy(t.diagonal.begin(), t.diagonal.end(), w);
    std::copy(t.off_diagonal.begin(), t.off_diagonal.end(), e.begin());
    int info = 0;
    dsterf_(&n, w, e.data(), &info);
    return info;
}

// z first receives the eigenvectors y of T, then is multiplied by Q in place: since A = Q T Q^T, T
// y = λy gives A(Qy) = λ(Qy).
std::int32_t smallest_eigenpairs(const tridiagonal_reduction &t, std::int32_t nev, double *w, double *z,
                                 routine_name routine) {
    int n = t.n;
    // Unlike the one-call solver, nev = n is refused here, so a subset of one individual has no
    // valid request.
    if (nev < 1 || nev >= n) {
        fail(routine, message(nev, " eigenvectors were asked of a reduced subset of ", n,
                              " individuals; between 1 and one less than the number of individuals can be computed"));
    }
    int m = 0;
    int nsplit = 0;
    int info = 0;
    work_array<int> iblock(n, routine, "IBLOCK");
    work_array<int> isplit(n, routine, "ISPLIT");
    // Shared by two stages, each array sized for the larger need: DSTEIN wants 5n doubles, DSTEBZ
    // 3n integers.
    work_array<double> work(5 * static_cast<std::int64_t>(n), routine, "WORK");
    work_array<int> iwork(3 * static_cast<std::int64_t>(n), routine, "IWORK");
    // DSTEIN requires the values grouped by block, with the matching IBLOCK and ISPLIT, which is
    // why ORDER is "B" and sorting waits until the end.
    dstebz_("I", "B", &n, &vl, &vu, &il, &nev, &abstol, t.diagonal.data(), t.off_diagonal.data(), &m, &nsplit, w,
            iblock.data(), isplit.data(), work.data(), iwork.data(), &info, 1, 1);
    // Saved because the following calls overwrite info; they still run after a failure, on the m
    // values found.
    int first_info = info;
    work_array<int> ifail(std::max(m, 1), routine, "IFAIL");
    dstein_(&n, t.diagonal.data(), t.off_diagonal.data(), &m, w, iblock.data(), isplit.data(), z, &n, work.data(),
            iwork.data(), ifail.data(), &info);
    if (first_info == 0) first_info = info;
    const int query = -1;
    double answer = 0.0;
    dormtr_("L", "L", "N", &n, &m, t.reflectors.data(), &n, t.tau.data(), z, &n, &answer, &query, &info, 1, 1, 1);
    // With SIDE "L" the minimum workspace is the number of columns of z, and at least 1 when m is
    // 0.
    int lwork = queried_size(answer, std::max(m, 1));
    work_array<double> apply_work(lwork, routine, "WORK");
    dormtr_("L", "L", "N", &n, &m, t.reflectors.data(), &n, t.tau.data(), z, &n, apply_work.data(), &lwork, &info, 1,
            1, 1);
    solver_call_returned();
    if (first_info == 0) first_info = info;
    // ORDER "B" groups the values by split-off block: ascending overall,
    // each vector moving with its value, as the one-call solver leaves them.
    const std::size_t un = static_cast<std::size_t>(n);
    // Selection sort, which moves few whole columns. Blocks {0, 0.7} and {0.2, 0.5} arrive as 0,
    // 0.7, 0.2, 0.5; j = 1 swaps in 0.2, then j = 2 swaps in 0.5, giving 0, 0.2, 0.5, 0.7.
    for (int j = 0; j + 1 < m; ++j) {
        const int smallest = static_cast<int>(std::min_element(w + j, w + m) - w);
        // Strict, so equal values stay put and a column is not swapped with itself.
        if (w[smallest] < w[j]) {
            std::swap(w[smallest], w[j]);
            // Offsets are computed in size_t, since column times n can exceed an int: 50000 times
            // 50000 is 2.5 billion.
            std::swap_ranges(z + static_cast<std::size_t>(smallest) * un, z + static_cast<std::size_t>(smallest + 1) * un,
                             z + static_cast<std::size_t>(j) * un);
        }
    }
    return first_info;
}

}  // namespace vdx::lapack
