/*
 * Turns packed 2-bit genotypes into a relationship matrix, and separately counts missing genotypes
 * so that a caller can choose individuals before asking for the matrix. Both passes open the file
 * through one checking function, read it in blocks of whole SNPs, and let threads take SNP numbers
 * from a shared atomic counter. In the matrix pass a block is decoded and standardised in
 * parallel, its unused columns are squeezed out, and a BLAS rank-k update adds it to a lower
 * triangle. Only after the last block is the triangle divided by the number of SNPs used and
 * copied to the upper half. The double and float entry points share one template, and failures
 * leave as mmp_error.
 */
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
#include <type_traits>
#include <vector>

namespace vdx::cli {
namespace {

constexpr std::array<unsigned char, 3> bed_magic{0x6c, 0x1b, 0x01};

// Copies of the first allele for each 2-bit code; -1 marks a missing genotype.
constexpr std::array<int, 4> first_allele_copies{2, -1, 1, 0};

// Lets unique_ptr own the FILE, so each throw after a successful open still closes it.
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

// The BLAS routines take their dimensions as int, so a larger count is refused here instead of
// being cut down by the cast; `what` names the quantity in the message.
int blas_int(std::size_t v, const char *what) {
    if (v > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw mmp_error(std::string("too many ") + what + " for one BLAS call");
    return static_cast<int>(v);
}

// The fate of one SNP of a block.
enum class snp_fate : char { used, dropped, geno, maf };

// The 2-bit code of individual i of a SNP's packed bytes.
inline unsigned code_of(const unsigned char *bytes, std::size_t i) { return (bytes[i >> 2] >> ((i & 3) * 2)) & 3; }

// Standardises one SNP (its packed bytes) over the individuals `chosen`
// into column `z` of length chosen.size() and counts the observed
// genotypes in `observed_at`. A SNP that is not used leaves both untouched.
snp_fate standardise_snp(const unsigned char *bytes, const std::vector<std::size_t> &chosen,
                         const genotype_filters &filters, double *z, std::size_t *observed_at) {
    const std::size_t n = chosen.size();
    // Tallies by raw code first, so that every rejection is decided before anything is written to
    // z or observed_at. Index 1 is the missing code.
    std::array<std::size_t, 4> count{};
    for (std::size_t k = 0; k < n; ++k) ++count[code_of(bytes, chosen[k])];
    if (filters.geno && missing_rate_above(count[1], n, *filters.geno)) return snp_fate::geno;
    const std::size_t observed = count[0] + count[2] + count[3];
    // With two individuals of code 0, one of code 2 and one of code 3, p = (2*2 + 1) / (2*4) =
    // 0.625. When nothing is observed p is set to 0 to avoid 0/0, and any positive --maf then
    // claims the SNP before the check for fewer than two observed genotypes.
    const double p = observed == 0 ? 0.0 : static_cast<double>(2 * count[0] + count[2]) / static_cast<double>(2 * observed);
    // The limit is lowered by one part in 1e9 so that rounding in p does not remove a SNP whose
    // frequency equals it.
    if (filters.maf && std::min(p, 1.0 - p) < *filters.maf * (1.0 - 1e-9)) return snp_fate::maf;
    if (observed < 2) return snp_fate::dropped;
    const double variance = 2.0 * p * (1.0 - p);
    // Zero when p is 0 or 1, which would make the division by sd below meaningless; the negated
    // form would reject a NaN as well.
    if (!(variance > 0.0)) return snp_fate::dropped;
    const double sd = std::sqrt(variance);
    // Only four values can occur per SNP, so they are computed once and looked up. For p = 0.5, sd
    // is about 0.707 and codes 0, 2 and 3 give about 1.414, 0 and -1.414. A missing genotype gets
    // 0, the value an individual at the mean 2p would have.
    std::array<double, 4> value{};
    for (std::size_t c = 0; c < 4; ++c)
        value[c] = first_allele_copies[c] < 0 ? 0.0 : (first_allele_copies[c] - 2.0 * p) / sd;
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned code = code_of(bytes, chosen[k]);
        z[k] = value[code];
        // Reached only by SNPs that are used, so these counts leave out filtered and dropped ones.
        observed_at[k] += code != 1;
    }
    return snp_fate::used;
}

// The .bed file opened and its first three bytes and its size checked
// against the .fam and the .bim.
std::unique_ptr<std::FILE, file_closer> open_bed(const std::string &bed_path, std::size_t n_ind, std::size_t n_snp) {
    // Rounds up to whole bytes, since each SNP starts on a new byte: 5 individuals take 2 bytes.
    const std::size_t bytes_per_snp = (n_ind + 3) / 4;
    std::error_code ec;
    const auto size = std::filesystem::file_size(bed_path, ec);
    if (ec) throw mmp_error("cannot open " + bed_path + ": " + ec.message());
    std::unique_ptr<std::FILE, file_closer> in(std::fopen(bed_path.c_str(), "rb"));
    if (!in) throw mmp_error("cannot open " + bed_path + ": " + std::strerror(errno));
    std::array<unsigned char, 3> head{};
    const std::size_t got = std::fread(head.data(), 1, head.size(), in.get());
    if (got < head.size())
        throw mmp_error(bed_path + " has " + std::to_string(got) +
                        " byte(s): not a PLINK .bed file, which starts with the 3 bytes 0x6c 0x1b 0x01");
    if (head[0] != bed_magic[0] || head[1] != bed_magic[1]) {
        char seen[16];
        std::snprintf(seen, sizeof seen, "0x%02x 0x%02x", head[0], head[1]);
        throw mmp_error(bed_path + " is not a PLINK .bed file: it starts with the bytes " + seen +
                        ", not 0x6c 0x1b");
    }
    if (head[2] != bed_magic[2])
        throw mmp_error(bed_path + " is not in SNP-major order (third byte is not 0x01); "
                                   "only SNP-major files can be read");
    // For 10 SNPs of 5 individuals this is 3 + 10 * 2 = 23 bytes. The exact match catches a .bed
    // paired with the wrong .fam or .bim, though individual counts that round up to the same
    // number of bytes cannot be told apart.
    const std::uintmax_t expected = 3 + static_cast<std::uintmax_t>(n_snp) * bytes_per_snp;
    if (size != expected)
        throw mmp_error(bed_path + " has " + std::to_string(size) + " bytes; " + std::to_string(n_snp) +
                        " SNPs of " + std::to_string(n_ind) + " individuals need " + std::to_string(expected));
    // Exactly three bytes have been read, so the stream stands at the first SNP and callers can
    // start reading blocks without a seek.
    return in;
}

// Runs share(t) on `threads` threads, t = 0 on this one.
template <class F> void on_threads(std::size_t threads, F &&share) {
    // The jthread destructors join, so this function returns only when every share has finished.
    // Callers depend on that: their lambdas capture locals by reference and they use the results
    // straight afterwards.
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(share, t);
    share(std::size_t{0});
}

}  // namespace

// The comparison is strict: at a limit of 0.05 over 100 genotypes, 5 missing is kept and 6 is
// above. A total of 0 is never above a limit of zero or more.
bool missing_rate_above(std::size_t missing, std::size_t total, double limit) {
    // A rate at the limit is kept even when limit * total is a hair above
    // the whole number it stands for.
    return static_cast<double>(missing) > limit * static_cast<double>(total) * (1.0 + 1e-9);
}

call_rate_scan scan_call_rates(const std::string &bed_path, std::size_t n_ind, std::size_t n_snp,
                               std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    const std::size_t bytes_per_snp = (n_ind + 3) / 4;
    const auto in = open_bed(bed_path, n_ind, n_snp);
    call_rate_scan scan;
    scan.n_ind = n_ind;
    scan.n_snp = n_snp;
    scan.missing_of_snp.assign(n_snp, 0);
    scan.missing_of_individual.assign(n_ind, 0);
    // Whole numbers summed per thread and then together: the same counts
    // for every thread count.
    std::vector<std::vector<std::size_t>> missing(threads, std::vector<std::size_t>(n_ind, 0));
    // As many SNPs as fit 16 MiB of packed bytes, at least one: 1000 individuals take 250 bytes
    // per SNP, giving 67108 SNPs. The buffer below is cut to n_snp for small files.
    const std::size_t block = std::max<std::size_t>(1, (std::size_t{16} << 20) / std::max<std::size_t>(bytes_per_snp, 1));
    std::vector<unsigned char> raw(bytes_per_snp * std::min(block, std::max<std::size_t>(n_snp, 1)));
    for (std::size_t done = 0; done < n_snp;) {
        const std::size_t snps = std::min(block, n_snp - done);
        if (std::fread(raw.data(), bytes_per_snp, snps, in.get()) != snps)
            throw mmp_error("cannot read " + bed_path + " (it ended early or a read failed)");
        std::atomic<std::size_t> next{0};
        // Each SNP number is handed out once, so each missing_of_snp element has a single writer;
        // the per-individual counts are touched by every SNP and therefore go to the thread's own
        // vector.
        on_threads(std::min(threads, snps), [&](std::size_t t) {
            std::size_t *per_individual = missing[t].data();
            for (std::size_t s = next.fetch_add(1); s < snps; s = next.fetch_add(1)) {
                const unsigned char *bytes = raw.data() + s * bytes_per_snp;
                std::size_t at_snp = 0;
                for (std::size_t i = 0; i < n_ind; ++i) {
                    const bool absent = code_of(bytes, i) == 1;
                    per_individual[i] += absent;
                    at_snp += absent;
                }
                scan.missing_of_snp[done + s] = at_snp;
            }
        });
        done += snps;
    }
    for (const std::vector<std::size_t> &counts : missing)
        for (std::size_t i = 0; i < n_ind; ++i) scan.missing_of_individual[i] += counts[i];
    return scan;
}

std::size_t default_block_snps(std::size_t n_ind) {
    // The budget is 8388608 doubles. 10000 individuals give 838 SNPs; 1000 give 8388, cut to 8192;
    // 200000 give 41, raised to 64, so for very many individuals a block exceeds the 64 MiB.
    const std::size_t budget = (std::size_t{64} << 20) / sizeof(double);
    return std::clamp<std::size_t>(budget / std::max<std::size_t>(n_ind, 1), 64, 8192);
}

genotype_relationship compute_genotype_relationship(const std::string &bed_path, std::size_t n_ind,
                                                    std::size_t n_snp, std::size_t block_snps,
                                                    const progress_callback &progress, std::size_t threads) {
    // Lists every index in order and passes empty filters, so the unfiltered matrix goes through
    // the same code as a filtered one.
    std::vector<std::size_t> everyone(n_ind);
    for (std::size_t i = 0; i < n_ind; ++i) everyone[i] = i;
    return compute_genotype_relationship(bed_path, n_ind, n_snp, everyone, genotype_filters{}, block_snps, progress,
                                         threads);
}

namespace {

// The product Z Z' of a block of k standardised SNPs (m by k, by columns)
// added to the lower triangle c: in doubles, or in floats from a float copy
// of the block.
void add_block_product(int n, int k, double beta, const std::vector<double> &z, std::vector<double> &c,
                       std::vector<float> &) {
    const double alpha = 1.0;
    // "L" updates only the lower triangle and "N" takes z as n by k, giving Z Z'. The trailing
    // ones are the lengths of the two character arguments, as Fortran compilers pass them. The
    // unnamed float buffer keeps this signature parallel to the float overload, so the type of c
    // picks between them.
    dsyrk_("L", "N", &n, &k, &alpha, z.data(), &n, &beta, c.data(), &n, 1, 1);
}

void add_block_product(int n, int k, double beta, const std::vector<double> &z, std::vector<float> &c,
                       std::vector<float> &zf) {
    const std::size_t count = static_cast<std::size_t>(n) * static_cast<std::size_t>(k);
    // Only the k kept columns are converted; zf must already hold at least n * k elements.
    std::transform(z.begin(), z.begin() + static_cast<std::ptrdiff_t>(count), zf.begin(),
                   [](double v) { return static_cast<float>(v); });
    const float alpha = 1.0f;
    const float b = static_cast<float>(beta);
    ssyrk_("L", "N", &n, &k, &alpha, zf.data(), &n, &b, c.data(), &n, 1, 1);
}

// The lower triangle copied onto the upper one, a tile at a time, so that
// each row of the matrix is one run of memory (a column of the square)
// for the writers, which go row by row.
template <class T>
void mirror_lower_triangle(T *a, std::size_t m, std::size_t threads) {
    // Tiles keep the reads down columns and the writes across rows within a small stretch of
    // memory. For m = 130 there are three strips of columns: 0 to 63, 64 to 127 and 128 to 129.
    constexpr std::size_t tile = 64;
    const std::size_t tiles = (m + tile - 1) / tile;
    std::atomic<std::size_t> next{0};
    on_threads(std::min(threads, std::max<std::size_t>(tiles, 1)), [&](std::size_t) {
        for (std::size_t t = next.fetch_add(1); t < tiles; t = next.fetch_add(1)) {
            // A thread owns the columns j0 to j1 of the lower triangle and writes only the
            // matching rows of the upper one, so no two threads write the same element and none
            // reads what another writes.
            const std::size_t j0 = t * tile, j1 = std::min(m, j0 + tile);
            for (std::size_t i0 = j0; i0 < m; i0 += tile) {
                const std::size_t i1 = std::min(m, i0 + tile);
                for (std::size_t j = j0; j < j1; ++j)
                    for (std::size_t i = std::max(i0, j + 1); i < i1; ++i) a[j + i * m] = a[i + j * m];
            }
        }
    });
}

// T is the type of the running sum only: genotypes are standardised in double either way.
template <class T>
genotype_relationship accumulate_relationship(const std::string &bed_path, std::size_t n_ind, std::size_t n_snp,
                                              const std::vector<std::size_t> &chosen,
                                              const genotype_filters &filters, std::size_t block_snps,
                                              const progress_callback &progress, std::size_t threads) {
    threads = std::max<std::size_t>(threads, 1);
    const std::size_t bytes_per_snp = (n_ind + 3) / 4;
    const auto in = open_bed(bed_path, n_ind, n_snp);
    // Strict increase rules out duplicates as well as disorder, and the bound keeps code_of inside
    // a SNP's bytes.
    for (std::size_t k = 0; k < chosen.size(); ++k)
        if (chosen[k] >= n_ind || (k > 0 && chosen[k] <= chosen[k - 1]))
            throw mmp_error("the individuals chosen from " + bed_path + " are not increasing indices of the .fam");

    const std::size_t m = chosen.size();
    genotype_relationship result;
    result.n_ind = m;
    const int n = blas_int(m, "individuals");
    block_snps = std::max<std::size_t>(block_snps, 1);
    std::vector<T> lower(m * m, T{0});
    result.observed.assign(m, 0);
    std::vector<double> z(m * block_snps);
    std::vector<float> zf(std::is_same_v<T, float> ? m * block_snps : 0);
    std::vector<unsigned char> raw(bytes_per_snp * block_snps);
    std::vector<snp_fate> fate(block_snps);
    // Observed genotypes counted per thread, summed at the end (whole
    // numbers: the same sums in any order).
    std::vector<std::vector<std::size_t>> observed(threads, std::vector<std::size_t>(m, 0));

    // The first product uses beta 0, which overwrites the triangle; later ones use beta 1 and add
    // to it. The flag changes only when a product is really made, so leading blocks with no usable
    // SNP do not disturb this.
    bool first_product = true;
    for (std::size_t done = 0; done < n_snp;) {
        const std::size_t snps = std::min(block_snps, n_snp - done);
        if (std::fread(raw.data(), bytes_per_snp, snps, in.get()) != snps)
            throw mmp_error("cannot read " + bed_path + " (it ended early or a read failed)");
        // The SNPs of the block are standardised on every core, each into
        // its own column, and the kept columns then closed up in order: the
        // columns one thread would write.
        std::atomic<std::size_t> next{0};
        // Each SNP writes its own column of z at s * m and its own fate; the observed counts are
        // per thread.
        on_threads(std::min(threads, snps), [&](std::size_t t) {
            for (std::size_t s = next.fetch_add(1); s < snps; s = next.fetch_add(1))
                fate[s] = standardise_snp(raw.data() + s * bytes_per_snp, chosen, filters, z.data() + s * m,
                                          observed[t].data());
        });
        std::size_t kept = 0;
        // The `continue` in the cases moves on to the next SNP, so only used SNPs reach the copy
        // below the switch.
        for (std::size_t s = 0; s < snps; ++s) {
            switch (fate[s]) {
            case snp_fate::geno: ++result.snps_geno; continue;
            case snp_fate::maf: ++result.snps_maf; continue;
            case snp_fate::dropped: ++result.snps_dropped; continue;
            case snp_fate::used: break;
            }
            // Since kept never exceeds s, a column moves only towards the front, over one already
            // moved or rejected. With fates used, maf, used, column 2 is copied to column 1 and
            // kept ends at 2.
            if (kept != s) std::copy_n(z.data() + s * m, m, z.data() + kept * m);
            ++kept;
        }
        if (kept > 0 && n > 0) {
            add_block_product(n, blas_int(kept, "SNPs in a block"), first_product ? 0.0 : 1.0, z, lower, zf);
            first_product = false;
        }
        result.snps_used += kept;
        done += snps;
        if (progress) progress(done, n_snp);
    }
    for (const std::vector<std::size_t> &counts : observed)
        for (std::size_t i = 0; i < m; ++i) result.observed[i] += counts[i];
    // Also reached when there are no SNPs or no individuals chosen, and it must come before the
    // division by snps_used.
    if (result.snps_used == 0) {
        if (result.snps_geno + result.snps_maf > 0)
            throw mmp_error("no SNP of " + bed_path + " is left: of " + std::to_string(n_snp) + ", --geno removed " +
                            std::to_string(result.snps_geno) + ", --maf " + std::to_string(result.snps_maf) +
                            " and " + std::to_string(result.snps_dropped) +
                            " are monomorphic or have fewer than two observed genotypes");
        throw mmp_error("none of the " + std::to_string(n_snp) + " SNPs of " + bed_path +
                        " is usable (all are monomorphic or have fewer than two observed genotypes)");
    }
    const double s = static_cast<double>(result.snps_used);
    // Scaling comes before mirroring, so only the lower triangle needs dividing and the copy
    // carries finished values. The quotient is formed in double and rounded once to T.
    for (std::size_t j = 0; j < m; ++j)
        for (std::size_t i = j; i < m; ++i) lower[i + j * m] = static_cast<T>(static_cast<double>(lower[i + j * m]) / s);
    mirror_lower_triangle(lower.data(), m, threads);
    // Just one of the two vectors is filled; at() tells which by whether lower_single is empty.
    if constexpr (std::is_same_v<T, float>) {
        result.lower_single = std::move(lower);
    } else {
        result.lower = std::move(lower);
    }
    return result;
}

}  // namespace

genotype_relationship compute_genotype_relationship(const std::string &bed_path, std::size_t n_ind,
                                                    std::size_t n_snp, const std::vector<std::size_t> &chosen,
                                                    const genotype_filters &filters, std::size_t block_snps,
                                                    const progress_callback &progress, std::size_t threads) {
    return accumulate_relationship<double>(bed_path, n_ind, n_snp, chosen, filters, block_snps, progress, threads);
}

genotype_relationship compute_genotype_relationship_single(const std::string &bed_path, std::size_t n_ind,
                                                           std::size_t n_snp, const std::vector<std::size_t> &chosen,
                                                           const genotype_filters &filters, std::size_t block_snps,
                                                           const progress_callback &progress, std::size_t threads) {
    return accumulate_relationship<float>(bed_path, n_ind, n_snp, chosen, filters, block_snps, progress, threads);
}

}  // namespace vdx::cli
