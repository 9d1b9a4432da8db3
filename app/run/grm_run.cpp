/*
 * Lets `run` take its individuals and matrix from a binary relationship matrix. Constructing
 * grm_run_input does the reading and checking: individuals first, then the matrix values, then the
 * SNP count, from which it fills the cohort records and builds the matrix source. A source_scope
 * sets that source for the length of a run and clears it afterwards. The remaining methods derive
 * the manifest entries, the arguments for `check` and the list of files from the stored options.
 */
#include "run/grm_run.h"

#include "formats/grm_binary.h"
#include "vardelmotrix_source.h"

#include <cmath>
#include <limits>

// The command's matrix source: set only while a `run --grm` is under way.
namespace vdx {
matrix_source *run_matrix_source = nullptr;
}

namespace vdx::cli {
namespace {

// Quotes a word for the shell only if it needs it. Nothing is special within single quotes but the
// quote itself, which is written by closing, escaping and reopening: it's becomes 'it'\''s'. An
// empty word is quoted too, or the argument would vanish.
std::string shell_word(const std::string &s) {
    if (!s.empty() && s.find_first_of(" \t'\"\\$`*?[]{}()<>|&;!#~") == std::string::npos) return s;
    std::string q = "'";
    for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

void add_grm_options(CLI::App &run, grm_run_options &o) {
    CLI::Option *grm = run.add_option("--grm", o.prefix,
                                      "the individuals and the matrix from the binary relationship matrix PREFIX "
                                      "(PREFIX.grm.bin, PREFIX.grm.id, PREFIX.grm.N.bin) instead of the MMp file "
                                      "of the parameter file")
                           ->type_name("PREFIX");
    run.add_option("--pheno", o.pheno,
                   "with --grm: case-control status from a file of FID IID value lines: 1 control, 2 case, 0 or -9 "
                   "missing (individuals it does not name: missing)")
        ->needs(grm);
    run.add_option("--fam", o.fam,
                   "with --grm: sex and status from a .fam file matched by FID and IID (the PREFIX.fam that "
                   "`mmp --grm-out PREFIX` writes), applied before --pheno")
        ->needs(grm);
    run.add_option("--groups", o.groups, "with --grm: file of 'identifier group' lines (others are in group 1)")
        ->needs(grm);
    run.add_option("--id", o.id,
                   "with --grm: identifiers iid, fid_iid, or auto (IID when the IIDs are unique, FID_IID otherwise)")
        ->check(CLI::IsMember({"auto", "iid", "fid_iid"}))
        ->capture_default_str()
        ->needs(grm);
    run.add_flag("--1", o.zero_one, "with --grm: phenotypes coded 0 control, 1 case (-9 missing)")->needs(grm);
    // The range starts at 1, which leaves negative values of o.snps to mean that the option was
    // not given; manifest_inputs and check_arguments test for that.
    run.add_option("--snps", o.snps, "with --grm: the number of SNPs of the matrix (default: mean of PREFIX.grm.N.bin)")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{std::numeric_limits<std::int32_t>::max()}))
        ->needs(grm);
}

grm_run_input::grm_run_input(const grm_run_options &o) : options_(o) {
    // The value auto, like anything else but the two named forms, selects the automatic choice.
    const identifier_form form = o.id == "iid"       ? identifier_form::individual_only
                                 : o.id == "fid_iid" ? identifier_form::family_and_individual
                                                     : identifier_form::automatic;
    // Comes first because the number of individuals fixes how many rows the triangle has.
    individuals_ = grm_individuals(o.prefix, {o.pheno, o.fam, o.groups, form, o.zero_one}, "run");
    const std::size_t n = individuals_.size();
    const grm::grm_files files = grm::grm_files::of(o.prefix);
    // Every value finite before the run starts: the library would end the
    // run on the first one, after its log was begun.
    grm::for_each_triangle_row(files.matrix, n, [this, &files](std::size_t i, const float *v) {
        // Row i of the lower triangle holds i + 1 values and ends with the diagonal: row 2 has
        // columns 0, 1 and 2. The individuals are passed along so that the error can name the
        // pair.
        for (std::size_t j = 0; j <= i; ++j)
            if (!std::isfinite(v[j])) throw named_value_error(grm::grm_value_error(files.matrix, i, j, v[j]), individuals_);
    });
    snps_ = grm_snp_count(o.prefix, n, o.snps);
    cohort_.name = files.ids;
    cohort_.n_snp = snps_;
    for (const mmp_individual &ind : individuals_) {
        cohort_.ids.push_back(ind.id);
        cohort_.status.push_back(ind.dx);
        const std::size_t at = ind.source.rfind(" line ");
        cohort_.lines.push_back(at == std::string::npos ? 0 : std::stoll(ind.source.substr(at + 6)));
    }
    source_ = std::make_unique<grm_matrix_source>(o.prefix, individuals_, snps_);
}

// A null input sets no source, so a caller can open the scope whether or not --grm was given.
grm_run_input::source_scope::source_scope(grm_run_input *input) {
    set_matrix_source(input != nullptr ? input->source_.get() : nullptr);
}

// Clears the source instead of restoring an earlier one, so these scopes must not be nested.
grm_run_input::source_scope::~source_scope() { set_matrix_source(nullptr); }

std::vector<std::pair<std::string, std::string>> grm_run_input::manifest_inputs() const {
    const grm::grm_files files = grm::grm_files::of(options_.prefix);
    std::vector<std::pair<std::string, std::string>> inputs{{"grm_matrix", files.matrix}, {"grm_ids", files.ids}};
    // The counts file is an input only when --snps does not replace it.
    if (options_.snps < 0) inputs.emplace_back("grm_counts", files.counts);
    if (!options_.fam.empty()) inputs.emplace_back("fam_file", options_.fam);
    if (!options_.pheno.empty()) inputs.emplace_back("phenotype_file", options_.pheno);
    if (!options_.groups.empty()) inputs.emplace_back("group_file", options_.groups);
    return inputs;
}

// Leaves out options at their defaults. Each part starts with a space, so the result can be
// appended directly to a command.
std::string grm_run_input::check_arguments() const {
    std::string a = " --grm " + shell_word(options_.prefix);
    if (!options_.fam.empty()) a += " --fam " + shell_word(options_.fam);
    if (!options_.pheno.empty()) a += " --pheno " + shell_word(options_.pheno);
    if (!options_.groups.empty()) a += " --groups " + shell_word(options_.groups);
    // Needs no quoting, as the option accepts just three plain words.
    if (options_.id != "auto") a += " --id " + options_.id;
    if (options_.zero_one) a += " --1";
    if (options_.snps >= 0) a += " --snps " + std::to_string(options_.snps);
    return a;
}

// Built from manifest_inputs, so the two lists cannot drift apart.
std::vector<std::string> grm_run_input::input_files() const {
    std::vector<std::string> files;
    for (const auto &[key, path] : manifest_inputs()) files.push_back(path);
    return files;
}

}  // namespace vdx::cli
