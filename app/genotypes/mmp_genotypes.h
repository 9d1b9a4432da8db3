// `vardelmotrix mmp --bfile`: the MMp matrix of a binary genotype fileset.
//
// The .bed file is SNP-major: three bytes 0x6c 0x1b 0x01, then for every SNP
// of the .bim, in order, ceil(n/4) bytes holding the n individuals of the
// .fam, four to a byte from the lowest two bits up; codes 0 homozygous for
// the first allele of the .bim line, 1 missing, 2 heterozygous, 3
// homozygous for the second. A genotype g counts the copies of the FIRST
// allele (2, missing, 1, 0); counting the other allele flips the sign of
// every standardised value of a SNP and leaves the product unchanged.
//
// Each SNP is standardised as z = (g - 2p) / sqrt(2p(1-p)), p = (sum of g)
// / (2 * observed genotypes); a missing genotype gives z = 0. SNPs with
// fewer than two observed genotypes or with p(1-p) = 0 are dropped. With S
// the SNPs kept, MMp = Z Z' / S.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vdx::cli {

// The filters of the fileset's quality control, each off when absent, in
// the order binary-fileset toolkits apply them in one command: --mind
// (individuals whose missing rate over every SNP is above the value), then
// --geno (SNPs whose missing rate over the individuals left is above the
// value), then --maf (SNPs whose minor-allele frequency over the
// individuals left is below the value; a SNP with no observed genotype has
// frequency 0). Frequencies are taken over every individual left, not over
// founders only.
struct genotype_filters {
    std::optional<double> mind;
    std::optional<double> geno;
    std::optional<double> maf;
};

// The missing genotypes of a fileset before any filter.
struct call_rate_scan {
    std::size_t n_ind = 0;
    std::size_t n_snp = 0;
    std::vector<std::size_t> missing_of_individual;  // over every SNP
    std::vector<std::size_t> missing_of_snp;         // over every individual
};

// One pass over `bed_path` counting the missing genotypes, on `threads`
// threads (this one among them); the counts are the same for every count.
call_rate_scan scan_call_rates(const std::string &bed_path, std::size_t n_ind, std::size_t n_snp,
                               std::size_t threads);

// Whether an individual's missing rate (`missing` of `snps`) is above
// `limit`, as --mind judges it; --geno judges a SNP the same way.
bool missing_rate_above(std::size_t missing, std::size_t total, double limit);

struct genotype_relationship {
    std::size_t n_ind = 0;  // the individuals of the matrix
    std::size_t snps_used = 0;
    std::size_t snps_dropped = 0;   // monomorphic or fewer than two observed genotypes
    std::size_t snps_geno = 0;      // removed by --geno
    std::size_t snps_maf = 0;       // removed by --maf
    // MMp, whole and symmetric, stored by columns with leading dimension
    // n_ind: in doubles, or (lower_single) in floats when the computation
    // was asked for single precision, `lower` then empty. Element (i, j) is
    // read from column i, so that a row is one run of memory.
    std::vector<double> lower;
    std::vector<float> lower_single;
    // Per individual: the SNPs used at which its genotype was observed.
    std::vector<std::size_t> observed;

    double at(std::size_t i, std::size_t j) const {
        const std::size_t k = j + i * n_ind;
        return lower_single.empty() ? lower[k] : static_cast<double>(lower_single[k]);
    }
};

// Called after each block of SNPs with the SNPs done and the total.
using progress_callback = std::function<void(std::size_t done, std::size_t total)>;

// Reads `bed_path` for `n_ind` individuals and `n_snp` SNPs and computes
// MMp, accumulating blocks of at most `block_snps` standardised SNPs with
// dsyrk. Besides the n_ind x n_ind result, memory is one block. The SNPs
// of a block are standardised on `threads` threads (this one among them).
genotype_relationship compute_genotype_relationship(const std::string &bed_path, std::size_t n_ind,
                                                    std::size_t n_snp, std::size_t block_snps,
                                                    const progress_callback &progress, std::size_t threads);

// The same for the individuals `chosen` (indices into the .fam, in
// increasing order; the matrix's rows in that order), SNPs passing
// --geno and --maf of `filters` over them; --mind is the caller's (it
// chooses the individuals).
genotype_relationship compute_genotype_relationship(const std::string &bed_path, std::size_t n_ind,
                                                    std::size_t n_snp, const std::vector<std::size_t> &chosen,
                                                    const genotype_filters &filters, std::size_t block_snps,
                                                    const progress_callback &progress, std::size_t threads);

// The same, accumulated in single precision (ssyrk): half the memory and
// half the time of the double product, for a matrix whose doubles would
// not fit. Each block's products are summed in floats before they join the
// running sum, so an element carries a relative error of about 1e-6 (the
// float32 of a .grm.bin file holds 6e-8).
genotype_relationship compute_genotype_relationship_single(const std::string &bed_path, std::size_t n_ind,
                                                           std::size_t n_snp, const std::vector<std::size_t> &chosen,
                                                           const genotype_filters &filters, std::size_t block_snps,
                                                           const progress_callback &progress, std::size_t threads);

// The block size used by the command: as many SNPs as fit about 64 MiB of
// standardised values, between 64 and 8192.
std::size_t default_block_snps(std::size_t n_ind);
// For the single-precision product: blocks of 2048 SNPs at most, so that
// each ssyrk pass over the n_ind x n_ind matrix does enough work to be
// bound by the processor rather than the memory.
inline constexpr std::size_t single_block_snps = 2048;

}  // namespace vdx::cli
