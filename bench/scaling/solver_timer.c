/* Preloaded into a benchmark run: times every call of the two LAPACK
 * eigen-solvers the library uses, and of the stages the fast solver calls
 * one by one (DSYTRD, DSTERF, DSTEBZ, DSTEIN, DORMTR), and, when the process
 * exits, writes the calls and seconds of each to the file named by
 * VDX_BENCH_SOLVER_LOG (one line "name calls seconds" per routine). Workspace
 * queries (LWORK -1) are passed through untimed, and so are the stages a
 * solver calls inside (only the outermost call is timed). Changes nothing
 * else. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* Defines functions under the names of LAPACK routines, so that in a preloaded library they are
   found before the real ones. Each wrapper looks up the next definition of its own name, passes
   its arguments on unchanged and adds the elapsed time to static totals. A depth counter shared by
   all wrappers on a thread keeps nested calls out of those totals. The totals stay in memory until
   the destructor writes them out. */
typedef void dsyev_fn(const char *, const char *, const int *, double *, const int *, double *, double *,
                      const int *, int *, size_t, size_t);
/* The trailing size_t values are the lengths of the character arguments, which Fortran compilers
   commonly pass by value after the visible arguments. There is one per character argument, so
   three here and two for dsyev_. The types must match the real routine, because the call goes
   through a cast pointer that the compiler cannot check. */
typedef void dsyevr_fn(const char *, const char *, const char *, const int *, double *, const int *,
                       const double *, const double *, const int *, const int *, const double *, int *, double *,
                       double *, const int *, int *, double *, const int *, int *, const int *, int *, size_t,
                       size_t, size_t);

static double dsyev_seconds, dsyevr_seconds;
static long dsyev_calls, dsyevr_calls;
/* Thread-local, so a solver running on one thread does not make an unrelated call on another look
   nested. If dsyevr_ reaches the dsytrd_ wrapper, depth goes 1, 2, 1 and the inner call sees 1 and
   records nothing; the outer one then returns to 0 and is counted. */
static __thread int depth;

/* Wall time, not processor time: a solver that keeps four threads busy for one second counts as
   one second. The monotonic clock does not jump when the system time is set. */
static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w, double *work,
            const int *lwork, int *info, size_t l1, size_t l2) {
    static dsyev_fn *real;
    /* RTLD_NEXT starts the search after this library. An ordinary lookup could return this very
       function, which would then call itself without end. The result is kept, so the search is
       made on the first call only. */
    if (real == NULL) real = (dsyev_fn *)dlsym(RTLD_NEXT, "dsyev_");
    /* Taken after the lookup, so that the cost of dlsym does not count as solver time. */
    const double t0 = now();
    ++depth;
    real(jobz, uplo, n, a, lda, w, work, lwork, info, l1, l2);
    --depth;
    /* Depth has already been lowered, so 0 means that this was the outermost wrapped call. A
       workspace query still raises depth while it runs but adds neither time nor a call. */
    if (*lwork != -1 && depth == 0) {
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
    ++depth;
    real(jobz, range, uplo, n, a, lda, vl, vu, il, iu, abstol, m, w, z, ldz, isuppz, work, lwork, iwork, liwork,
         info, l1, l2, l3);
    --depth;
    if (*lwork != -1 && depth == 0) {
        dsyevr_seconds += now() - t0;
        ++dsyevr_calls;
    }
}

/* The stages of the fast solver: timed like the solvers, each under its own
 * name. */
enum { DSYTRD, DSTERF, DSTEBZ, DSTEIN, DORMTR, STAGES };
/* Indexed by the enum above, so names and constants must keep the same order. A new stage goes
   before STAGES, which sizes all three arrays. */
static const char *const stage_names[STAGES] = {"dsytrd", "dsterf", "dstebz", "dstein", "dormtr"};
static double stage_seconds[STAGES];
static long stage_calls[STAGES];

/* The parenthesised params serve twice, as the parameter list of the wrapper and as the function
   type for its pointer, so the two cannot drift apart. The timed argument is pasted into the body
   and may therefore use the parameters, as in *lwork != -1. Each expansion has its own static
   pointer. */
#define TIMED_STAGE(stage, name, params, args, timed)                   \
    void name params {                                                  \
        typedef void fn params;                                         \
        static fn *real;                                                \
        if (real == NULL) real = (fn *)dlsym(RTLD_NEXT, #name);         \
        const double t0 = now();                                        \
        ++depth;                                                        \
        real args;                                                      \
        --depth;                                                        \
        if ((timed) && depth == 0) {                                    \
            stage_seconds[stage] += now() - t0;                         \
            ++stage_calls[stage];                                       \
        }                                                               \
    }

/* DSYTRD and DORMTR take LWORK and must leave out queries. The other three have no such argument
   and pass 1, which times every outermost call. */
TIMED_STAGE(DSYTRD, dsytrd_,
            (const char *uplo, const int *n, double *a, const int *lda, double *d, double *e, double *tau,
             double *work, const int *lwork, int *info, size_t l1),
            (uplo, n, a, lda, d, e, tau, work, lwork, info, l1), *lwork != -1)
TIMED_STAGE(DSTERF, dsterf_, (const int *n, double *d, double *e, int *info), (n, d, e, info), 1)
TIMED_STAGE(DSTEBZ, dstebz_,
            (const char *range, const char *order, const int *n, const double *vl, const double *vu, const int *il,
             const int *iu, const double *abstol, const double *d, const double *e, int *m, int *nsplit, double *w,
             int *iblock, int *isplit, double *work, int *iwork, int *info, size_t l1, size_t l2),
            (range, order, n, vl, vu, il, iu, abstol, d, e, m, nsplit, w, iblock, isplit, work, iwork, info, l1, l2),
            1)
TIMED_STAGE(DSTEIN, dstein_,
            (const int *n, const double *d, const double *e, const int *m, const double *w, const int *iblock,
             const int *isplit, double *z, const int *ldz, double *work, int *iwork, int *ifail, int *info),
            (n, d, e, m, w, iblock, isplit, z, ldz, work, iwork, ifail, info), 1)
TIMED_STAGE(DORMTR, dormtr_,
            (const char *side, const char *uplo, const char *trans, const int *m, const int *n, const double *a,
             const int *lda, const double *tau, double *c, const int *ldc, double *work, const int *lwork,
             int *info, size_t l1, size_t l2, size_t l3),
            (side, uplo, trans, m, n, a, lda, tau, c, ldc, work, lwork, info, l1, l2, l3), *lwork != -1)

__attribute__((destructor)) static void report(void) {
    const char *path = getenv("VDX_BENCH_SOLVER_LOG");
    if (path == NULL) return;
    /* Opened for writing from scratch, so the file holds the totals of one process and not a sum
       over runs. */
    FILE *f = fopen(path, "w");
    if (f == NULL) return;
    fprintf(f, "dsyev %ld %.6f\ndsyevr %ld %.6f\n", dsyev_calls, dsyev_seconds, dsyevr_calls, dsyevr_seconds);
    for (int s = 0; s < STAGES; ++s) {
        /* The two solvers get a line even with zero calls, while a stage that was never timed on
           its own gets none. If the stages ran only inside dsyevr_, the log has just two lines. */
        if (stage_calls[s] > 0) fprintf(f, "%s %ld %.6f\n", stage_names[s], stage_calls[s], stage_seconds[s]);
    }
    fclose(f);
}
