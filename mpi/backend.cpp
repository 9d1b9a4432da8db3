// The distributed program's matrix back end: rank 0 runs the library's
// steps, which hand the matrix work here; each method announces its request
// so that the other ranks (serve()) take part in it.
#include "backend.h"

#include "session.h"

namespace vdx {
// The library's steps find the back end through this pointer.
matrix_backend *installed_matrix_backend = nullptr;
}  // namespace vdx

namespace vdx::mpi {

void distributed_backend::read_matrix(matrix_counts &counts) {
    session &s = current();
    s.counts = &counts;
    if (s.options.grm_prefix.empty()) {
        announce(request::read_mmp);
        read_mmp_everywhere();
    } else {
        announce(request::read_grm);
        read_grm_everywhere();
    }
    s.counts = nullptr;
}

void distributed_backend::make_weights() {
    announce(request::transform);
    transform_everywhere();
}

std::vector<std::size_t> distributed_backend::without_positive_degree(const std::vector<std::int64_t> &subset) {
    ensure_weights();
    announce(request::degrees);
    std::vector<std::int64_t> list = subset;
    return degrees_everywhere(list);
}

void distributed_backend::decompose(const std::vector<std::int64_t> &subset, std::int32_t nev, subset_spectrum &out) {
    ensure_weights();
    const bool vectors = nev >= 0;
    announce(vectors ? request::eigenvectors : request::eigenvalues);
    std::vector<std::int64_t> list = subset;
    decompose_everywhere(vectors, vectors ? nev : 0, list, &out);
}

}  // namespace vdx::mpi
