// The BLAS and LAPACK routines the front end calls itself, declared with the
// Fortran calling convention: every argument by address, then the hidden
// lengths of the character arguments. dsyrk_ (ssyrk_ for a matrix
// too large for doubles) accumulates Z Z' block by block; the two eigen-solvers are timed with the library's arguments, and
// the passes of their reductions over the trailing matrix on their own.
#pragma once

#include <cstddef>

extern "C" {
void dsyrk_(const char *uplo, const char *trans, const int *n, const int *k, const double *alpha, const double *a,
            const int *lda, const double *beta, double *c, const int *ldc, std::size_t uplo_length,
            std::size_t trans_length);
void ssyrk_(const char *uplo, const char *trans, const int *n, const int *k, const float *alpha, const float *a,
            const int *lda, const float *beta, float *c, const int *ldc, std::size_t uplo_length,
            std::size_t trans_length);
void dsymv_(const char *uplo, const int *n, const double *alpha, const double *a, const int *lda, const double *x,
            const int *incx, const double *beta, double *y, const int *incy, std::size_t uplo_length);
void dsyr2_(const char *uplo, const int *n, const double *alpha, const double *x, const int *incx, const double *y,
            const int *incy, double *a, const int *lda, std::size_t uplo_length);
void dsyr2k_(const char *uplo, const char *trans, const int *n, const int *k, const double *alpha, const double *a,
             const int *lda, const double *b, const int *ldb, const double *beta, double *c, const int *ldc,
             std::size_t uplo_length, std::size_t trans_length);
void dsyev_(const char *jobz, const char *uplo, const int *n, double *a, const int *lda, double *w, double *work,
            const int *lwork, int *info, std::size_t jobz_length, std::size_t uplo_length);
void dsyevr_(const char *jobz, const char *range, const char *uplo, const int *n, double *a, const int *lda,
             const double *vl, const double *vu, const int *il, const int *iu, const double *abstol, int *m,
             double *w, double *z, const int *ldz, int *isuppz, double *work, const int *lwork, int *iwork,
             const int *liwork, int *info, std::size_t jobz_length, std::size_t range_length,
             std::size_t uplo_length);
}
