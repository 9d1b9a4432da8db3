// The BLAS routine the front end uses to accumulate Z Z' block by block,
// declared with the Fortran calling convention: every argument by address,
// then the hidden lengths of the two character arguments.
#pragma once

#include <cstddef>

extern "C" void dsyrk_(const char *uplo, const char *trans, const int *n, const int *k, const double *alpha,
                       const double *a, const int *lda, const double *beta, double *c, const int *ldc,
                       std::size_t uplo_length, std::size_t trans_length);
