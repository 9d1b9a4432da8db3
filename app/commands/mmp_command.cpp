/*
 * Turns a binary genotype fileset or a stored relationship matrix into an MMp file, and can also
 * write relationship matrix files and a parameter file. The parser fills one shared options
 * struct. Its callback then checks the paths, settles the three filter values and hands the struct
 * to one of two conversions. The genotype conversion describes the individuals, scans call rates,
 * applies the individual filter, computes the matrix, drops rows without genotypes, writes and
 * then reports. The matrix conversion reads its values as they stand and has no filters. Failures
 * below the callback travel as exceptions, and the callback turns them into exit statuses.
 */
#include "commands/mmp_command.h"
#include "commands/mmp_quality_report.h"

#include "common/exit_status.h"
#include "run/run_files.h"

#include "inputs/input_check.h"
#include "genotypes/mmp_files.h"
#include "genotypes/mmp_genotypes.h"
#include "genotypes/grm_cohort.h"
#include "run/run_speed.h"
#include "run/standard_tables.h"
#include "base/available_memory.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace vdx::cli {
namespace {

using namespace mmp_report;

// Filled by the parser, except `filters`, which the callback derives from the three text fields
// once parsing is over. The conversions take it as const, so `filters` must be complete before
// either starts.
struct mmp_options {
    std::string bfile;
    std::string grm;
    std::string out;
    std::string grm_out;
    std::string groups;
    std::string pheno;
    std::string fam;
    std::string id = "auto";
    std::string params;
    // -1 means --snps was not given; the option's own range check starts at 1, so a user cannot
    // type this value.
    std::int64_t snps = -1;
    bool iid_only = false;
    bool zero_one = false;
    bool keep_unobserved = false;
    bool single = false;  // --single: the product in single precision
    std::int32_t threads = 0;  // 0: by the size of the work
    genotype_filters filters;
    // Kept as text because an option given alone must differ from one not given: the first has a
    // count above 0 and empty text, the second a count of 0.
    std::string mind_text, geno_text, maf_text;  // as given; empty: the option alone
};

// The value of --mind, --geno or --maf: the text given, or the value the
// option has alone; a problem's text, or empty.
std::string filter_value(const std::string &name, const std::string &text, std::optional<double> &value) {
    // The caller skips options that were not given, so empty text here means the option stood
    // alone and takes its default.
    if (text.empty()) {
        value = name == "--maf" ? 0.01 : 0.1;
        return {};
    }
    char *end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "0.1x" leaves `end` on the x and is
    // refused rather than read as 0.1.
    const bool whole = end != nullptr && *end == '\0';
    const double top = name == "--maf" ? 0.5 : 1.0;
    // The range is tested in the positive and then negated because "nan" parses as a whole number
    // text, and every comparison with NaN is false. Writing v < 0 || v > top instead would let it
    // through.
    if (!whole || !(v >= 0.0 && v <= top))
        return name + " " + text + ": the value must be a number from 0 to " + (name == "--maf" ? "0.5" : "1");
    value = v;
    return {};
}

// The thread count of the command's own work and of the BLAS product
// (OPENBLAS_NUM_THREADS, when set, keeps its own): --threads, else by the
// size of the work and the cores free. The file is the same for every count.
std::size_t command_threads(const mmp_options &o, std::size_t n_ind, std::size_t n_snp) {
    // A count of 0 hands the choice to the estimate from n_ind and n_snp. The matrix conversion
    // has no genotype product to size and passes 0 SNPs.
    const unsigned threads = o.threads > 0 ? static_cast<unsigned>(o.threads)
                                           : threads_for_genotype_product(n_ind, n_snp, current_machine());
    set_blas_thread_count(threads);
    return threads;
}

// Rewrites one line of standard error as the percentage of SNPs read grows.
class progress_display {
public:
    // Called for each report of progress, but it prints only when the whole percentage changes,
    // which bounds the output at about a hundred lines rewritten in place. It keeps state between
    // calls, so it must be passed by reference: a copy would leave the caller's `open_` unset and
    // close_line() would do nothing.
    void operator()(std::size_t done, std::size_t total) {
        // The division truncates, so 999 of 1000 shows 99% and 100% waits for the last SNP. A
        // total of 0 counts as finished, which also avoids dividing by zero.
        const int percent = total == 0 ? 100 : static_cast<int>((done * 100) / total);
        if (percent == shown_) return;
        shown_ = percent;
        std::fprintf(stderr, "\rvardelmotrix mmp: %zu of %zu SNPs read (%d%%)", done, total, percent);
        std::fflush(stderr);
        // The line stays open until the last SNP, since the next carriage return has to overwrite
        // it.
        open_ = done != total;
        if (!open_) std::fputc('\n', stderr);
    }
    // Ends a line left open by a failure part way through.
    void close_line() {
        // Does nothing when the line was finished or never begun, so it can be called after a
        // failure at any point.
        if (open_) std::fputc('\n', stderr);
        open_ = false;
    }

private:
    int shown_ = -1;
    bool open_ = false;
};

// Beside the MMp file: the FID and IID of every identifier, from which the
// run's standard tables restore them, and the individuals of the input left
// out with the reason, so that the run's remove list names everyone of the
// input who is not in its analysis (written, empty, every time, so that no
// older list outlives the file).
void write_identifiers_beside(const std::string &mmp_path, const std::vector<mmp_individual> &individuals,
                              const std::vector<left_out_individual> &left_out) {
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> rows;
    rows.reserve(individuals.size());
    for (const mmp_individual &i : individuals) rows.push_back({i.id, {i.fid, i.iid}});
    // A table_error is passed on as an mmp_error with the same text, so a failure here reaches the
    // callback in the same form as the other failures to write.
    try {
        write_identifier_map(identifier_map_path(mmp_path), rows);
        write_left_out_list(left_out_path(mmp_path), left_out);
    } catch (const table_error &e) {
        throw mmp_error(e.what());
    }
}

// --iid is tested first and therefore wins: with both --iid and --id fid_iid the identifiers are
// the IIDs alone. The parser admits only three values of --id, so what falls through is "auto".
identifier_form form_of(const mmp_options &o) {
    if (o.iid_only || o.id == "iid") return identifier_form::individual_only;
    if (o.id == "fid_iid") return identifier_form::family_and_individual;
    return identifier_form::automatic;
}

// The values are matched to the fields by position. The first three are all strings, so swapping
// two of them would still compile and read the wrong file for each purpose.
individual_sources sources_of(const mmp_options &o) { return {o.pheno, o.fam, o.groups, form_of(o), o.zero_one}; }

// Phenotypes, sexes, identifiers and groups of the individuals, by the
// options; what was taken from where goes to standard error.
void describe_individuals(const mmp_options &o, std::vector<mmp_individual> &individuals) {
    // Calls the overload with three arguments, not itself. Both conversions build their sources
    // through sources_of(), so the options mean the same for either input.
    describe_individuals(sources_of(o), individuals, "mmp");
}

// The relationship matrix of the fileset as PREFIX.grm.bin, .grm.N.bin and
// .grm.id, the values the MMp file would hold rounded to float32, and every
// pair's count the SNPs used (missing genotypes count as the SNP's mean,
// so no pair has a count of its own); beside them PREFIX.fam with the sex
// and status the MMp records would hold, and the identifier map and
// left-out list the run's tables read.
void write_relationship_files(const std::string &prefix, const std::vector<mmp_individual> &written,
                              const std::vector<left_out_individual> &left_out, const genotype_relationship &mmp,
                              const std::vector<std::size_t> &kept) {
    // `ids` follows the order of `written`, and `written` must be parallel to `kept`: entry i of
    // both is the same individual. The value callback relies on this when it looks up row kept[i]
    // of the matrix, otherwise values would be filed under the wrong identifiers.
    std::vector<grm::grm_identity> ids;
    ids.reserve(written.size());
    for (const mmp_individual &ind : written) ids.push_back({ind.fid, ind.iid, 0});
    // A float holds whole numbers exactly up to 16777216; a larger SNP count may be rounded to a
    // neighbouring value.
    const auto snps = static_cast<float>(mmp.snps_used);
    grm::write_grm_files(
        prefix, ids, [&mmp, &kept](std::size_t i, std::size_t j) { return static_cast<float>(mmp.at(kept[i], kept[j])); },
        [snps](std::size_t, std::size_t) { return snps; });
    write_fam_file(prefix + ".fam", written);
    write_identifiers_beside(prefix, written, left_out);
}

// A parameter file for the MMp file just written, with every path quoted
// and an l_id that keeps every identifier whole.
void write_parameter_template(const mmp_options &o, const std::vector<mmp_individual> &individuals) {
    // The limit applies to the path as given, without the quotes added further down, and counts
    // bytes rather than letters.
    if (o.out.size() > 50)
        throw mmp_error("the MMp path " + o.out + " has more than the 50 characters a parameter file holds; "
                        "write the MMp file nearer to the run's directory");
    // Starting at 1 keeps l_id positive even if there were no identifier to measure.
    std::size_t longest = 1;
    for (const mmp_individual &ind : individuals) longest = std::max(longest, ind.id.size());
    // Binary mode keeps the line ends as plain newlines on every platform.
    std::FILE *f = std::fopen(o.params.c_str(), "wb");
    if (f == nullptr) throw mmp_error("cannot write " + o.params);
    // Only the third and fifth lines depend on the conversion: the quoted MMp path and the longest
    // identifier. The two arguments must stay in that order to match %s and %zu.
    std::fprintf(f,
                 "run01    extension of every output file name (1 to 5 characters)\n"
                 "\"results/\"    output directory, relative to where the run starts (must exist, ends in /)\n"
                 "%s    MMp file\n"
                 "\"exclude.txt\"    exclusion file (need not exist: then nobody is excluded)\n"
                 "%zu    identifier length l_id: the longest identifier, so every identifier is kept whole\n"
                 "20    minimum cluster size\n"
                 "1    output level (2 = detailed)\n"
                 "-1    maximum number of significant dimensions (-1 = from the data)\n"
                 "-1    SNP number used (-1 = from the data)\n",
                 quoted_parameter_text(o.out).c_str(), longest);
    // Output is buffered, so a full disk may show itself only when the file is closed.
    if (std::fclose(f) != 0) throw mmp_error("cannot write " + o.params);
    std::printf("wrote %s: a parameter file for %s (check the output directory and the exclusion file)\n",
                o.params.c_str(), o.out.c_str());
}

// The files the conversion reads, which none of its outputs may replace.
int refuse_outputs_over_inputs(const mmp_options &o) {
    // The list grows as the checks proceed: each output that passes is added to it, so a later
    // output is held against the earlier outputs as well as the inputs. With --out a.mmp and
    // --params a.mmp, for example, the second is checked against the first. The first refusal is
    // returned at once and becomes the exit status.
    std::vector<guarded_file> inputs;
    if (!o.bfile.empty())
        for (const char *suffix : {".bed", ".bim", ".fam"}) inputs.push_back({"a genotype input", o.bfile + suffix});
    if (!o.grm.empty())
        for (const char *suffix : {".grm.bin", ".grm.id", ".grm.N.bin"})
            inputs.push_back({"a relationship matrix input", o.grm + suffix});
    inputs.push_back({"the phenotype file", o.pheno});
    inputs.push_back({"the sex and status file", o.fam});
    inputs.push_back({"the group file", o.groups});
    if (!o.out.empty()) {
        if (const int rc = refuse_output_over("mmp", "--out", o.out, inputs); rc != exit_status::completed) return rc;
        inputs.push_back({"the MMp file it writes", o.out});
        if (const int rc = refuse_output_over("mmp", "--out", identifier_map_path(o.out), inputs);
            rc != exit_status::completed)
            return rc;
        inputs.push_back({"the identifier map it writes", identifier_map_path(o.out)});
    }
    if (!o.grm_out.empty()) {
        const grm::grm_files g = grm::grm_files::of(o.grm_out);
        // All five paths derived from the prefix are checked one by one, because a prefix that
        // looks harmless can still expand to an input, such as the .fam file of the fileset when
        // --grm-out repeats the --bfile prefix.
        for (const std::string &path : {g.matrix, g.counts, g.ids, o.grm_out + ".fam", identifier_map_path(o.grm_out)}) {
            if (const int rc = refuse_output_over("mmp", "--grm-out", path, inputs); rc != exit_status::completed)
                return rc;
            inputs.push_back({"a relationship matrix file it writes", path});
        }
    }
    // The parameter file comes last, so it is compared with everything gathered above.
    return refuse_output_over("mmp", "--params", o.params, inputs);
}

// The individuals of the fileset kept by --mind; the others get their
// reason in `left_out`.
std::vector<std::size_t> individuals_passing_mind(const mmp_options &o, const call_rate_scan &scan,
                                                  const std::vector<mmp_individual> &individuals,
                                                  std::vector<left_out_individual> &left_out) {
    // Returns positions in the .fam order, rising. The matrix is computed for these positions, so
    // entry k of the result becomes row k of it. Without --mind every position is returned.
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < individuals.size(); ++i) {
        // The optional is tested before it is read; the rate is over all SNPs of the fileset,
        // since no SNP filter has run yet.
        if (o.filters.mind && missing_rate_above(scan.missing_of_individual[i], scan.n_snp, *o.filters.mind)) {
            left_out.push_back({individuals[i].id, individuals[i].fid, individuals[i].iid, "low_call_rate"});
            continue;
        }
        chosen.push_back(i);
    }
    return chosen;
}

// Whether m x m doubles and a block of SNPs would take more than four fifths
// of what the system has available now: the rest is for the page cache of
// the .bed file and whatever else runs beside.
bool doubles_would_not_fit(std::size_t m) {
    const std::optional<std::size_t> available = available_memory();
    // When the system does not tell its free memory, double precision is kept.
    if (!available) return false;
    // Worked in floating point so that a large m cannot overflow. For m = 20000 the matrix takes
    // 3.2e9 bytes and the block 2^28, together about 3.47e9, so doubles are used from about 4.34e9
    // bytes available.
    const double needed = 8.0 * static_cast<double>(m) * static_cast<double>(m) + double(std::size_t{1} << 28);
    return needed > 0.8 * static_cast<double>(*available);
}

// Three numberings meet here and must not be mixed: positions in the .fam file (`individuals`,
// `scan`), rows of the matrix (`chosen`, `mmp.observed`) and rows of the output (`kept`,
// `written`). A matrix row k is individual chosen[k], and an output row i is matrix row kept[i].
void convert_bfile(const mmp_options &o) {
    std::vector<mmp_individual> individuals = read_fam(o.bfile + ".fam", o.zero_one);
    if (individuals.empty())
        throw mmp_error(o.bfile + ".fam holds no individuals (no line that is not blank); the .fam file names "
                                  "the individuals of the .bed file, one per line");
    const std::size_t n_snp = count_bim_snps(o.bfile + ".bim");
    if (n_snp == 0)
        throw mmp_error(o.bfile + ".bim holds no SNPs (no line that is not blank); the .bim file names the SNPs "
                                  "of the .bed file, one per line");
    // Must come before the filters, because the left-out entries copy the identifiers as they are
    // at that moment.
    describe_individuals(o, individuals);
    const std::size_t threads = command_threads(o, individuals.size(), n_snp);
    // Counts the missing genotypes of the whole fileset before any filter, both to apply --mind
    // and to report the rates as read.
    const call_rate_scan scan = scan_call_rates(o.bfile + ".bed", individuals.size(), n_snp, threads);
    std::vector<left_out_individual> left_out;
    const std::vector<std::size_t> chosen = individuals_passing_mind(o, scan, individuals, left_out);
    // The fileset is known to have individuals, so only --mind can have emptied the list, and its
    // value is therefore present for the message.
    if (chosen.empty())
        throw mmp_error("--mind " + rate_text(*o.filters.mind) + " leaves no individual of " + o.bfile +
                        ".fam: every one has a missing rate above it");
    progress_display progress;
    genotype_relationship mmp;
    // --single decides at once; otherwise the memory needed by the individuals left after --mind
    // decides, and the switch is announced because it changes the precision of the values.
    const bool single = o.single || doubles_would_not_fit(chosen.size());
    if (single && !o.single)
        std::fprintf(stderr, "vardelmotrix mmp: %zu x %zu doubles would not fit in the memory available: the "
                             "relationship matrix is accumulated in single precision (--single)\n",
                     chosen.size(), chosen.size());
    // The progress line is ended before the exception goes on, so that the error message starts on
    // a line of its own.
    try {
        mmp = single ? compute_genotype_relationship_single(o.bfile + ".bed", individuals.size(), n_snp, chosen,
                                                            o.filters, single_block_snps, std::ref(progress), threads)
                     : compute_genotype_relationship(o.bfile + ".bed", individuals.size(), n_snp, chosen, o.filters,
                                                     default_block_snps(chosen.size()), std::ref(progress), threads);
    } catch (...) {
        progress.close_line();
        throw;
    }
    // An individual with no observed genotype has a row of zeros, which no
    // run can use: it is left out unless asked for.
    std::vector<std::size_t> kept;  // rows of mmp
    std::string unobserved;
    std::size_t n_unobserved = 0;
    // For example, of five individuals --mind removes position 1, so `chosen` is 0, 2, 3, 4. If
    // row 2 (position 3) has no observed genotype, `kept` becomes 0, 1, 3 and the file holds
    // positions 0, 2 and 4.
    for (std::size_t k = 0; k < chosen.size(); ++k) {
        const mmp_individual &ind = individuals[chosen[k]];
        if (mmp.observed[k] > 0 || o.keep_unobserved) {
            kept.push_back(k);
        } else {
            left_out.push_back({ind.id, ind.fid, ind.iid, "no_genotype"});
        }
        // Counted whether the individual is kept or left out, since the message further down
        // covers both outcomes. Only the first three are named.
        if (mmp.observed[k] == 0) {
            if (++n_unobserved <= 3) unobserved += (unobserved.empty() ? "" : ", ") + ind.id;
        }
    }
    std::vector<mmp_individual> written;
    // Built in the order of `kept`, which is what lets the writers below pair identifier i with
    // matrix row kept[i].
    for (const std::size_t k : kept) written.push_back(individuals[chosen[k]]);
    std::string wrote;
    if (!o.out.empty()) {
        // The writer asks for values by output row, and the callback translates both indices into
        // matrix rows.
        write_mmp_file(o.out, written, static_cast<std::int64_t>(mmp.snps_used),
                       [&mmp, &kept](std::size_t i, std::size_t j) { return mmp.at(kept[i], kept[j]); }, threads);
        write_identifiers_beside(o.out, written, left_out);
        wrote = o.out;
    }
    if (!o.grm_out.empty()) {
        write_relationship_files(o.grm_out, written, left_out, mmp, kept);
        const grm::grm_files g = grm::grm_files::of(o.grm_out);
        wrote += (wrote.empty() ? "" : ", ") + g.matrix + ", " + g.counts + ", " + g.ids + ", " + o.grm_out + ".fam";
    }
    std::printf("vardelmotrix mmp: %zu individuals, %zu SNPs used, %zu dropped (monomorphic or fewer than two "
                "observed genotypes); wrote %s\n",
                written.size(), mmp.snps_used, mmp.snps_dropped, wrote.c_str());
    // Takes the unfiltered individuals, because the scan is indexed by .fam position.
    print_call_rates(scan, individuals);
    const genotype_filters &f = o.filters;
    if (f.mind || f.geno || f.maf) {
        // In the order they were applied, each counted among what it saw.
        std::string line = "filters       in this order:";
        const char *sep = " ";
        if (f.mind) {
            // The parentheses make a std::string first, so that the separator, a plain pointer,
            // can be joined to it.
            line += sep + ("--mind " + rate_text(*f.mind)) + " removed " +
                    std::to_string(individuals.size() - chosen.size()) + " of " +
                    std::to_string(individuals.size()) + " individuals";
            sep = ", then ";
        }
        if (f.geno) {
            line += sep + ("--geno " + rate_text(*f.geno)) + " removed " + std::to_string(mmp.snps_geno) + " of " +
                    std::to_string(n_snp) + " SNPs";
            sep = ", then ";
        }
        // --maf saw only the SNPs that --geno left: with 1000 SNPs and 50 removed by --geno, its
        // count is given out of 950.
        if (f.maf)
            line += sep + ("--maf " + rate_text(*f.maf)) + " removed " + std::to_string(mmp.snps_maf) + " of " +
                    std::to_string(n_snp - mmp.snps_geno) + " SNPs";
        std::printf("%s\n", line.c_str());
    }
    if (n_unobserved > 0)
        std::printf("missing       %zu individual(s) with no observed genotype at the SNPs used (%s%s) %s\n",
                    n_unobserved, unobserved.c_str(), n_unobserved > 3 ? ", ..." : "",
                    o.keep_unobserved ? "kept: their rows are 0, so a run cannot use them"
                                      : "left out; --keep-unobserved keeps them");
    print_counts(written);
    // Individuals of a low call rate that are in the file: their rows rest
    // on fewer genotypes than the others'.
    std::size_t low_kept = 0;
    std::string low_names;
    for (const std::size_t k : kept) {
        const std::size_t i = chosen[k];
        // The rate over all SNPs of the fileset, found by .fam position, not the rate over the
        // SNPs used.
        const double rate = 1.0 - static_cast<double>(scan.missing_of_individual[i]) / static_cast<double>(n_snp);
        // The order of the tests matters: the counter rises only for a low rate with some genotype
        // observed, and its new value then limits the names to three. Individuals with nothing
        // observed were reported above and are not counted again.
        if (rate < low_call_rate && mmp.observed[k] > 0 && ++low_kept <= 3)
            low_names += (low_names.empty() ? "" : ", ") + individuals[i].id + " " + rate_text(rate);
    }
    if (low_kept > 0)
        std::fprintf(stderr,
                     "vardelmotrix mmp: warning: %zu individual(s) with a call rate below %s are in %s (%s%s); "
                     "--mind %s leaves them out\n",
                     low_kept, rate_text(low_call_rate).c_str(), o.out.c_str(), low_names.c_str(),
                     low_kept > 3 ? ", ..." : "", rate_text(1.0 - low_call_rate).c_str());
    // Uses `written` rather than `individuals`, so l_id is measured on the identifiers that are in
    // the file.
    if (!o.params.empty()) write_parameter_template(o, written);
}

// The individuals come from the matrix's own identifier list and keep its order, since row i of
// the triangle belongs to the i-th of them. No one is filtered out here.
void convert_grm(const mmp_options &o) {
    const std::vector<mmp_individual> individuals = grm_individuals(o.grm, sources_of(o), "mmp");
    const std::size_t n = individuals.size();
    // The full matrix in float32 (the file's values, widened exactly as the
    // rows are written), read straight from the triangle.
    std::vector<float> full(n * n);
    try {
        const grm::triangle_file triangle(grm::grm_files::of(o.grm).matrix, n);
        triangle.fill_rows(full.data(), 0, n);
    } catch (const grm::grm_value_error &e) {
        // The reader knows only positions in the matrix, so the error is rewritten here, where the
        // individuals are at hand to name.
        throw named_value_error(e, individuals);
    }
    const std::int64_t n_snp = grm_snp_count(o.grm, n, o.snps);
    write_mmp_file(
        o.out, individuals, n_snp,
        [&full, n](std::size_t i, std::size_t j) { return static_cast<double>(full[i + j * n]); },
        command_threads(o, n, 0));
    // The empty list is written on purpose: everyone of the input is in the file, and a list from
    // an earlier conversion to the same path is replaced.
    write_identifiers_beside(o.out, individuals, {});
    std::printf("vardelmotrix mmp: %zu individuals, based on %lld SNPs; wrote %s\n", individuals.size(),
                static_cast<long long>(n_snp), o.out.c_str());
    print_counts(individuals);
    if (!o.params.empty()) write_parameter_template(o, individuals);
}

}  // namespace

// Declares the options and their dependencies; the work itself runs in the callback once the
// subcommand has been parsed.
void add_mmp_command(CLI::App &app) {
    CLI::App *mmp = app.add_subcommand("mmp", "write an MMp file from genotypes or a relationship matrix");
    // The options bind to fields of this struct by reference and are filled after this function
    // has returned. The callback's copy of the pointer keeps the struct alive until then.
    auto o = std::make_shared<mmp_options>();
    auto *bfile = mmp->add_option("--bfile", o->bfile,
                                  "binary genotype fileset PREFIX (PREFIX.bed, PREFIX.bim, PREFIX.fam)");
    auto *grm = mmp->add_option("--grm", o->grm,
                                "binary relationship matrix PREFIX (PREFIX.grm.bin, PREFIX.grm.id, PREFIX.grm.N.bin)");
    // Exactly one source can be in use, which is why the callback may choose the conversion by
    // looking at --bfile alone.
    bfile->excludes(grm);
    auto *out = mmp->add_option("--out", o->out, "the MMp file to write");
    mmp->add_option("--grm-out", o->grm_out,
                                    "with --bfile: also, or instead of --out, the relationship matrix as PREFIX.grm.bin, "
                                    "PREFIX.grm.N.bin, PREFIX.grm.id, with PREFIX.fam (sex, status) for `run --grm`")
                        ->needs(bfile);
    mmp->add_option("--id", o->id,
                    "identifiers: iid, fid_iid, or auto (IID when the IIDs are unique in the input, FID_IID otherwise)")
        ->check(CLI::IsMember({"auto", "iid", "fid_iid"}))
        ->capture_default_str();
    mmp->add_flag("--iid", o->iid_only, "the same as --id iid");
    mmp->add_option("--pheno", o->pheno,
                    "case-control status from a file of FID IID value lines: 1 control, 2 case, 0 or -9 missing "
                    "(individuals it does not name: missing)");
    mmp->add_option("--fam", o->fam,
                    "sex and status from a .fam file matched by FID and IID (for --grm, or instead of the fileset's)");
    mmp->add_flag("--1", o->zero_one, "phenotypes coded 0 control, 1 case (-9 missing)");
    mmp->add_flag("--single", o->single,
                  "with --bfile: accumulate the relationship matrix in single precision (half the memory and time; "
                  "about 1e-6 relative error, chosen when the doubles would not fit)")
        ->needs(bfile);
    mmp->add_flag("--keep-unobserved", o->keep_unobserved,
                  "keep individuals with no observed genotype (their rows are 0; by default they are left out)");
    mmp->add_option("--params", o->params,
                    "also write a parameter file for the MMp file: quoted paths, l_id of the longest identifier")
        ->needs(out);
    mmp->add_option("--groups", o->groups, "file of 'identifier group' lines, identifiers as written to the MMp file (others are in group 1)");
    // Bounded by the largest 32-bit integer although it is stored in 64 bits.
    mmp->add_option("--snps", o->snps, "number of SNPs of the relationship matrix (default: mean of PREFIX.grm.N.bin)")
        ->check(CLI::Range(std::int64_t{1}, std::int64_t{std::numeric_limits<std::int32_t>::max()}))
        ->needs(grm);
    mmp->add_option("--threads", o->threads,
                    "threads for reading the genotypes, their product and writing the file (default: by the "
                    "size of the work and the cores free); the file is the same for every count")
        ->check(CLI::Range(1, 4096));
    // Taking 0 or 1 values is what allows --mind alone; --geno and --maf below work the same way.
    // The text is not checked here but in the callback, through filter_value().
    CLI::Option *mind = mmp->add_option("--mind", o->mind_text,
                                        "leave out individuals whose missing rate over every SNP is above the "
                                        "value (0.1 when given alone); applied first")
                            ->type_name("[RATE]")
                            ->expected(0, 1)
                            ->needs(bfile);
    CLI::Option *geno = mmp->add_option("--geno", o->geno_text,
                                        "leave out SNPs whose missing rate over the individuals left is above "
                                        "the value (0.1 when given alone); applied after --mind")
                            ->type_name("[RATE]")
                            ->expected(0, 1)
                            ->needs(bfile);
    CLI::Option *maf = mmp->add_option("--maf", o->maf_text,
                                       "leave out SNPs whose minor-allele frequency over the individuals left "
                                       "is below the value (0.01 when given alone); applied last")
                           ->type_name("[FREQUENCY]")
                           ->expected(0, 1)
                           ->needs(bfile);
    mmp->footer(
        "Quality control: --mind, then --geno, then --maf (the order of binary-fileset toolkits in one\n"
        "command), each counted in the output; the call rates of the individuals and SNPs as read, and the\n"
        "individuals below 0.95, are reported, and those left in the file are warned of. The individuals\n"
        "left out are listed in OUT.leftout for the run's remove list.\n"
        "Missing genotypes: a SNP's allele frequency is taken over the observed genotypes, and a missing\n"
        "genotype is standardised to 0 (the SNP's mean); SNPs that are monomorphic or have fewer than two\n"
        "observed genotypes are dropped; individuals with no observed genotype at the SNPs used are left out\n"
        "(--keep-unobserved keeps them). Counts of status and sex go to standard output.\n"
        "Exit status: 0 written, 2 an input that cannot be used (message on standard error, no file\n"
        "written), 1 out of memory, 64 a usage error or an output path (--out, its identifier map,\n"
        "--params) that names one of the inputs.\n");
    mmp->callback([o, mind, geno, maf] {
        if (o->bfile.empty() && o->grm.empty()) {
            std::fprintf(stderr, "vardelmotrix mmp: give --bfile PREFIX or --grm PREFIX\n");
            std::exit(2);
        }
        if (o->out.empty() && o->grm_out.empty()) {
            std::fprintf(stderr, "vardelmotrix mmp: give --out FILE%s\n", o->bfile.empty() ? "" : " or --grm-out PREFIX");
            std::exit(64);
        }
        if (o->out.empty() && !o->grm.empty()) {
            std::fprintf(stderr, "vardelmotrix mmp: --grm needs --out FILE\n");
            std::exit(64);
        }
        // Done before any file is read or written, so a refused path leaves the inputs as they
        // were.
        if (const int rc = refuse_outputs_over_inputs(*o); rc != exit_status::completed) std::exit(rc);
        // Each entry ties an option to its text and to the filter it sets, so the three share one
        // piece of checking.
        for (const auto &[option, text, value] : {std::tuple{mind, &o->mind_text, &o->filters.mind},
                                                   std::tuple{geno, &o->geno_text, &o->filters.geno},
                                                   std::tuple{maf, &o->maf_text, &o->filters.maf}}) {
            // Leaving the optional empty is what switches a filter off.
            if (option->count() == 0) continue;
            const std::string problem = filter_value(option->get_name(), *text, *value);
            if (!problem.empty()) {
                std::fprintf(stderr, "vardelmotrix mmp: %s\n", problem.c_str());
                std::exit(64);
            }
        }
        // std::bad_alloc has to be caught first: it derives from std::exception, and the general
        // handler would report it with status 2 instead of 1.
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
