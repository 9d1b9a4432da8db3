// vardelmotrix_source.h: the individuals and the matrix of a run from the
// program that runs the library, instead of from the MMp file, for a C++
// program (the command reading a binary relationship matrix, a test).
//
// At tens of thousands of individuals the MMp text is tens of gigabytes; a
// matrix source hands the step read_mmp_matrix the individual table, the
// counts and the matrix as values, and the rest of the run is as it is.
//
// Contract:
//  - The program defines the source pointer once, in one of its own source
//    files:
//        vdx::matrix_source *vdx::run_matrix_source = nullptr;
//    and sets it with set_matrix_source() before it calls the library. The
//    library only declares it (weakly), so it adds nothing to the library's
//    exported names; a host that defines none (R, Python, C through
//    vardelmotrix.h), or sets none, gets the MMp file read as always.
//  - With a source set, read_mmp_matrix opens no MMp file (the parameter
//    file's MMp name is not used): it takes the counts from the source,
//    logs them as it logs the MMp header's, allocates the table and the
//    matrix, and asks the source for each individual and for the matrix.
//    Every other step, file and log line is the same as for an MMp file
//    holding the same records.
//  - Calls come on the thread that called the library, except fill_rows(),
//    which the library calls on its worker threads (VDX_NUM_THREADS), each
//    call with rows no other call has: it must be safe to call at once for
//    different rows. A source that cannot give its matrix throws a
//    std::exception from fill_rows(): the run ends as on a fault in the MMp
//    file (status 2), the message naming the source's name() and what().
#ifndef VARDELMOTRIX_SOURCE_H
#define VARDELMOTRIX_SOURCE_H

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace vdx {

// One record of the individual table, as an MMp record gives it.
struct source_individual {
    std::string_view id;  // the whole identifier; the run keeps its first l_id characters
    std::int32_t sex = 0;
    std::int32_t status = 0;  // 2 case, 1 control, else unknown
    std::int32_t group = 1;
};

class matrix_source {
public:
    // What the run names as its input in messages (a file name).
    virtual std::string_view name() const noexcept = 0;
    // The number of individuals (0 or more) and of SNPs the matrix is based on.
    virtual std::int32_t individuals() const noexcept = 0;
    virtual std::int32_t snps() const noexcept = 0;
    // Individual i, 0 <= i < individuals(); the text stays valid until the
    // next call.
    virtual source_individual individual(std::int32_t i) const noexcept = 0;
    // Rows [begin, end) of the n x n symmetric matrix (n = individuals()),
    // stored by columns: for each row i of the range and each j <= i, both
    // matrix[i + j * n] and matrix[j + i * n]. The rows 0..n-1 together set
    // every element.
    virtual void fill_rows(double *matrix, std::int32_t n, std::int32_t begin, std::int32_t end) const = 0;
    // Whether the source can fill the matrix as floats (fill_rows of float
    // below). When the run holds single-precision weights (VDX_WEIGHTS=
    // single) it then fills them straight, and no n x n doubles exist at
    // any point of the run; otherwise the doubles are filled and narrowed
    // after the weight step.
    virtual bool fills_single() const noexcept { return false; }
    // The same rows as fill_rows of double, as floats. Called only when
    // fills_single() is true; a source that says so defines it.
    virtual void fill_rows(float *matrix, std::int32_t n, std::int32_t begin, std::int32_t end) const {
        (void)matrix, (void)n, (void)begin, (void)end;
        throw std::logic_error("the matrix source fills doubles only");
    }

protected:
    ~matrix_source() = default;
};

// Defined by the program that runs the library, nowhere else (see above).
extern matrix_source *run_matrix_source __attribute__((weak, visibility("default")));

// Sets the source of the runs that follow; nullptr: the MMp file again.
inline void set_matrix_source(matrix_source *s) noexcept {
    if (&run_matrix_source != nullptr) run_matrix_source = s;
}

// The source the program set; nullptr when it set none or defines none.
inline matrix_source *installed_matrix_source() noexcept {
    return &run_matrix_source != nullptr ? run_matrix_source : nullptr;
}

}  // namespace vdx

#endif
