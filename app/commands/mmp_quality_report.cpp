/*
 * Prints the quality summary of a conversion: call rates of individuals and SNPs, then counts of
 * status and sex with the longest identifier. Rates are derived from missing-genotype counts by
 * one helper that serves both individuals and SNPs, with a callback supplying the names. The
 * call-rate part describes the input before filtering, while the counts describe whatever list the
 * caller passes. Nothing is kept between calls.
 */
#include "commands/mmp_quality_report.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace vdx::cli::mmp_report {

// "0.95" and the like: a rate in four significant digits.
std::string rate_text(double rate) {
    // Four digits turn 0.98765 into 0.9877, and 0.99996 into 1, so a printed 1 need not mean that
    // nothing was missing.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4g", rate);
    return buf;
}

namespace {

// The call rates of the fileset as read, before any filter: the lowest, the
// median and how many are below `low_call_rate`, naming the first three.
struct rate_summary {
    // These defaults are what an empty input reports.
    double lowest = 1.0;
    std::size_t lowest_at = 0;
    double median = 1.0;
    std::size_t below = 0;
    std::string first_below;
};

// `missing[i]` counts the missing genotypes of item i out of `total`; `name` is called only for
// the first three items below the limit.
rate_summary summarise_rates(const std::vector<std::size_t> &missing, std::size_t total,
                             const std::function<std::string(std::size_t)> &name) {
    rate_summary r;
    if (missing.empty() || total == 0) return r;
    std::vector<double> rates(missing.size());
    for (std::size_t i = 0; i < missing.size(); ++i) {
        rates[i] = 1.0 - static_cast<double>(missing[i]) / static_cast<double>(total);
        // The first item is always taken, and the strict comparison keeps the earliest of equal
        // rates.
        if (rates[i] < r.lowest || i == 0) {
            r.lowest = rates[i];
            r.lowest_at = i;
        }
        if (rates[i] < low_call_rate) {
            // The count goes on past three while the names stop.
            if (++r.below <= 3) r.first_below += (r.first_below.empty() ? "" : ", ") + name(i);
        }
    }
    if (r.below > 3) r.first_below += ", ...";
    std::vector<double> sorted = rates;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    // An even count averages the middle two: 0.9, 0.96, 0.98 and 1 give 0.97.
    r.median = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2.0;
    return r;
}

}  // namespace

// `individuals` must be the unfiltered list in .fam order, because the scan's positions index it
// directly.
void print_call_rates(const call_rate_scan &scan, const std::vector<mmp_individual> &individuals) {
    const rate_summary ind = summarise_rates(scan.missing_of_individual, scan.n_snp,
                                             [&](std::size_t i) { return individuals[i].id; });
    // Here the total is the number of individuals; SNPs are numbered from 1.
    const rate_summary snp = summarise_rates(scan.missing_of_snp, scan.n_ind,
                                             [](std::size_t s) { return "SNP " + std::to_string(s + 1); });
    std::printf("call rates    individuals: lowest %s (%s), median %s; %zu below %s%s%s%s\n",
                rate_text(ind.lowest).c_str(), individuals.empty() ? "" : individuals[ind.lowest_at].id.c_str(),
                rate_text(ind.median).c_str(), ind.below, rate_text(low_call_rate).c_str(),
                ind.below > 0 ? " (" : "", ind.first_below.c_str(), ind.below > 0 ? ")" : "");
    std::printf("call rates    SNPs: lowest %s (SNP %zu of the .bim), median %s; %zu below %s\n",
                rate_text(snp.lowest).c_str(), snp.lowest_at + 1, rate_text(snp.median).c_str(), snp.below,
                rate_text(low_call_rate).c_str());
}

// The counts of the individuals written, and the longest identifier.
void print_counts(const std::vector<mmp_individual> &individuals) {
    std::size_t cases = 0, controls = 0, males = 0, females = 0, longest = 0;
    const mmp_individual *longest_one = nullptr;
    for (const mmp_individual &ind : individuals) {
        // Each comparison adds 0 or 1. Codes other than 1 and 2 fall into "unknown", found by
        // subtraction below.
        cases += ind.dx == 2;
        controls += ind.dx == 1;
        males += ind.sex == 1;
        females += ind.sex == 2;
        // The first of equally long identifiers is shown; the pointer stays null if there is none.
        if (ind.id.size() > longest) {
            longest = ind.id.size();
            longest_one = &ind;
        }
    }
    const std::size_t n = individuals.size();
    std::printf("status        %zu cases, %zu controls, %zu unknown\n", cases, controls, n - cases - controls);
    std::printf("sex           %zu males, %zu females, %zu unknown\n", males, females, n - males - females);
    if (longest_one != nullptr)
        std::printf("identifiers   longest %zu characters (%s): l_id %zu keeps every identifier whole\n", longest,
                    longest_one->id.c_str(), longest);
    if (cases == 0 || controls == 0)
        std::fprintf(stderr,
                     "vardelmotrix mmp: warning: %zu cases and %zu controls: matching needs both; give the status with "
                     "--pheno or --fam\n",
                     cases, controls);
}

}  // namespace vdx::cli::mmp_report
