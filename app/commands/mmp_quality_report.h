// The quality-control report of `vardelmotrix mmp` on standard output: the
// counts of the individuals written and the call rates of the fileset.
#pragma once

#include "genotypes/mmp_files.h"
#include "genotypes/mmp_genotypes.h"

#include <string>
#include <vector>

namespace vdx::cli::mmp_report {

// "0.95" and the like: a rate in four significant digits.
std::string rate_text(double rate);

// Call rates below this are named in the report and warned of when kept.
inline constexpr double low_call_rate = 0.95;

// The counts of the individuals written, and the longest identifier.
void print_counts(const std::vector<mmp_individual> &individuals);

// The call rates of individuals and SNPs before any filter: the lowest, the
// median and how many are below `low_call_rate`.
void print_call_rates(const call_rate_scan &scan, const std::vector<mmp_individual> &individuals);

}  // namespace vdx::cli::mmp_report
