// The binary relationship matrix: three files under one PREFIX.
//
//   PREFIX.grm.bin    the lower triangle with the diagonal, row by row
//                     (element (i, j) for j = 0..i, i = 0..n-1), as
//                     little-endian float32
//   PREFIX.grm.N.bin  the SNP count of each pair, in the same layout
//   PREFIX.grm.id     the n individuals, "FID IID" per line
//
// The one reader and the one writer of these files. Every problem is thrown
// as grm_error with a message that names the file and what is wrong with it;
// the caller decides how the run or the command ends.
//
// The triangle is never held whole: a full matrix is filled straight from
// the file, rows shared over the worker threads, each thread reading its
// rows with pread into a buffer of about a megabyte.
// At 50,000 individuals the triangle is 5 GB and the full double matrix
// 20 GB; nothing of the triangle's size is held beside the matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace vdx::grm {

struct grm_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A value of the triangle that is not finite: its row and column (from 0,
// row >= column) and the value, so that the caller can name the pair.
struct grm_value_error : grm_error {
    grm_value_error(const std::string &path, std::size_t row_, std::size_t column_, float value_);
    std::string file;
    std::size_t row, column;
    float value;
};

struct grm_files {
    std::string matrix;  // PREFIX.grm.bin
    std::string counts;  // PREFIX.grm.N.bin
    std::string ids;     // PREFIX.grm.id

    static grm_files of(const std::string &prefix);
};

// One line of a .grm.id file.
struct grm_identity {
    std::string fid, iid;
    long line = 0;  // of the file, from 1
};

// The identities of a .grm.id file: every line that is not blank, its first
// two fields (blank or tab separated; a CR before the line end is dropped).
// A line of one field is refused.
std::vector<grm_identity> read_grm_ids(const std::string &path);

// Refuses a triangle file that does not hold exactly n(n+1)/2 float32
// values ("PATH has B bytes; the lower triangle of N individuals needs E").
void check_triangle_size(const std::string &path, std::size_t n);

// A triangle file opened for reading, its size checked: exactly n(n+1)/2
// float32 values. Rows are read with pread, so that any number of threads
// may fill rows of one matrix at once.
class triangle_file {
public:
    triangle_file(const std::string &path, std::size_t n);
    ~triangle_file();
    triangle_file(const triangle_file &) = delete;
    triangle_file &operator=(const triangle_file &) = delete;

    std::size_t size() const { return n_; }
    const std::string &path() const { return path_; }

    // Rows [begin, end) of an n x n column-major matrix `out`: both (i, j)
    // and (j, i) get element (i, j) of the file, j <= i, widened exactly for
    // double, so the rows of the whole range together set every element. A
    // value that is not finite is refused (grm_value_error, the first of
    // the range in row order).
    void fill_rows(double *out, std::size_t begin, std::size_t end) const;
    void fill_rows(float *out, std::size_t begin, std::size_t end) const;

    // `count` values of the file from value `first` on.
    void read(std::uint64_t first, std::size_t count, float *into) const;

private:
    std::string path_;
    std::size_t n_;
    int fd_;
};

// The rows a filler takes at a time: about a megabyte of the file.
std::size_t rows_per_block(std::size_t n);

// The whole matrix from the triangle file, rows shared over the library's
// worker threads; the first value that is not finite in row order is
// refused whatever the thread count, and the bytes of `out` are the same
// for every count. (In the library only: it takes its worker threads.)
void fill_full_matrix(const std::string &path, std::size_t n, double *out);
void fill_full_matrix(const std::string &path, std::size_t n, float *out);

// Reads the whole triangle in row order, a block of rows at a time, and
// calls `row(i, values)` with the i + 1 values of row i. Checks the size
// first; values are passed as stored (no finiteness check).
void for_each_triangle_row(const std::string &path, std::size_t n,
                           const std::function<void(std::size_t, const float *)> &row);

// The mean of a .grm.N.bin file's values, rounded to the nearest whole
// number (halves away from zero); refused for no individuals, and when the
// mean is not a count from 0 to 2^31 - 1.
std::int64_t mean_snp_count(const std::string &path, std::size_t n);

// Writes the three files of `prefix` for the individuals `ids` (FID and
// IID, tab separated, LF): value(i, j) and count(i, j) for j <= i, as
// float32. Each file is written under a temporary name beside it and renamed
// only when whole, so a failure leaves no partial file under its name.
void write_grm_files(const std::string &prefix, const std::vector<grm_identity> &ids,
                     const std::function<float(std::size_t, std::size_t)> &value,
                     const std::function<float(std::size_t, std::size_t)> &count);

}  // namespace vdx::grm
