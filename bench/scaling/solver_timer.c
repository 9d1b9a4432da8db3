/* Preloaded into a benchmark run: times every call of the two LAPACK
 * eigen-solvers the library uses and, when the process exits, writes the
 * calls and seconds of each to the file named by VDX_BENCH_SOLVER_LOG (one
 * line "name calls seconds" per solver). Workspace queries (LWORK -1) are
 * passed through untimed. Changes nothing else. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

typedef void dsyev_fn(const char *, const char *, const int *, double *, const int *, double *, double *,
                      const int *, int *, size_t, size_t);
typedef void dsyevr_fn(const char *, const char *, const char *, const int *, double *, const int *,
                       const double *, const double *, const int *, const int *, const double *, int *, double *,
                       double *, const int *, int *, double *, const int *, int *, const int *, int *, size_t,
                       size_t, size_t);

static double dsyev_seconds, dsyevr_seconds;
static long dsyev_calls, dsyevr_calls;

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w, double *work,
            const int *lwork, int *info, size_t l1, size_t l2) {
    static dsyev_fn *real;
    if (real == NULL) real = (dsyev_fn *)dlsym(RTLD_NEXT, "dsyev_");
    const double t0 = now();
    real(jobz, uplo, n, a, lda, w, work, lwork, info, l1, l2);
    if (*lwork != -1) {
        dsyev_seconds += now() - t0;
        ++dsyev_calls;
    }
}

void dsyevr_(const char *jobz, const char *range, const char *uplo, const int *n, double *a, const int *lda,
             const double *vl, const double *vu, const int *il, const int *iu, const double *abstol, int *m,
             double *w, double *z, const int *ldz, int *isuppz, double *work, const int *lwork, int *iwork,
             const int *liwork, int *info, size_t l1, size_t l2, size_t l3) {
    static dsyevr_fn *real;
    if (real == NULL) real = (dsyevr_fn *)dlsym(RTLD_NEXT, "dsyevr_");
    const double t0 = now();
    real(jobz, range, uplo, n, a, lda, vl, vu, il, iu, abstol, m, w, z, ldz, isuppz, work, lwork, iwork, liwork,
         info, l1, l2, l3);
    if (*lwork != -1) {
        dsyevr_seconds += now() - t0;
        ++dsyevr_calls;
    }
}

__attribute__((destructor)) static void report(void) {
    const char *path = getenv("VDX_BENCH_SOLVER_LOG");
    if (path == NULL) return;
    FILE *f = fopen(path, "w");
    if (f == NULL) return;
    fprintf(f, "dsyev %ld %.6f\ndsyevr %ld %.6f\n", dsyev_calls, dsyev_seconds, dsyevr_calls, dsyevr_seconds);
    fclose(f);
}
