// Identifiers as the library keeps them, and whether they stay apart.
#include "inputs/input_check.h"

#include "inputs/check_support.h"

#include <algorithm>
#include <unordered_map>

namespace vdx::cli {

using namespace check_detail;

// The identifier as the library keeps it: cut or blank-padded to `length`.
std::string kept_identifier(std::string_view id, std::size_t length) {
    // Padding makes identifiers that differ only in trailing blanks equal: at length 4, "AB" and
    // "AB " both become "AB" and two blanks, while "ABCDE" becomes "ABCD".
    std::string k(id.substr(0, std::min(id.size(), length)));
    k.resize(length, ' ');
    return k;
}

// After sorting, the longest prefix shared by any two identifiers is found between neighbours, so
// one pass is enough. "FAM1", "FAM12" and "FAM2" share 4 and then 3 characters, which gives 5.
// Identifiers equal at full length give no value; an empty or single-entry list gives 1.
std::optional<std::int32_t> smallest_separating_l_id(std::vector<std::string> ids) {
    for (std::string &id : ids) id = kept(id, id_length);
    std::sort(ids.begin(), ids.end());
    std::size_t longest_common = 0;
    for (std::size_t k = 1; k < ids.size(); ++k) {
        if (ids[k] == ids[k - 1]) return std::nullopt;
        const auto m = std::mismatch(ids[k].begin(), ids[k].end(), ids[k - 1].begin());
        longest_common = std::max(longest_common, static_cast<std::size_t>(m.first - ids[k].begin()));
    }
    return static_cast<std::int32_t>(longest_common + 1);
}

void check_identifiers_unique(const std::vector<std::string> &ids, const std::vector<std::int64_t> &lines,
                              std::int32_t l_id, const std::string &where, std::string_view unit,
                              check_report &report) {
    // Clamped before the cast, since a negative l_id would turn into a huge length.
    const std::size_t chars = static_cast<std::size_t>(std::clamp<std::int32_t>(l_id, 0, id_length));
    std::unordered_map<std::string, std::size_t> first;
    examples pairs;
    std::int64_t individuals_alike = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        // emplace leaves the first holder of a key in place, so three identifiers alike count as
        // two, each paired with the first.
        const auto [it, inserted] = first.emplace(kept(ids[k], chars), k);
        if (inserted) continue;
        ++individuals_alike;
        const std::size_t f = it->second;
        pairs.add(std::string(unit) + " " + std::to_string(lines[f]) + " " + ids[f] + " and " + std::string(unit) +
                  " " + std::to_string(lines[k]) + " " + ids[k]);
    }
    if (pairs.count() == 0) return;
    const auto separating = smallest_separating_l_id(ids);
    std::string advice;
    // A clash means a shared prefix of at least chars characters, so a separating length, where
    // there is one, is above chars and some advice is given.
    if (!separating)
        advice = "some identifiers are equal in full (or in their first 35 characters), so no l_id keeps them apart: "
                 "make them unique";
    else if (*separating > static_cast<std::int32_t>(chars))
        advice = "l_id " + std::to_string(*separating) + " is the smallest that keeps every identifier apart";
    report.add(severity::error, where,
               std::to_string(individuals_alike) + " individual(s) share their first " + std::to_string(chars) +
                   " characters (l_id) with an earlier one, so the run cannot tell them apart: " + pairs.list() +
                   "; " + advice);
}

}  // namespace vdx::cli
