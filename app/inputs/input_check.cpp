/*
 * Checks the inputs of a run before it starts and gathers what it finds in one report. The
 * parameters come first, then the exclusion list, then the cohort, taken either from the caller or
 * from the mapped MMp file. Both sources end up as an mmp_scan, so one routine judges identifiers,
 * exclusions and status counts for either. Each stage needs the one before it, so the checks
 * return early with the findings so far once a stage leaves nothing usable.
 */
#include "inputs/input_check.h"

#include "inputs/check_support.h"
#include "inputs/item_scanner.h"
#include "inputs/mmp_record_scan.h"
#include "inputs/plink_lists.h"

#include "engine/spectral/critical_value.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace vdx::cli {

using namespace check_detail;

// ---------------------------------------------------------------------------
// The eigengap heuristic's critical value for the whole cohort, by the
// library's own functions: at or below zero the run falls back on the noise
// floor; above zero but below the largest gap noise makes in a typical
// homogeneous cohort it keeps the formula, and such gaps count as dimensions.

namespace {

std::string fixed6(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

void check_critical_value(const cohort_summary &c, const std::string &file, check_report &report) {
    // The upper limits keep the casts below within 32 bits; a cohort below the smallest measured
    // size gets no finding.
    if (c.n_ind < spectral::smallest_measured_cohort || c.n_ind > std::numeric_limits<std::int32_t>::max() ||
        c.n_snp > std::numeric_limits<std::int32_t>::max())
        return;
    const auto m = static_cast<std::int32_t>(c.n_ind);
    const auto n_snp = static_cast<std::int32_t>(c.n_snp);
    // By the formula in the message, 2.7/m drops below 0.00016 once m passes 16875, and only the
    // SNP term can then hold the value above zero. For 20000 individuals and 500000 SNPs it is
    // 0.000135 - 0.00016 + 0.0000046, printed as -0.000020.
    const double formula = spectral::eigengap_formula_value(m, n_snp);
    const double noise = spectral::eigengap_typical_null_gap(m, n_snp);
    if (formula > noise) return;
    const std::string cohort = "for " + std::to_string(m) + " individuals and " + std::to_string(n_snp) +
                               " SNPs the eigengap heuristic's critical value (2.7/m - 0.00016) + 2.3/n_snp is " +
                               fixed6(formula);
    // Only values at or below the typical noise gap get here; the sign decides which of the two
    // consequences is reported.
    if (formula <= 0.0)
        report.add(severity::warning, file,
                   cohort + ", at or below zero, so every gap would exceed it: the run compares the gaps with the "
                            "noise floor of a cohort of this size instead (" +
                            fixed6(spectral::eigengap_noise_floor(m, n_snp)) +
                            "); its log says so under the critical value");
    else
        report.add(severity::warning, file,
                   cohort + ", near zero: below the largest gap that noise alone makes in a typical homogeneous "
                            "cohort of this size (" + fixed6(noise) +
                            "), so the count will likely take noise for ancestry dimensions, up to max_sig_ev; set "
                            "max_sig_ev to the number of dimensions expected plus one, or compare the eigen_gap file "
                            "with the noise floor for this size (" +
                            fixed6(spectral::eigengap_noise_floor(m, n_snp)) + ")");
}

// Declared ahead because check_inputs calls it before its definition. The unnamed namespace blocks
// of one source file are the same namespace, so the two belong together.
void check_cohort(const run_parameters &pr, const std::string &input, const std::vector<listed_identifier> &entries,
                  const mmp_scan &scan, char choice, check_report &report);

// The records of a given cohort as the MMp scan would give them: each
// exclusion entry takes out the first individual it matches.
mmp_scan scan_given_cohort(const given_cohort &g, const std::unordered_set<std::string> &excluding,
                           std::size_t id_chars) {
    // The identifiers, lines and status values are read by one index, so the three lists must be
    // equally long.
    mmp_scan scan;
    std::unordered_set<std::string> claimed;
    for (std::size_t i = 0; i < g.ids.size(); ++i) {
        mmp_record r;
        r.id = g.ids[i];
        r.line = g.lines[i];
        r.dx = g.status[i];
        const std::string k = kept(r.id, id_chars);
        // The insert runs only for listed keys and succeeds once per key. If two individuals share
        // a listed key, the first is excluded and the second stays; listing that key twice changes
        // nothing, since the set holds it once.
        r.excluded = excluding.count(k) != 0 && claimed.insert(k).second;
        scan.records.push_back(std::move(r));
    }
    // Nothing is parsed here that could break off, so the scan counts as complete.
    scan.complete = true;
    return scan;
}

}  // namespace

check_report check_inputs(const std::string &params_path, char choice, check_depth depth, const given_cohort *given) {
    check_report report;
    const auto p = read_run_parameters(params_path, report, given == nullptr);
    if (!p) return report;

    std::vector<listed_identifier> entries;
    // Tests only that the file exists; one that exists but cannot be opened is reported by the
    // reader below.
    const bool have_exclusions = !p->exclusion.empty() && ::access(p->exclusion.c_str(), F_OK) == 0;
    if (have_exclusions) entries = read_exclusion_list(p->exclusion, report);
    if (have_exclusions) check_plink_exclusion_list(*p, params_path, report);

    if (given != nullptr && !given->usable) return report;
    // The records are already in memory, so this path runs all the cohort checks whatever the
    // depth.
    if (given != nullptr) {
        report.cohort.n_ind = static_cast<std::int64_t>(given->ids.size());
        report.cohort.n_snp = given->n_snp;
        check_critical_value(report.cohort, given->name, report);
        std::unordered_set<std::string> excluding;
        // Keys are cut and padded to the same id_chars as the records; with another length,
        // entries would miss their individuals.
        for (const listed_identifier &e : entries) excluding.insert(kept(e.text, p->id_chars));
        check_cohort(*p, given->name, entries, scan_given_cohort(*given, excluding, p->id_chars), choice, report);
        return report;
    }
    if (p->mmp.empty() || ::access(p->mmp.c_str(), R_OK) != 0) return report;
    mapped_file f(p->mmp);
    if (!f.ok()) {
        report.add(severity::error, p->mmp, "cannot be read (" + f.error() + ")", true);
        return report;
    }
    const std::string_view bytes = f.bytes();
    check_text_form(bytes.substr(0, depth == check_depth::full ? bytes.size() : std::min<std::size_t>(bytes.size(), 1 << 16)),
                    p->mmp, severity::error, report, true);
    // The mark is skipped so that the header can still be read after it has been reported. The
    // scanner only views the mapped bytes, so f must outlive it.
    item_scanner in(starts_with_bom(bytes) ? bytes.substr(3) : bytes);
    bool usable = false;
    check_mmp_header(in, bytes, p->mmp, report.cohort, report, usable);
    if (!usable) return report;
    check_critical_value(report.cohort, p->mmp, report);
    // Every record takes a line at least: a character and a line end.
    const auto n = static_cast<std::uint64_t>(report.cohort.n_ind);
    // The last record may lack its line end, hence the minus one: 1000 individuals need at least
    // 1999 bytes. Without the test for n > 0, the unsigned subtraction would wrap for n = 0 and
    // reject the file.
    if (n > 0 && 2 * n - 1 > bytes.size()) {
        report.add(severity::error, p->mmp,
                   "announces " + std::to_string(n) + " individuals, more records than its " +
                       std::to_string(bytes.size()) + " bytes can hold: the run would fail",
                   true);
        return report;
    }
    // The checks above need little more than the header and the file size; those below go through
    // every record.
    if (depth != check_depth::full) return report;

    std::unordered_set<std::string> excluding;
    for (const listed_identifier &e : entries) excluding.insert(kept(e.text, p->id_chars));
    const mmp_scan scan = scan_mmp_records(in, p->mmp, report.cohort.n_ind, excluding, p->id_chars, report);
    // Counts from a partly read file would give false findings about unmatched entries and missing
    // cases or controls.
    if (!scan.complete) return report;
    check_cohort(*p, p->mmp, entries, scan, choice, report);
    return report;
}

namespace {

// What the records say about the run: identifiers apart in their first
// l_id characters, whom the exclusion list takes out, and enough of the
// analysis left for the choice. `input` names the records' file.
void check_cohort(const run_parameters &pr, const std::string &input, const std::vector<listed_identifier> &entries,
                  const mmp_scan &scan, char choice, check_report &report) {
    const run_parameters *const p = &pr;
    report.cohort.mmp_read = true;

    std::vector<std::string> ids;
    std::vector<std::int64_t> lines;
    ids.reserve(scan.records.size());
    for (const mmp_record &r : scan.records) {
        ids.push_back(r.id);
        lines.push_back(r.line);
        report.cohort.longest_identifier = std::max(report.cohort.longest_identifier, r.id.size());
    }
    // Whether identifiers stay apart depends on l_id itself, so this is left out when it was not
    // read; the matching below uses id_chars.
    if (p->l_id_read) check_identifiers_unique(ids, lines, p->l_id, input, "line", report);

    // Who the exclusion list takes out: the first individual whose first
    // l_id characters match each entry.
    std::unordered_map<std::string, std::vector<std::size_t>> by_kept;
    // Positions are added in record order, so the front of each list is the first individual with
    // that key.
    for (std::size_t k = 0; k < ids.size(); ++k) by_kept[kept(ids[k], p->id_chars)].push_back(k);
    examples unmatched, ambiguous;
    // This lookup only produces findings; who is left out was already settled by the excluded flag
    // of each record.
    for (const listed_identifier &e : entries) {
        const auto hit = by_kept.find(kept(e.text, p->id_chars));
        if (hit == by_kept.end()) {
            unmatched.add("line " + std::to_string(e.line) + " " + e.text);
            continue;
        }
        if (hit->second.size() > 1) ambiguous.add("line " + std::to_string(e.line) + " " + e.text);
    }
    if (unmatched.count() > 0)
        report.add(severity::warning, p->exclusion,
                   std::to_string(unmatched.count()) + " identifier(s) match nobody in " + input +
                       " (in their first " + std::to_string(p->id_chars) + " characters): " + unmatched.list() +
                       "; they exclude nobody");
    if (ambiguous.count() > 0)
        report.add(severity::warning, p->exclusion,
                   std::to_string(ambiguous.count()) +
                       " identifier(s) match more than one individual; the run excludes only the first: " +
                       ambiguous.list());

    cohort_summary &c = report.cohort;
    for (std::size_t k = 0; k < scan.records.size(); ++k) {
        if (scan.records[k].excluded) continue;
        ++c.in_analysis;
        // A status other than 1 or 2 adds to neither count, so cases and controls together can be
        // fewer than in_analysis.
        c.cases += scan.records[k].dx == 2;
        c.controls += scan.records[k].dx == 1;
    }
    // The run uses at least three eigenvectors (the trivial one and two
    // more) where the bound allows it, and cannot compute more than the
    // analysis has individuals: its eigenvector step ends the run.
    const std::int64_t bound = p->max_dimensions == -1 ? c.n_ind : p->max_dimensions;
    if (c.in_analysis < std::min<std::int64_t>(3, bound))
        report.add(severity::error, input,
                   "the analysis holds " + std::to_string(c.in_analysis) + " individual(s) (" +
                       std::to_string(c.n_ind - c.in_analysis) + " excluded): the run uses at least " +
                       std::to_string(std::min<std::int64_t>(3, bound)) +
                       " eigenvectors, the trivial one included, and fails with fewer individuals after its "
                       "eigengap file is written");
    if (c.cases == 0 || c.controls == 0) {
        // Any choice but 0, C or c is treated as matching and makes the finding an error; for
        // those three it stays a warning.
        const bool matching = choice != 0 && choice != 'C' && choice != 'c';
        report.add(matching ? severity::error : severity::warning, input,
                   "the analysis holds " + std::to_string(c.cases) + " cases and " + std::to_string(c.controls) +
                       " controls (status 2 and 1): matching (choice M) needs both" +
                       (matching ? "" : "; on choice C every distance to the other status is missing (99999)"));
    }
}

}  // namespace

}  // namespace vdx::cli
