// The individuals of a binary relationship matrix with their sexes, statuses
// and groups, and the matrix itself as the run's matrix source
// (vardelmotrix_source.h): what `run --grm` hands the library instead of an
// MMp file, and what `mmp --grm` writes into one.
#pragma once

#include "genotypes/mmp_files.h"
#include "formats/grm_binary.h"
#include "vardelmotrix_source.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

// Where the sexes, statuses, identifiers and groups come from.
struct individual_sources {
    std::string pheno;   // FID IID status lines
    std::string fam;     // sex and status from a .fam file, matched by FID and IID
    std::string groups;  // identifier group lines
    identifier_form form = identifier_form::automatic;
    bool zero_one = false;  // statuses coded 0 control, 1 case
};

// Applies the sources in the order of `mmp`: the .fam file, then the
// phenotype file, then the identifiers, then the groups. Lines that name
// nobody are warned of on standard error under "vardelmotrix COMMAND:".
void describe_individuals(const individual_sources &s, std::vector<mmp_individual> &individuals,
                          std::string_view command);

// The individuals of PREFIX.grm.id, described by `s`.
std::vector<mmp_individual> grm_individuals(const std::string &prefix, const individual_sources &s,
                                            std::string_view command);

// The SNP count of the matrix: `snps` when given (0 or more), else the mean
// of PREFIX.grm.N.bin.
std::int64_t grm_snp_count(const std::string &prefix, std::size_t n, std::int64_t snps);

// An error naming the pair of a value that is not finite, by identifiers.
mmp_error named_value_error(const grm::grm_value_error &e, const std::vector<mmp_individual> &individuals);

// The matrix source of a run: the table given, the triangle file opened and
// its size checked at construction (grm_error otherwise); each block of
// rows is read from the file when the library asks for it.
class grm_matrix_source final : public matrix_source {
public:
    grm_matrix_source(const std::string &prefix, std::vector<mmp_individual> individuals, std::int64_t snps);

    std::string_view name() const noexcept override { return triangle_.path(); }
    std::int32_t individuals() const noexcept override { return static_cast<std::int32_t>(table_.size()); }
    std::int32_t snps() const noexcept override { return snps_; }
    source_individual individual(std::int32_t i) const noexcept override;
    void fill_rows(double *matrix, std::int32_t n, std::int32_t begin, std::int32_t end) const override;
    // The .grm.bin holds floats: single-precision weights take them as they are.
    bool fills_single() const noexcept override { return true; }
    void fill_rows(float *matrix, std::int32_t n, std::int32_t begin, std::int32_t end) const override;

private:
    std::vector<mmp_individual> table_;
    std::int32_t snps_;
    grm::triangle_file triangle_;
};

}  // namespace vdx::cli
