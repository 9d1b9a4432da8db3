// One streaming pass over an MMp file: its header lines and its records,
// with what a run would make of them.
#pragma once

#include "inputs/check_support.h"
#include "inputs/item_scanner.h"
#include "inputs/input_check.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace vdx::cli::check_detail {

struct mmp_record {
    std::string id;
    std::int64_t line = 0;
    std::int32_t dx = 0;
    bool excluded = false;
};

struct mmp_scan {
    std::vector<mmp_record> records;
    bool complete = false;
};

// The two header lines (number of individuals, number of SNPs) into `c`;
// `usable` when the records can be read after them.
void check_mmp_header(item_scanner &in, std::string_view bytes, const std::string &file, cohort_summary &c,
                      check_report &report, bool &usable);

// `excluding`: the identifiers of the exclusion list as the run keeps them;
// each takes out the first individual that matches it.
mmp_scan scan_mmp_records(item_scanner &in, const std::string &file, std::int64_t n,
                          const std::unordered_set<std::string> &excluding, std::size_t id_chars,
                          check_report &report);

}  // namespace vdx::cli::check_detail
