// The spectral steps on a matrix that a back end holds
// (vardelmotrix_backend.h): the same degree check, log lines and kept
// decompositions as on the library's own matrix, with the back end's
// decomposition in place of the LAPACK solvers.
//
// A result the back end lets the library keep holds all the subset's
// eigenvalues and the eigenvectors it computed with them; it answers every
// later request of the same subset (its list of individuals) for at most as
// many eigenvectors, until the weights change (the matrix read or
// transformed again releases every kept result).
#pragma once

#include "vardelmotrix_backend.h"

#include "base/run_events.h"
#include "engine/spectral/kept_decompositions.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace vdx::spectral {

// The key of the decomposition of the subset at `positions` (0-based in
// ind) for at least nev eigenvectors, on a back end's matrix.
decomposition_key backend_subset_key(const std::vector<std::int64_t> &positions, std::int32_t nev);

// Ends the run (status 2) naming every individual of the subset marked now
// without a positive finite degree on the back end's weights; a subset with
// a kept decomposition passed it on the same weights already.
void require_positive_degrees_elsewhere(matrix_backend &backend, std::string_view routine);

struct backend_request {
    std::vector<std::int64_t> positions;  // the first n entries of list, 0-based
    decomposition_key key;
    const kept_decomposition *kept;
    events::decomposition_scope told;
};

// The request for the first n entries of list (nev: the eigenvectors asked
// for, 0 for the eigenvalues), its Laplacian's log lines written as the
// library's own request writes them, and the observer told.
backend_request prepare_backend_request(solver_call call, std::int32_t n, std::int32_t nev, std::string_view routine,
                                        bool detail, std::string_view laplacian_line);

// eval (n values, or nev with evec n x nev) from the kept result, else from
// the back end's decomposition, which is kept when the back end allows it.
void answer_backend_request(matrix_backend &backend, const backend_request &request, std::int32_t nev, double *eval,
                            double *evec);

}  // namespace vdx::spectral
