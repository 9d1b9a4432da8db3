/*
 * Loads a packed relationship triangle from disk and derives one SNP count from the file of pair
 * counts that has the same layout. The mean goes through the same reader as the matrix, so both
 * files must match the number of individuals exactly. A file that does not fit ends in an
 * mmp_error naming its path.
 */
#include "genotypes/mmp_grm.h"

#include "genotypes/mmp_files.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>

namespace vdx::cli {
namespace {

static_assert(std::endian::native == std::endian::little, "the float32 files are read in native byte order");
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);

struct file_closer {
    // unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE *f) const { std::fclose(f); }
};

}  // namespace

packed_relationship read_packed_triangle(const std::string &path, std::size_t n) {
    // For n = 3 this is 6 values, so 24 bytes are expected.
    const std::uintmax_t count = static_cast<std::uintmax_t>(n) * (n + 1) / 2;
    const std::uintmax_t expected = count * sizeof(float);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) throw mmp_error("cannot open " + path + ": " + ec.message());
    // Compared before any memory is taken, so a wrong n fails here instead of shifting rows.
    if (size != expected)
        throw mmp_error(path + " has " + std::to_string(size) + " bytes; the lower triangle of " +
                        std::to_string(n) + " individuals needs " + std::to_string(expected) +
                        (size < expected ? " (the file is truncated)" : ""));
    std::unique_ptr<std::FILE, file_closer> in(std::fopen(path.c_str(), "rb"));
    if (!in) throw mmp_error("cannot open " + path + ": " + std::strerror(errno));
    packed_relationship m;
    m.n = n;
    m.values.resize(static_cast<std::size_t>(count));
    if (std::fread(m.values.data(), sizeof(float), m.values.size(), in.get()) != m.values.size())
        throw mmp_error("cannot read " + path + " (it ended early or a read failed)");
    return m;
}

std::int64_t mean_snp_count(const std::string &path, std::size_t n) {
    // An empty file would pass the size check for n = 0, and the mean would be 0/0.
    if (n == 0) throw mmp_error("no individuals: the SNP count cannot be taken from " + path + "; give --snps");
    const packed_relationship counts = read_packed_triangle(path, n);
    double sum = 0.0;
    for (const float v : counts.values) sum += static_cast<double>(v);
    const double mean = std::round(sum / static_cast<double>(counts.values.size()));
    // Negated so that a NaN mean, for which both comparisons are false, is rejected too.
    if (!(mean >= 0.0 && mean <= static_cast<double>(std::numeric_limits<std::int32_t>::max())))
        throw mmp_error("the mean SNP count of " + path + " is not a usable count; give --snps");
    return static_cast<std::int64_t>(mean);
}

}  // namespace vdx::cli
