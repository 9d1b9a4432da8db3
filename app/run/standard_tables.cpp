/*
 * Turns the fixed-layout result files of a finished run into tab-separated tables: PCA scores and
 * eigenvalues, clusters with outliers, and the lists of people to keep and to remove.
 * write_standard_tables reads the eigenvector file first, because its row order is the one the
 * cluster and distance rows are matched to. Exclusions and cluster findings then gather in one
 * list of removals with a parallel flag per row, from which the last two tables are made. Two side
 * files beside the MMp file, the identifier map and the left-out list, are written and read here
 * too; they give back the FID and IID of shortened identifiers. Tables are built in memory by
 * table_file and reach the disk only on commit, and failures surface as table_error.
 */
#include "run/standard_tables.h"

#include "common/library_fields.h"
#include "match/result_fields.h"
#include "run/run_files.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string_view>

namespace vdx::cli {
namespace {

// The library's stand-in distance when nobody of the other status is left.
constexpr double no_partner_distance = 99999.0;

// Strips blanks and tabs only, so a carriage return would survive; read_lines has already dropped
// it. Text of nothing but blanks gives an empty string.
std::string trimmed(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t");
    return std::string(s.substr(first, last - first + 1));
}

// 1 - λ for the Laplacian eigenvalue λ as the tables write it, in nine
// significant digits (λ has six: more would show only its rounding).
std::string weight_eigenvalue(const std::string &laplacian) {
    char buf[32];
    // An eigenvalue of 0.123456 gives 0.876544.
    std::snprintf(buf, sizeof buf, "%.9g", 1.0 - std::strtod(laplacian.c_str(), nullptr));
    return buf;
}

std::string field(const std::string &line, std::size_t from, std::size_t width) {
    // substr throws when the start lies past the end, so a line too short for the column yields an
    // empty field instead. A column cut off by the end of the line gives what there is.
    if (from >= line.size()) return {};
    return trimmed(std::string_view(line).substr(from, width));
}

std::vector<std::string> read_lines(const std::string &path) {
    // Binary mode leaves line ends untranslated, so CR LF files read alike on every platform once
    // the CR is dropped. Blank lines are kept, because callers match files by line position and
    // count.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw table_error("cannot read " + path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    // getline stops both at the end and on a read failure; badbit tells them apart, so a partly
    // read file is not taken for a whole one.
    if (in.bad()) throw table_error("cannot read " + path);
    return lines;
}

// Takes a copy because it sorts. The input must not be empty: with n = 0 the even branch would
// index before the start. For 1, 2, 4, 9 the result is 3.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// A table is written under a fresh temporary name (never through a link)
// and renamed when complete, so a table under its own name is always whole.
class table_file {
public:
    // Rows collect in text_ and the disk is untouched until commit, so an exception while a table
    // is being built leaves an earlier table of that name as it was.
    explicit table_file(std::string path) : path_(std::move(path)) {}
    table_file(const table_file &) = delete;
    table_file &operator=(const table_file &) = delete;

    // One line: the fields joined by tabs, ended by LF.
    void row(const std::vector<std::string> &fields) {
        // Fields are written as they are, without quoting, so they must hold no tab or line break.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) text_ += '\t';
            text_ += fields[i];
        }
        text_ += '\n';
    }
    // The returned reference points into this object; callers that need the path later copy it, as
    // the list of written tables does.
    const std::string &commit() {
        std::string problem;
        if (!replace_file(path_, text_, problem)) throw table_error(problem);
        return path_;
    }

private:
    std::string path_;
    std::string text_;
};

using individual = eigenvector_row;

// The field `k` after the identifier; empty when the line has fewer.
std::string field_after_id(const std::string &line, std::size_t l_id, std::size_t k) {
    // k counts from 0, so dx is field 1, and the cluster number or distance is field 3.
    const std::vector<std::string> f = fields_after_id(line, l_id);
    return k < f.size() ? f[k] : std::string();
}


// Identifier of an exclusion line: its first value, unquoted, cut to l_id.
std::string exclusion_identifier(const std::string &line, std::size_t l_id) {
    std::string t = trimmed(line);
    if (!t.empty() && (t.front() == '"' || t.front() == '\'')) {
        const char q = t.front();
        std::string id;
        for (std::size_t i = 1; i < t.size(); ++i) {
            // Inside quotes a doubled quote stands for one and a single one ends the value: "a""b"
            // c gives a"b. Without a closing quote the rest of the line is taken.
            if (t[i] == q) {
                if (i + 1 < t.size() && t[i + 1] == q) {
                    id += q;
                    ++i;
                    continue;
                }
                break;
            }
            id += t[i];
        }
        t = id;
    } else {
        // An unquoted value ends at the first separator, so S12,1 gives S12; with no separator the
        // whole text stays. A line that starts with a comma gives an empty identifier, which the
        // caller skips.
        t = t.substr(0, t.find_first_of(" \t,;/"));
    }
    // The cut matches the one applied to identifiers in the result files, without which the two
    // could not be compared. It may end on a blank, hence the second trim.
    return trimmed(t.substr(0, std::min(t.size(), l_id)));
}

}  // namespace

// The significant-eigenvector file: identifier and a blank (l_id + 1), sex,
// dx, group, then the ES13.5 loadings.
std::vector<eigenvector_row> read_eigenvector_file(const std::string &path, std::size_t l_id) {
    std::vector<eigenvector_row> people;
    for (const std::string &line : read_lines(path)) {
        eigenvector_row p;
        p.id = trimmed(std::string_view(line).substr(0, std::min(line.size(), l_id)));
        const std::vector<std::string> fields = fields_after_id(line, l_id);
        // Fields 0 to 2 are sex, dx and group, so loadings start at 3. A shorter line keeps the
        // default dx and no loadings, but still adds a row so that positions agree with the other
        // files.
        if (fields.size() >= 3) {
            p.dx = std::atoi(fields[1].c_str());
            p.loadings.assign(fields.begin() + 3, fields.end());
        }
        people.push_back(std::move(p));
    }
    return people;
}

std::string identifier_map_path(const std::string &mmp_file) { return mmp_file + ".idmap"; }

void write_identifier_map(const std::string &path,
                          const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> &rows) {
    table_file t(path);
    t.row({"ID", "FID", "IID"});
    for (const auto &[id, f] : rows) t.row({id, f.first, f.second});
    t.commit();
}

std::map<std::string, std::pair<std::string, std::string>> read_identifier_map(const std::string &path,
                                                                                std::int32_t l_id) {
    std::map<std::string, std::pair<std::string, std::string>> map;
    std::ifstream probe(path);
    // A missing map is not an error: the caller then uses the identifier as both FID and IID.
    if (!probe) return map;
    const std::size_t cut = static_cast<std::size_t>(std::max(l_id, 0));
    const std::vector<std::string> lines = read_lines(path);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string &l = lines[i];
        const auto a = l.find('\t');
        // Without a first tab b becomes npos as well, so one test covers both missing separators.
        const auto b = a == std::string::npos ? a : l.find('\t', a + 1);
        if (b == std::string::npos) throw table_error(path + " line " + std::to_string(i + 1) + " is not ID FID IID");
        const std::string id = trimmed(std::string_view(l).substr(0, std::min(a, cut)));
        // emplace keeps the first entry of a key. Cut to 4 characters, AB123 and AB124 both become
        // AB12, and the FID and IID of the first are returned for either.
        map.emplace(id, std::make_pair(l.substr(a + 1, b - a - 1), l.substr(b + 1)));
    }
    return map;
}

std::string left_out_path(const std::string &mmp_file) { return mmp_file + ".leftout"; }

void write_left_out_list(const std::string &path, const std::vector<left_out_individual> &rows) {
    table_file t(path);
    t.row({"ID", "FID", "IID", "REASON"});
    for (const left_out_individual &r : rows) t.row({r.id, r.fid, r.iid, r.reason});
    t.commit();
}

std::vector<left_out_individual> read_left_out_list(const std::string &path) {
    std::vector<left_out_individual> rows;
    if (std::ifstream probe(path); !probe) return rows;
    const std::vector<std::string> lines = read_lines(path);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::vector<std::string> f;
        std::size_t from = 0;
        // Splitting by hand keeps empty fields, so a row with an empty FID still counts as four.
        for (std::size_t tab; (tab = lines[i].find('\t', from)) != std::string::npos; from = tab + 1)
            f.push_back(lines[i].substr(from, tab - from));
        f.push_back(lines[i].substr(from));
        if (f.size() != 4)
            throw table_error(path + " line " + std::to_string(i + 1) + " is not ID FID IID REASON");
        rows.push_back({f[0], f[1], f[2], f[3]});
    }
    return rows;
}

std::vector<bool> distance_outliers(const std::vector<double> &distance, std::vector<bool> &no_partner,
                                    double mads) {
    const std::size_t n = distance.size();
    no_partner.assign(n, false);
    std::vector<bool> far(n, false);
    double floor_value = std::numeric_limits<double>::infinity();
    // The smallest positive distance among those with a partner becomes the floor for the
    // logarithms below.
    for (std::size_t i = 0; i < n; ++i) {
        no_partner[i] = distance[i] >= no_partner_distance;
        if (!no_partner[i] && distance[i] > 0) floor_value = std::min(floor_value, distance[i]);
    }
    // With no positive distance there is no scale to judge by, so nobody is far; this also keeps
    // median_of from an empty list.
    if (!std::isfinite(floor_value)) return far;
    std::vector<double> logs;
    std::vector<double> log_of(n, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        log_of[i] = std::log(std::max(distance[i], floor_value));
        if (!no_partner[i]) logs.push_back(log_of[i]);
    }
    const double centre = median_of(logs);
    for (double &v : logs) v = std::fabs(v - centre);
    // The factor makes the median absolute deviation estimate the standard deviation of normally
    // distributed data.
    const double spread = 1.4826 * median_of(logs);  // R's mad()
    // Only the upper side counts. For distances 1, 2, 4, 8, 1000 the centre is log 4 and the
    // median deviation log 2; with mads 3 the limit is about 87, so only 1000 is far. When over
    // half the distances are equal the spread is 0 and anyone above the centre is far.
    for (std::size_t i = 0; i < n; ++i) far[i] = !no_partner[i] && log_of[i] > centre + mads * spread;
    return far;
}

std::vector<std::string> write_standard_tables(const run_description &run) {
    const parameter_texts &p = run.texts;
    const std::size_t l_id = static_cast<std::size_t>(std::clamp(run.l_id, 0, static_cast<std::int32_t>(identifier_chars)));
    const std::string beside = run.beside.empty() ? trimmed(p.mmp_file) : run.beside;
    const auto ids = read_identifier_map(identifier_map_path(beside), run.l_id);
    const auto fid_iid = [&ids](const std::string &id) {
        const auto it = ids.find(id);
        return it == ids.end() ? std::make_pair(id, id) : it->second;
    };
    std::vector<std::string> written;

    const std::vector<individual> people = read_eigenvector_file(output_name(p, "significant_eigenvector_", ".txt"), l_id);
    {
        table_file t(output_name(p, "pca_", ".eigenvec"));
        // Loading 0 belongs to the trivial eigenvector, so 11 loadings make PC1 to PC10. The min
        // keeps the unsigned subtraction from wrapping when the first person has no loadings.
        const std::size_t k = people.empty() ? 0 : people.front().loadings.size() - std::min<std::size_t>(1, people.front().loadings.size());
        std::vector<std::string> header{"FID", "IID"};
        for (std::size_t j = 1; j <= k; ++j) header.push_back("PC" + std::to_string(j));
        t.row(header);
        for (const individual &person : people) {
            const auto [fid, iid] = fid_iid(person.id);
            std::vector<std::string> row{fid, iid};
            for (std::size_t j = 1; j < person.loadings.size(); ++j) row.push_back(standard_number(person.loadings[j]));
            t.row(row);
        }
        written.push_back(t.commit());
    }
    {
        // As PLINK's: larger means more structure. The Laplacian's own
        // eigenvalue λ is the other way round (small for strong structure);
        // 1 - λ is the eigenvalue of the normalized weight matrix that the
        // same eigenvector belongs to. Both are given.
        table_file t(output_name(p, "pca_", ".eigenval"));
        t.row({"PC", "EIGENVALUE", "LAPLACIAN_EIGENVALUE"});
        for (const std::string &line : read_lines(output_name(p, "significant_eigenvalues_", ".txt"))) {
            // The number fills the first 5 characters and the eigenvalue the next 13.
            const std::string number = field(line, 0, 5);
            if (number == "0") continue;  // the trivial eigenvector is not a PC
            const std::string laplacian = standard_number(field(line, 5, 13));
            t.row({number, weight_eigenvalue(laplacian), laplacian});
        }
        written.push_back(t.commit());
    }

    // Removed from the analysis individuals, with the reason.
    std::vector<std::pair<std::string, std::string>> removed;
    const std::string exclusion = trimmed(p.exclusion_file);
    // A file that cannot be opened, or no name at all, means no exclusions.
    if (std::ifstream probe(exclusion); probe) {
        std::set<std::string> seen;
        for (const std::string &line : read_lines(exclusion)) {
            const std::string id = exclusion_identifier(line, l_id);
            if (!id.empty() && seen.insert(id).second) removed.emplace_back(id, "excluded");
        }
    }
    // The cluster, minimum-distance and eigenvector files hold the
    // individuals of the analysis in one order: rows match by position, since
    // identifiers cut to l_id characters need not be unique.
    std::vector<bool> removed_in_analysis(people.size(), false);

    // Without clusters no flag is set, and the keep list holds everyone in the eigenvector file.
    if (run.clusters) {
        const std::vector<std::string> cluster_lines = read_lines(output_name(p, "clusters_", ".txt"));
        const std::vector<std::string> distance_lines = read_lines(output_name(p, "minimum_distance_", ".txt"));
        // Later loops index all three by the same i, so unequal lengths must stop here.
        if (distance_lines.size() != cluster_lines.size() || cluster_lines.size() != people.size())
            throw table_error("the cluster, minimum-distance and eigenvector files of the run hold different "
                              "numbers of lines");
        // Sizes are counted in a full pass first, since each row shows the final size of its
        // cluster.
        std::map<std::int32_t, std::int64_t> size;
        std::vector<std::int32_t> cluster(cluster_lines.size());
        for (std::size_t i = 0; i < cluster_lines.size(); ++i) {
            cluster[i] = std::atoi(field_after_id(cluster_lines[i], l_id, 3).c_str());
            ++size[cluster[i]];
        }
        std::vector<double> distance(distance_lines.size());
        for (std::size_t i = 0; i < distance_lines.size(); ++i)
            distance[i] = result_number(field_after_id(distance_lines[i], l_id, 3));
        std::vector<bool> no_partner;
        const std::vector<bool> far = distance_outliers(distance, no_partner);

        table_file t(output_name(p, "cluster_table_", ".tsv"));
        t.row({"ID", "FID", "IID", "STATUS", "CLUSTER", "SIZE", "KIND", "OUTLIER"});
        for (std::size_t i = 0; i < cluster_lines.size(); ++i) {
            const std::string id = trimmed(std::string_view(cluster_lines[i]).substr(0, std::min(cluster_lines[i].size(), l_id)));
            const std::int32_t dx = std::atoi(field_after_id(cluster_lines[i], l_id, 1).c_str());
            // A cluster of exactly min_cluster members is not small.
            const bool small = size[cluster[i]] < run.min_cluster;
            const char *outlier = no_partner[i] ? "no_partner" : far[i] ? "yes" : "no";
            const auto [fid, iid] = fid_iid(id);
            t.row({id, fid, iid, dx == 2 ? "case" : dx == 1 ? "control" : "unknown", std::to_string(cluster[i]),
                   std::to_string(size[cluster[i]]), small ? "small" : "homogeneous", outlier});
            // Each person gets one reason, the small cluster first; the OUTLIER column can still
            // say yes or no_partner for the same row.
            const char *reason = small ? "small_cluster" : no_partner[i] ? "no_partner" : far[i] ? "outlier" : nullptr;
            if (reason != nullptr) {
                removed.emplace_back(id, reason);
                removed_in_analysis[i] = true;
            }
        }
        written.push_back(t.commit());
    }

    {
        table_file t(output_name(p, "keep_", ".txt"));
        t.row({"FID", "IID"});
        for (std::size_t i = 0; i < people.size(); ++i) {
            // Tested by position, so of two people sharing a shortened identifier only the flagged
            // one is dropped.
            if (removed_in_analysis[i]) continue;
            const auto [fid, iid] = fid_iid(people[i].id);
            t.row({fid, iid});
        }
        written.push_back(t.commit());
    }
    {
        table_file t(output_name(p, "remove_", ".txt"));
        t.row({"FID", "IID", "REASON"});
        // The individuals of the input that never reached the MMp file are
        // not in the analysis either, under the reason it left them out
        // (rather than that of an exclusion entry that names them).
        const std::vector<left_out_individual> left_out = read_left_out_list(left_out_path(beside));
        std::set<std::string> left_out_ids;
        for (const left_out_individual &r : left_out)
            left_out_ids.insert(trimmed(std::string_view(r.id).substr(0, std::min(r.id.size(), l_id))));
        for (const auto &[id, reason] : removed) {
            // Only exclusion entries give way. Other reasons come from rows of the analysis, where
            // a matching shortened identifier may be a different person.
            if (reason == "excluded" && left_out_ids.count(id) > 0) continue;
            const auto [fid, iid] = fid_iid(id);
            t.row({fid, iid, reason});
        }
        // These rows carry their own FID and IID, so the map is not consulted.
        for (const left_out_individual &r : left_out) t.row({r.fid, r.iid, r.reason});
        written.push_back(t.commit());
    }
    // Paths are in the order of writing. If a later table throws, those already committed stay on
    // disk.
    return written;
}

}  // namespace vdx::cli
