// vardelmotrix_backend.h: where the steps that touch the matrix have it
// held and decomposed, for a C++ program that holds the matrix elsewhere
// than in the library's own array (the distributed program).
//
// The steps stay the library's: their log lines, the state arrays they
// fill, their checks and the decompositions kept for the rest of a run are
// the same whoever holds the matrix. A back end only computes: it reads the
// matrix and the individual table, makes the weights, checks the degrees of
// a subset and decomposes a subset's normalized Laplacian.
//
// Contract:
//  - The program defines the back end pointer once, in one of its own
//    source files:
//        vdx::matrix_backend *vdx::installed_matrix_backend = nullptr;
//    and sets it with set_matrix_backend() before it calls the library. The
//    library only declares it (weakly), so it adds nothing to the library's
//    exported names; a host that defines none (the command, R, Python, C
//    through vardelmotrix.h) gets the library's own matrix in mmp and its
//    LAPACK solvers, exact and fast, unchanged.
//  - Calls come on the thread that called the library, from inside a step.
//    A back end reports a fault by throwing (the step ends the run with the
//    library's status and message); it never ends the process itself.
//  - The table ind and the scalars of the state are the library's; the back
//    end fills the table the library allocates (matrix_counts), and reads
//    in_subset and the rest of it as the steps left them.
#ifndef VARDELMOTRIX_BACKEND_H
#define VARDELMOTRIX_BACKEND_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vdx {

// What the reading step takes from a back end as the matrix's header is
// known: the counts, logged and resolved as the library's own reader does,
// and the individual table of that many individuals.
class matrix_counts {
public:
    virtual ~matrix_counts() = default;
    // The header's number of individuals (its log line; a negative count
    // announces nobody; max_sig_ev -1 becomes it).
    virtual void individuals(std::int32_t n_ind) = 0;
    // The header's number of SNPs (its log line; n_snp_use -1 becomes it).
    virtual void snps(std::int32_t n_snp) = 0;
    // ind allocated for n_ind individuals, identifiers blank, to be filled.
    virtual void allocate_table() = 0;
};

// A decomposition of a subset's normalized Laplacian (I - D^-1/2 W D^-1/2
// of the weights among the subset, in the subset's order).
struct subset_spectrum {
    std::vector<double> values;   // ascending: all m, or at least the nev asked for
    std::int64_t nev = 0;         // eigenvectors in `vectors` (at least those asked for)
    std::vector<double> vectors;  // m x nev, column-major, leading dimension m
    // Whether the library may keep the result for later requests of the
    // same subset (all m values are then in `values`).
    bool keep = false;
};

class matrix_backend {
public:
    virtual ~matrix_backend() = default;
    // The individuals and the matrix of the run's input; the step has
    // written its heading and writes the counts of the table after.
    virtual void read_matrix(matrix_counts &counts) = 0;
    // The weight matrix in place of the matrix read.
    virtual void make_weights() = 0;
    // The positions (0-based, in ind) of those among `subset` (positions,
    // increasing) whose weights to the subset do not add up to a positive
    // finite number.
    virtual std::vector<std::size_t> without_positive_degree(const std::vector<std::int64_t> &subset) = 0;
    // The subset's eigenvalues (nev -1), or its nev smallest eigenpairs; a
    // count the subset cannot have is the back end's to refuse, as the
    // library's own solver refuses it.
    virtual void decompose(const std::vector<std::int64_t> &subset, std::int32_t nev, subset_spectrum &out) = 0;
    // Whether the distances are computed a row at a time when needed
    // rather than held as the m x m matrix dist (the same bits either way).
    virtual bool distances_by_rows() const { return false; }
};

// Defined (or not) by the program, never by the library; see the contract.
extern matrix_backend *installed_matrix_backend __attribute__((weak, visibility("default")));

// Sets the back end when the program defined the pointer; else does nothing.
inline void set_matrix_backend(matrix_backend *b) {
    if (&installed_matrix_backend != nullptr) installed_matrix_backend = b;
}

// The back end in use, or nullptr for the library's own matrix.
inline matrix_backend *current_matrix_backend() {
    return &installed_matrix_backend != nullptr ? installed_matrix_backend : nullptr;
}

}  // namespace vdx

#endif
