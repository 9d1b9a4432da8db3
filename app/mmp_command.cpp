/*
 * Adds the `mmp` subcommand, which writes an MMp file from a genotype fileset or from a binary
 * relationship matrix. Both conversions read the individuals first, since their number sets the
 * size of the matrix, then apply the group file if one is given, obtain the matrix and pass
 * write_mmp_file a function that returns element (i, j). The identifier map follows once the MMp
 * file is in place. Failures travel as exceptions to the callback, which turns them into a message
 * and an exit status.
 */
#include "mmp_command.h"

#include "mmp_files.h"
#include "mmp_genotypes.h"
#include "mmp_grm.h"
#include "standard_tables.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace vdx::cli {
namespace {

struct mmp_options {
    std::string bfile;
    std::string grm;
    std::string out;
    std::string groups;
    // Negative means not given: --snps accepts 1 and above, so convert_grm can tell by the sign
    // whether to take the mean of the counts file.
    std::int64_t snps = -1;
    bool iid_only = false;
};

// Rewrites one line of standard error as the percentage of SNPs read grows.
class progress_display {
public:
    void operator()(std::size_t done, std::size_t total) {
        // Rounded down, so 999 of 1000 shows 99 and 100 appears only when all are read; a total of
        // 0 counts as finished instead of dividing by zero.
        const int percent = total == 0 ? 100 : static_cast<int>((done * 100) / total);
        if (percent == shown_) return;
        shown_ = percent;
        std::fprintf(stderr, "\rvardelmotrix mmp: %zu of %zu SNPs read (%d%%)", done, total, percent);
        std::fflush(stderr);
        // The line has no newline until `done` reaches `total`; close_line uses this flag to know
        // whether one is still owed.
        open_ = done != total;
        if (!open_) std::fputc('\n', stderr);
    }
    // Ends a line left open by a failure part way through.
    void close_line() {
        if (open_) std::fputc('\n', stderr);
        open_ = false;
    }

private:
    // No percentage equals -1, so the first call prints even at 0%.
    int shown_ = -1;
    bool open_ = false;
};

// Beside the MMp file: the FID and IID of every identifier, from which the
// run's standard tables restore them.
void write_identifiers_beside(const std::string &mmp_path, const std::vector<mmp_individual> &individuals) {
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> rows;
    rows.reserve(individuals.size());
    for (const mmp_individual &i : individuals) rows.push_back({i.id, {i.fid, i.iid}});
    try {
        write_identifier_map(identifier_map_path(mmp_path), rows);
    } catch (const table_error &e) {
        throw mmp_error(e.what());
    }
}

identifier_form form_of(const mmp_options &o) {
    return o.iid_only ? identifier_form::individual_only : identifier_form::family_and_individual;
}

void convert_bfile(const mmp_options &o) {
    std::vector<mmp_individual> individuals = read_fam(o.bfile + ".fam", form_of(o));
    const std::size_t n_snp = count_bim_snps(o.bfile + ".bim");
    // Done before the genotypes are read, so that a mistake in the group file ends the command
    // ahead of the long step.
    if (!o.groups.empty()) apply_group_file(o.groups, individuals);
    progress_display progress;
    genotype_relationship mmp;
    try {
        // std::ref hands over this very object: with a copy, open_ would change in the copy and
        // close_line below would find nothing to close.
        mmp = compute_genotype_relationship(o.bfile + ".bed", individuals.size(), n_snp,
                                            default_block_snps(individuals.size()), std::ref(progress));
    } catch (...) {
        progress.close_line();
        throw;
    }
    write_mmp_file(o.out, individuals, static_cast<std::int64_t>(mmp.snps_used),
                   [&mmp](std::size_t i, std::size_t j) { return mmp.at(i, j); });
    // The MMp file already has its final name here, so a failure to write the map is reported but
    // leaves that file in place.
    write_identifiers_beside(o.out, individuals);
    std::printf("vardelmotrix mmp: %zu individuals, %zu SNPs used, %zu dropped (monomorphic or fewer than two "
                "observed genotypes); wrote %s\n",
                individuals.size(), mmp.snps_used, mmp.snps_dropped, o.out.c_str());
}

void convert_grm(const mmp_options &o) {
    std::vector<mmp_individual> individuals = read_grm_ids(o.grm + ".grm.id", form_of(o));
    if (!o.groups.empty()) apply_group_file(o.groups, individuals);
    const packed_relationship grm = read_packed_triangle(o.grm + ".grm.bin", individuals.size());
    const std::int64_t n_snp = o.snps >= 0 ? o.snps : mean_snp_count(o.grm + ".grm.N.bin", individuals.size());
    write_mmp_file(o.out, individuals, n_snp, [&grm](std::size_t i, std::size_t j) { return grm.at(i, j); });
    write_identifiers_beside(o.out, individuals);
    std::printf("vardelmotrix mmp: %zu individuals, based on %lld SNPs; wrote %s\n", individuals.size(),
                static_cast<long long>(n_snp), o.out.c_str());
}

}  // namespace

void add_mmp_command(CLI::App &app) {
    CLI::App *mmp = app.add_subcommand("mmp", "write an MMp file from genotypes or a relationship matrix");
    // Shared with the callback, which runs during parsing, after this function has returned; a
    // local struct would be gone by then.
    auto o = std::make_shared<mmp_options>();
    auto *bfile = mmp->add_option("--bfile", o->bfile,
                                  "binary genotype fileset PREFIX (PREFIX.bed, PREFIX.bim, PREFIX.fam)");
    auto *grm = mmp->add_option("--grm", o->grm,
                                "binary relationship matrix PREFIX (PREFIX.grm.bin, PREFIX.grm.id, PREFIX.grm.N.bin)");
    bfile->excludes(grm);
    mmp->add_option("--out", o->out, "the MMp file to write")->required();
    mmp->add_flag("--iid", o->iid_only, "identify individuals by IID alone instead of FID_IID");
    mmp->add_option("--groups", o->groups, "file of 'identifier group' lines, identifiers as written to the MMp file (others are in group 1)");
    mmp->add_option("--snps", o->snps, "number of SNPs of the relationship matrix (default: mean of PREFIX.grm.N.bin)")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{std::numeric_limits<std::int32_t>::max()}))
        ->needs(grm);
    mmp->callback([o] {
        // The exclusion above rules out both prefixes together; that neither was given has to be
        // tested here.
        if (o->bfile.empty() && o->grm.empty()) {
            std::fprintf(stderr, "vardelmotrix mmp: give --bfile PREFIX or --grm PREFIX\n");
            std::exit(2);
        }
        // Running out of memory exits with 1, other failures with 2. std::bad_alloc derives from
        // std::exception, so its handler must stand first.
        try {
            if (!o->bfile.empty())
                convert_bfile(*o);
            else
                convert_grm(*o);
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "vardelmotrix mmp: out of memory\n");
            std::exit(1);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vardelmotrix mmp: %s\n", e.what());
            std::exit(2);
        }
    });
}

}  // namespace vdx::cli
