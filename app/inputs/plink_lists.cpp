/*
 * Reads PLINK individual lists and turns them into MMp identifiers through the identifier map
 * beside the MMp file. A list becomes FID and IID pairs, which are looked up under one joined key
 * among the individuals in the file and then among those left out. The same keys serve to
 * recognise a PLINK list given where the library's own exclusion list belongs, which the check
 * before a run reports as an error.
 */
#include "inputs/plink_lists.h"

#include "inputs/input_check.h"
#include "genotypes/mmp_files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace vdx::cli {
namespace {

// The newline keeps pairs apart that would otherwise join alike, such as "AB" "C" and "A" "BC"; a
// field read from a single line cannot hold one.
std::string pair_key(std::string_view fid, std::string_view iid) {
    return std::string(fid) + '\n' + std::string(iid);
}

}  // namespace

std::vector<listed_pair> read_plink_list(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw table_error("cannot read " + path + ": " + std::strerror(errno));
    std::vector<listed_pair> list;
    std::string line;
    std::int64_t number = 0;
    bool first = true;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto f = split_fields(line);
        if (f.empty()) continue;
        // Only the first line that is not blank can be a header; a later line starting with FID is
        // an individual.
        const bool header = first && (f[0] == "FID" || f[0] == "#FID");
        first = false;
        if (header) continue;
        if (f.size() < 2)
            throw table_error(path + " line " + std::to_string(number) +
                              " holds one value; a line of a PLINK individual list holds FID and IID");
        list.push_back({std::string(f[0]), std::string(f[1]), number});
    }
    // getline stops both at the end of the file and on a read error; bad() tells the error from
    // the end.
    if (in.bad()) throw table_error("cannot read " + path);
    return list;
}

std::optional<mmp_individuals> read_mmp_individuals(const std::string &mmp_file) {
    const std::string map_path = identifier_map_path(mmp_file);
    if (std::ifstream probe(map_path); !probe) return std::nullopt;
    mmp_individuals m;
    // Whole identifiers: the exclusion list holds them whole and the run
    // compares their first l_id characters.
    for (auto &row : read_identifier_map(map_path, static_cast<std::int32_t>(max_identifier_length)))
        m.in_file.push_back(row);
    m.left_out = read_left_out_list(left_out_path(mmp_file));
    return m;
}

translated_list translate_plink_list(const std::vector<listed_pair> &list, plink_list_kind kind,
                                     const mmp_individuals &individuals) {
    std::unordered_map<std::string, std::size_t> in_file;
    // emplace keeps the first index when a pair occurs twice in the map.
    for (std::size_t i = 0; i < individuals.in_file.size(); ++i)
        in_file.emplace(pair_key(individuals.in_file[i].second.first, individuals.in_file[i].second.second), i);
    std::unordered_set<std::string> left_out;
    for (const left_out_individual &r : individuals.left_out) left_out.insert(pair_key(r.fid, r.iid));
    translated_list t;
    // Marking by index gives the identifiers in the map's order and only once each, however often
    // the list repeats a pair. The counts go by list line, so `entries` is the sum of `in_file`,
    // `left_out` and `nobody`.
    std::vector<bool> named(individuals.in_file.size(), false);
    for (const listed_pair &e : list) {
        ++t.entries;
        const auto hit = in_file.find(pair_key(e.fid, e.iid));
        if (hit != in_file.end()) {
            ++t.in_file;
            named[hit->second] = true;
        } else if (left_out.count(pair_key(e.fid, e.iid)) > 0) {
            ++t.left_out;
        } else if (++t.nobody == 1) {
            t.first_nobody = e.fid + " " + e.iid;
        }
    }
    // One comparison serves both kinds. With A, B and C in the file and B on the list, remove
    // gives B, and keep gives A and C.
    for (std::size_t i = 0; i < named.size(); ++i)
        if (named[i] == (kind == plink_list_kind::remove)) t.identifiers.push_back(individuals.in_file[i].first);
    return t;
}

bool is_plink_list_for(const std::string &path, const mmp_individuals &individuals, std::size_t id_chars) {
    std::vector<listed_pair> list;
    try {
        list = read_plink_list(path);
    } catch (const table_error &) {
        return false;  // a line of one value: the library's own form
    }
    std::unordered_set<std::string> ids, pairs;
    for (const auto &[id, fid_iid] : individuals.in_file) {
        // Identifiers and first values are both cut to id_chars before they are compared, so they
        // match as they would in the run.
        ids.insert(kept_identifier(id, id_chars));
        pairs.insert(pair_key(fid_iid.first, fid_iid.second));
    }
    bool some_pair = false;
    for (const listed_pair &e : list) {
        // A single first value that matches an identifier settles it as the library's form,
        // whatever pairs came before. An empty list ends with false as well.
        if (ids.count(kept_identifier(e.fid, id_chars)) > 0) return false;
        some_pair = some_pair || pairs.count(pair_key(e.fid, e.iid)) > 0;
    }
    return some_pair;
}

void check_plink_exclusion_list(const run_parameters &p, const std::string &params_path, check_report &report) {
    if (p.exclusion.empty() || p.mmp.empty()) return;
    // An exclusion file that cannot be opened is passed over here; read_run_parameters already
    // warns when it does not exist.
    if (std::ifstream probe(p.exclusion); !probe) return;
    std::optional<mmp_individuals> people;
    try {
        people = read_mmp_individuals(p.mmp);
        if (!people || !is_plink_list_for(p.exclusion, *people, p.id_chars)) return;
    } catch (const table_error &) {
        return;  // an identifier map that cannot be read tells nothing here
    }
    report.add(severity::error, p.exclusion,
               "holds FID IID pairs of " + identifier_map_path(p.mmp) +
                   " (a PLINK --remove list); the run reads the first value of a line, the FID, as the MMp "
                   "identifier and would exclude nobody by it: write the run's list with `vardelmotrix exclude " +
                   params_path + " --out exclude_ids.txt --next-params next_params.txt` and run next_params.txt");
}

}  // namespace vdx::cli
