/*
 * Joins the identities of a binary relationship matrix to the sex, status and group found in side
 * files, and serves the matrix in blocks of rows. The table of individuals is built first and then
 * moved into the source, where position i in the table has to be the person of row i in the
 * triangle. A value error from the triangle is reworded through that table, so the message names
 * people.
 */
#include "genotypes/grm_cohort.h"

#include <cstdio>
#include <limits>

namespace vdx::cli {

void describe_individuals(const individual_sources &s, std::vector<mmp_individual> &individuals,
                          std::string_view command) {
    const auto warn = [command](std::size_t nobody, const std::string &file) {
        std::fprintf(stderr, "vardelmotrix %.*s: warning: %zu line(s) of %s name nobody in the input\n",
                     static_cast<int>(command.size()), command.data(), nobody, file.c_str());
    };
    if (!s.fam.empty())
        if (const std::size_t nobody = apply_fam_file(s.fam, individuals, s.zero_one)) warn(nobody, s.fam);
    // apply_phenotype_file resets every status before it sets its own, so with both files given
    // the .fam file contributes only the sexes.
    if (!s.pheno.empty())
        if (const std::size_t nobody = apply_phenotype_file(s.pheno, individuals, s.zero_one)) warn(nobody, s.pheno);
    // Groups are looked up by identifier, so the identifiers have to exist before the group file
    // is applied.
    assign_identifiers(individuals, s.form);
    if (!s.groups.empty()) apply_group_file(s.groups, individuals);
}

std::vector<mmp_individual> grm_individuals(const std::string &prefix, const individual_sources &s,
                                            std::string_view command) {
    std::vector<mmp_individual> individuals = read_grm_ids(grm::grm_files::of(prefix).ids);
    describe_individuals(s, individuals, command);
    return individuals;
}

std::int64_t grm_snp_count(const std::string &prefix, std::size_t n, std::int64_t snps) {
    return snps >= 0 ? snps : grm::mean_snp_count(grm::grm_files::of(prefix).counts, n);
}

// Row and column count from 0 in `e` and from 1 in the message; both must be positions in
// `individuals`.
mmp_error named_value_error(const grm::grm_value_error &e, const std::vector<mmp_individual> &individuals) {
    return mmp_error(e.file + " holds " + std::to_string(static_cast<double>(e.value)) + " for " +
                     individuals[e.row].id + " and " + individuals[e.column].id + " (row " +
                     std::to_string(e.row + 1) + ", column " + std::to_string(e.column + 1) +
                     "): every value must be finite; remove these individuals or mend the matrix");
}

// Members are initialised in the order of their declaration, so table_ already holds the
// individuals when triangle_ takes its size.
grm_matrix_source::grm_matrix_source(const std::string &prefix, std::vector<mmp_individual> individuals,
                                     std::int64_t snps)
    : table_(std::move(individuals)), snps_(static_cast<std::int32_t>(snps)),
      triangle_(grm::grm_files::of(prefix).matrix, table_.size()) {
    // Tests the 64-bit parameter, not snps_, which is already narrowed: 4294967297 would have
    // become 1.
    if (table_.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) || snps < 0 ||
        snps > std::numeric_limits<std::int32_t>::max())
        throw mmp_error("the relationship matrix " + prefix + " does not fit a run's counts (at most 2147483647)");
}

source_individual grm_matrix_source::individual(std::int32_t i) const noexcept {
    const mmp_individual &r = table_[static_cast<std::size_t>(i)];
    return {r.id, r.sex, r.dx, r.group};
}

void grm_matrix_source::fill_rows(double *matrix, std::int32_t, std::int32_t begin, std::int32_t end) const {
    try {
        triangle_.fill_rows(matrix, static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    } catch (const grm::grm_value_error &e) {
        throw named_value_error(e, table_);
    }
}

void grm_matrix_source::fill_rows(float *matrix, std::int32_t, std::int32_t begin, std::int32_t end) const {
    try {
        triangle_.fill_rows(matrix, static_cast<std::size_t>(begin), static_cast<std::size_t>(end));
    } catch (const grm::grm_value_error &e) {
        throw named_value_error(e, table_);
    }
}

}  // namespace vdx::cli
