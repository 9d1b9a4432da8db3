/*
 * Reads, checks and writes the files of a relationship matrix. The triangle is addressed by value
 * number: row_start gives the number of a row's first value and triangle_file::read turns it into
 * a byte offset, so the fillers and for_each_triangle_row can take whole rows a block at a time.
 * The size is checked against n before a triangle is opened, and the later offsets rely on it.
 * Writing fills one pending file per output and commits them only after the last is complete.
 */
#include "formats/grm_binary.h"

#include "formats/written_whole.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string_view>

namespace vdx::grm {
namespace {

static_assert(std::endian::native == std::endian::little, "the float32 files are read in native byte order");
// Floats go between memory and file as raw bytes, unconverted, so float itself must have the
// file's format.
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

// The rows before row i hold 1 + 2 + ... + i values: row 3 starts at value 6. row_start(n) is thus
// also the size of the whole triangle. The product needs 64 bits from 65,536 individuals on.
std::uint64_t row_start(std::size_t i) { return static_cast<std::uint64_t>(i) * (i + 1) / 2; }

std::string value_text(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

// The buffer belongs to the call and reading moves no shared file position, so calls on disjoint
// row ranges may fill one matrix at the same time.
template <class T>
void fill_range(const triangle_file &in, T *out, std::size_t begin, std::size_t end) {
    const std::size_t n = in.size();
    const std::size_t rows = rows_per_block(n);
    std::vector<float> block;
    for (std::size_t b = begin; b < end; b += rows) {
        const std::size_t e = std::min(end, b + rows);
        block.resize(static_cast<std::size_t>(row_start(e) - row_start(b)));
        in.read(row_start(b), block.size(), block.data());
        const float *v = block.data();
        // v runs on from row to row without a reset: the rows lie end to end in the block, and row
        // i takes exactly i + 1 values.
        for (std::size_t i = b; i < e; ++i) {
            for (std::size_t j = 0; j <= i; ++j, ++v) {
                // Thrown in the middle of a fill: the values before this one are already stored in
                // out.
                if (!std::isfinite(*v)) throw grm_value_error(in.path(), i, j, *v);
                const T x = static_cast<T>(*v);
                // With n = 4, element (2, 1) goes to out[6] and its mirror to out[9]; on the
                // diagonal both stores hit the same element.
                out[i + j * n] = x;
                out[j + i * n] = x;
            }
        }
    }
}

using partial_file = formats::written_whole<grm_error>;

void write_triangle(partial_file &out, std::size_t n, const std::function<float(std::size_t, std::size_t)> &f) {
    std::vector<float> row;
    row.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        row.clear();
        for (std::size_t j = 0; j <= i; ++j) row.push_back(f(i, j));
        out.write(row.data(), row.size() * sizeof(float));
    }
}

}  // namespace

// The message counts rows and columns from 1, the members keep them from 0.
grm_value_error::grm_value_error(const std::string &path, std::size_t row_, std::size_t column_, float value_)
    : grm_error(path + " holds " + value_text(value_) + " at row " + std::to_string(row_ + 1) + ", column " +
                std::to_string(column_ + 1) + ": every value must be finite"),
      file(path), row(row_), column(column_), value(value_) {}

grm_files grm_files::of(const std::string &prefix) {
    return {prefix + ".grm.bin", prefix + ".grm.N.bin", prefix + ".grm.id"};
}

std::vector<grm_identity> read_grm_ids(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw grm_error("cannot open " + path + ": " + std::strerror(errno));
    std::vector<grm_identity> ids;
    std::string line;
    long number = 0;
    constexpr std::string_view blanks = " \t";
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string_view> fields;
        // Stops after two fields, so further columns are ignored. The views point into line and
        // must be copied before the next getline overwrites it.
        for (std::size_t at = line.find_first_not_of(blanks); at != std::string::npos && fields.size() < 2;) {
            const std::size_t stop = std::min(line.find_first_of(blanks, at), line.size());
            fields.emplace_back(line.data() + at, stop - at);
            at = line.find_first_not_of(blanks, stop);
        }
        if (fields.empty()) continue;
        if (fields.size() < 2)
            throw grm_error(path + " line " + std::to_string(number) + " has 1 column; a .grm.id line needs 2 (FID IID)");
        ids.push_back({std::string(fields[0]), std::string(fields[1]), number});
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells the
    // error apart.
    if (in.bad()) throw grm_error("cannot read " + path);
    return ids;
}

void check_triangle_size(const std::string &path, std::size_t n) {
    // Three individuals need 6 values, 24 bytes; none need an empty file.
    const std::uintmax_t expected = static_cast<std::uintmax_t>(row_start(n)) * sizeof(float);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw grm_error("cannot open " + path + ": " + ec.message());
    if (size != expected)
        throw grm_error(path + " has " + std::to_string(size) + " bytes; the lower triangle of " + std::to_string(n) +
                        " individuals needs " + std::to_string(expected) +
                        (size < expected ? " (the file is truncated)" : ""));
}

std::size_t rows_per_block(std::size_t n) {
    // 2^18 floats are 1 MiB: n = 50,000 gives 5 rows. The inner max avoids dividing by zero, the
    // outer one keeps the callers' loops advancing when a single row is longer than that.
    return std::max<std::size_t>(1, (std::size_t{1} << 18) / std::max<std::size_t>(n, 1));
}

triangle_file::triangle_file(const std::string &path, std::size_t n) : path_(path), n_(n), fd_(-1) {
    // Checked while no descriptor is held: a constructor that throws never reaches the destructor
    // that would close it.
    check_triangle_size(path, n);
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw grm_error("cannot open " + path + ": " + std::strerror(errno));
}

triangle_file::~triangle_file() { ::close(fd_); }

void triangle_file::read(std::uint64_t first, std::size_t count, float *into) const {
    char *to = reinterpret_cast<char *>(into);
    std::size_t left = count * sizeof(float);
    auto at = static_cast<off_t>(first * sizeof(float));
    while (left > 0) {
        // pread may deliver less than asked, so the loop continues behind what arrived; 0 means
        // the file ended before count values.
        const ssize_t got = ::pread(fd_, to, left, at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
            throw grm_error("cannot read " + path_ +
                            (got < 0 ? ": " + std::string(std::strerror(errno)) : std::string(" (it ended early)")));
        to += got;
        at += got;
        left -= static_cast<std::size_t>(got);
    }
}

void triangle_file::fill_rows(double *out, std::size_t begin, std::size_t end) const {
    fill_range(*this, out, begin, end);
}
void triangle_file::fill_rows(float *out, std::size_t begin, std::size_t end) const {
    fill_range(*this, out, begin, end);
}

void for_each_triangle_row(const std::string &path, std::size_t n,
                           const std::function<void(std::size_t, const float *)> &row) {
    const triangle_file in(path, n);
    const std::size_t rows = rows_per_block(n);
    std::vector<float> block;
    for (std::size_t b = 0; b < n; b += rows) {
        const std::size_t e = std::min(n, b + rows);
        block.resize(static_cast<std::size_t>(row_start(e) - row_start(b)));
        in.read(row_start(b), block.size(), block.data());
        // The pointer leads into the block, which the next round overwrites, so it is good only
        // during the call. With b = 2, row 3 starts at 6 - 3 = 3.
        for (std::size_t i = b; i < e; ++i) row(i, block.data() + (row_start(i) - row_start(b)));
    }
}

std::int64_t mean_snp_count(const std::string &path, std::size_t n) {
    if (n == 0) throw grm_error("no individuals: the SNP count cannot be taken from " + path + "; give --snps");
    double sum = 0.0;
    for_each_triangle_row(path, n, [&sum](std::size_t i, const float *v) {
        for (std::size_t j = 0; j <= i; ++j) sum += static_cast<double>(v[j]);
    });
    // Each pair counts once and the diagonal is included, as in the file.
    const double mean = std::round(sum / static_cast<double>(row_start(n)));
    // Negated so that a NaN mean, which fails both comparisons, is refused too.
    if (!(mean >= 0.0 && mean <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        throw grm_error("the mean SNP count of " + path + " is not a usable count; give --snps");
    return static_cast<std::int64_t>(mean);
}

void write_grm_files(const std::string &prefix, const std::vector<grm_identity> &ids,
                     const std::function<float(std::size_t, std::size_t)> &value,
                     const std::function<float(std::size_t, std::size_t)> &count) {
    const grm_files files = grm_files::of(prefix);
    const std::size_t n = ids.size();
    std::string text;
    for (const grm_identity &id : ids) {
        // read_grm_ids splits at these characters, so an identity holding one would come back
        // changed. The check runs before any output is begun.
        if (id.fid.empty() || id.iid.empty() || id.fid.find_first_of(" \t\r\n") != std::string::npos ||
            id.iid.find_first_of(" \t\r\n") != std::string::npos)
            throw grm_error("the individual \"" + id.fid + " " + id.iid + "\" cannot be written to " + files.ids +
                            ": FID and IID must be non-empty and hold no blank, tab or line end");
        text += id.fid + "\t" + id.iid + "\n";
    }
    // Each file whole before the next is started; all three renamed at the
    // end, so that no older file of the prefix is left beside newer ones
    // after a failure part way.
    partial_file matrix(files.matrix), counts(files.counts), names(files.ids);
    write_triangle(matrix, n, value);
    write_triangle(counts, n, count);
    names.write(text.data(), text.size());
    matrix.commit();
    counts.commit();
    names.commit();
}

}  // namespace vdx::grm
