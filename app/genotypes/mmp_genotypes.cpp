#include "genotypes/mmp_genotypes.h"

#include "common/blas.h"

#include "genotypes/mmp_files.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

namespace vdx::cli {
namespace {

constexpr std::array<unsigned char, 3> bed_magic{0x6c, 0x1b, 0x01};

// Copies of the first allele for each 2-bit code; -1 marks a missing genotype.
constexpr std::array<int, 4> first_allele_copies{2, -1, 1, 0};

struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

int blas_int(std::size_t v, const char *what) {
    if (v > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw mmp_error(std::string("too many ") + what + " for one BLAS call");
    return static_cast<int>(v);
}

// Standardises one SNP (its packed bytes) into column `z` of length n and
// counts the observed genotypes in `observed`. Returns false, leaving both
// untouched, when the SNP is dropped.
bool standardise_snp(const unsigned char *bytes, std::size_t n, double *z, std::size_t *observed_at) {
    std::array<std::size_t, 4> count{};
    for (std::size_t i = 0; i < n; ++i) ++count[(bytes[i >> 2] >> ((i & 3) * 2)) & 3];
    const std::size_t observed = count[0] + count[2] + count[3];
    if (observed < 2) return false;
    const double p = static_cast<double>(2 * count[0] + count[2]) / static_cast<double>(2 * observed);
    const double variance = 2.0 * p * (1.0 - p);
    if (!(variance > 0.0)) return false;
    const double sd = std::sqrt(variance);
    std::array<double, 4> value{};
    for (std::size_t c = 0; c < 4; ++c)
        value[c] = first_allele_copies[c] < 0 ? 0.0 : (first_allele_copies[c] - 2.0 * p) / sd;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned code = (bytes[i >> 2] >> ((i & 3) * 2)) & 3;
        z[i] = value[code];
        observed_at[i] += code != 1;
    }
    return true;
}

}  // namespace

std::size_t default_block_snps(std::size_t n_ind) {
    const std::size_t budget = (std::size_t{64} << 20) / sizeof(double);
    return std::clamp<std::size_t>(budget / std::max<std::size_t>(n_ind, 1), 64, 8192);
}

genotype_relationship compute_genotype_relationship(const std::string &bed_path, std::size_t n_ind,
                                                    std::size_t n_snp, std::size_t block_snps,
                                                    const progress_callback &progress, std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    const std::size_t bytes_per_snp = (n_ind + 3) / 4;
    std::error_code ec;
    const auto size = std::filesystem::file_size(bed_path, ec);
    if (ec) throw mmp_error("cannot open " + bed_path + ": " + ec.message());
    std::unique_ptr<std::FILE, file_closer> in(std::fopen(bed_path.c_str(), "rb"));
    if (!in) throw mmp_error("cannot open " + bed_path + ": " + std::strerror(errno));
    std::array<unsigned char, 3> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), in.get());
    if (got < 2 || head[0] != bed_magic[0] || head[1] != bed_magic[1])
        throw mmp_error(bed_path + " does not start with the bytes 0x6c 0x1b of a binary genotype file");
    if (got < 3 || head[2] != bed_magic[2])
        throw mmp_error(bed_path + " is not in SNP-major order (third byte is not 0x01); "
                                   "only SNP-major files can be read");
    const std::uintmax_t expected = 3 + static_cast<std::uintmax_t>(n_snp) * bytes_per_snp;
    if (size != expected)
        throw mmp_error(bed_path + " has " + std::to_string(size) + " bytes; " + std::to_string(n_snp) +
                        " SNPs of " + std::to_string(n_ind) + " individuals need " + std::to_string(expected));

    genotype_relationship result;
    result.n_ind = n_ind;
    const int n = blas_int(n_ind, "individuals");
    block_snps = std::max<std::size_t>(block_snps, 1);
    result.lower.assign(n_ind * n_ind, 0.0);
    result.observed.assign(n_ind, 0);
    std::vector<double> z(n_ind * block_snps);
    std::vector<unsigned char> raw(bytes_per_snp * block_snps);
    std::vector<char> usable(block_snps);
    // Observed genotypes counted per thread, summed at the end (whole
    // numbers: the same sums in any order).
    std::vector<std::vector<std::size_t>> observed(threads, std::vector<std::size_t>(n_ind, 0));

    bool first_product = true;
    for (std::size_t done = 0; done < n_snp;) {
        const std::size_t snps = std::min(block_snps, n_snp - done);
        if (std::fread(raw.data(), bytes_per_snp, snps, in.get()) != snps)
            throw mmp_error("cannot read " + bed_path + " (it ended early or a read failed)");
        // The SNPs of the block are standardised on every core, each into
        // its own column, and the kept columns then closed up in order: the
        // columns one thread would write.
        std::atomic<std::size_t> next{0};
        const auto standardise_share = [&](std::size_t t) {
            for (std::size_t s = next.fetch_add(1); s < snps; s = next.fetch_add(1))
                usable[s] = standardise_snp(raw.data() + s * bytes_per_snp, n_ind, z.data() + s * n_ind,
                                            observed[t].data());
        };
        {
            std::vector<std::jthread> helpers;
            for (std::size_t t = 1; t < std::min(threads, snps); ++t) helpers.emplace_back(standardise_share, t);
            standardise_share(0);
        }
        std::size_t kept = 0;
        for (std::size_t s = 0; s < snps; ++s) {
            if (!usable[s]) {
                ++result.snps_dropped;
                continue;
            }
            if (kept != s) std::copy_n(z.data() + s * n_ind, n_ind, z.data() + kept * n_ind);
            ++kept;
        }
        if (kept > 0 && n > 0) {
            const int k = blas_int(kept, "SNPs in a block");
            const double alpha = 1.0;
            const double beta = first_product ? 0.0 : 1.0;
            dsyrk_("L", "N", &n, &k, &alpha, z.data(), &n, &beta, result.lower.data(), &n, 1, 1);
            first_product = false;
        }
        result.snps_used += kept;
        done += snps;
        if (progress) progress(done, n_snp);
    }
    for (const std::vector<std::size_t> &counts : observed)
        for (std::size_t i = 0; i < n_ind; ++i) result.observed[i] += counts[i];
    if (result.snps_used == 0)
        throw mmp_error("none of the " + std::to_string(n_snp) + " SNPs of " + bed_path +
                        " is usable (all are monomorphic or have fewer than two observed genotypes)");
    const double s = static_cast<double>(result.snps_used);
    for (std::size_t j = 0; j < n_ind; ++j)
        for (std::size_t i = j; i < n_ind; ++i) result.lower[i + j * n_ind] /= s;
    return result;
}

}  // namespace vdx::cli
