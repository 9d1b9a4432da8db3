/*
 * Turns a distance matrix into matched sets of cases and controls and writes a set number, or NA,
 * for each individual. The command line and match_after_run both fill a match_options and end in
 * run_match, which judges the values, has locate settle the file names and load build the problem,
 * then solves, checks and writes before it reports. Helpers hand back a problem text with an empty
 * optional or false, and run_match turns that into a message and an exit status. With a parameter
 * file, the run lock and the manifest check must come before the matrix is read.
 */
#include "commands/match_command.h"

#include "match/distance_matrix_file.h"
#include "common/exit_status.h"
#include "match/full_matching.h"
#include "match/set_quality.h"
#include "inputs/parameter_peek.h"
#include "run/run_files.h"
#include "run/run_guard.h"
#include "run/run_manifest.h"
#include "run/match_events.h"
#include "commands/subcommand_action.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vdx::cli {
namespace {

// The footer of the subcommand documents these three as 2, 64 and 5, so the text there has to
// change with them.
constexpr int status_input = exit_status::failed;
constexpr int status_refused = exit_status::usage;
constexpr int status_infeasible = exit_status::no_matching;

// Filled by the option parser or by match_after_run. The two ratios stay text until run_match
// parses them, so that a refusal can quote what was typed.
struct match_options {
    std::string input;
    std::string min_controls = "0";
    std::string max_controls = "inf";
    double omit_fraction = 0.0;
    // Infinity means no caliper; the summary mentions a caliper when the value is finite.
    double caliper = std::numeric_limits<double>::infinity();
    bool within_group = false;
    bool all_pairs = false;
    // Used when there is no table of individuals; with one, load works out from the counts which
    // side the cases are on.
    std::string rows = "cases";
    std::string individuals;
    std::string out;
    bool quiet = false;
    int events_fd = -1;  // --events: the facts as JSON lines
    bool lock = true;  // take the run lock (not when the run that wrote the matrix holds it)
};

// The size test has to come first: for an s shorter than tail the unsigned subtraction would wrap,
// and compare would throw for a position past the end.
bool ends_with(const std::string &s, const std::string &tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Where the files are: from a parameter file, the run's names; from a
// matrix file named distance_EXT.matrix, fullmatch_EXT.txt beside it.
struct match_files {
    // With a matrix file as input, individuals stays empty unless --individuals names a table, and
    // load takes the empty name to mean that there is none.
    std::string matrix, individuals, out;
    std::string mmp;  // from a parameter file: the MMp file, whose header counts every individual
};

// Settles the names and, for a parameter file, takes the lock and checks the manifest. On failure
// the result is empty and problem holds the message, or is empty when the message has already been
// printed. The caller must set status beforehand, because several failures leave it as it was.
std::optional<match_files> locate(const match_options &o, std::string &problem, int &status) {
    match_files f;
    std::optional<parameter_texts> texts;  // from a parameter file
    if (ends_with(o.input, ".matrix")) {
        f.matrix = o.input;
        f.individuals = o.individuals;
        const auto slash = o.input.find_last_of('/');
        const std::string dir = slash == std::string::npos ? "" : o.input.substr(0, slash + 1);
        const std::string base = o.input.substr(dir.size());
        // The 9 and 7 are the lengths of "distance_" and ".matrix": distance_T1.matrix has 18
        // characters, so 2 are kept from position 9 and the output is fullmatch_T1.txt in the same
        // directory. For another base name f.out stays empty, and --out is then required.
        if (base.rfind("distance_", 0) == 0)
            f.out = dir + "fullmatch_" + base.substr(9, base.size() - 9 - 7) + ".txt";
    } else {
        texts = peek_parameter_texts(o.input);
        if (!texts) {
            problem = "cannot read the parameter file " + o.input +
                      " (a distance matrix file must end in .matrix)";
            return std::nullopt;
        }
        f.matrix = output_name(*texts, "distance_", ".matrix");
        f.individuals = o.individuals.empty() ? output_name(*texts, "significant_eigenvector_", ".txt") : o.individuals;
        f.out = output_name(*texts, "fullmatch_", ".txt");
        f.mmp = trimmed(texts->mmp_file);
    }
    // An explicit --out replaces the derived name before the checks below, so the guard judges the
    // name that will really be written.
    if (!o.out.empty()) f.out = o.out;
    if (f.out.empty()) {
        problem = "name the output file with --out (the matrix file is not named distance_EXT.matrix)";
        return std::nullopt;
    }
    std::vector<guarded_file> inputs{{"the distance matrix it reads", f.matrix},
                                     {"the table of individuals it reads", f.individuals},
                                     {"the MMp file of the run", f.mmp}};
    // A parameter file makes the run's own results known, so they join the list of names that the
    // output may not replace. A bare matrix file gives no such list.
    if (texts) {
        inputs.push_back({"the parameter file", o.input});
        for (guarded_file &g : run_results_guarded(*texts)) inputs.push_back(std::move(g));
    }
    // The refusal comes before the lock is taken and before anything is solved. The cleared
    // problem tells run_match not to print a second message.
    if (const int rc = refuse_output_over("match", "--out", f.out, inputs); rc != exit_status::completed) {
        status = rc;
        problem.clear();
        return std::nullopt;
    }
    // A bare matrix file belongs to no known run, so there is neither a lock to take nor a
    // manifest to check.
    if (!texts) return f;
    // No run may rewrite the matrix while it is read, nor the sets.
    if (o.lock && refuse_linked_names({run_lock::path_of(*texts)}, "match") != exit_status::completed) {
        status = exit_status::input_problem;
        problem.clear();
        return std::nullopt;
    }
    // Static, so that the lock object outlives this call: the matrix is read and the sets are
    // written after locate has returned.
    static run_lock lock;
    std::string holder;
    if (o.lock && !lock.acquire(*texts, "vardelmotrix match " + o.input, holder)) {
        problem = "the output directory and extension of " + o.input + " are in use by " + holder +
                  "; wait for it to end (lock file " + run_lock::path_of(*texts) + ")";
        status = exit_status::busy;
        return std::nullopt;
    }
    // Tested ahead of the manifest so that a run made without matching gets advice on how to make
    // the matrix, not a complaint about its manifest.
    if (::access(f.matrix.c_str(), F_OK) != 0) {
        problem = "there is no distance matrix " + f.matrix + ": run the analysis with a matching CHOICE first (" +
                  "vardelmotrix run " + o.input + " M)";
        return std::nullopt;
    }
    // A run's results are read only when its manifest vouches for them:
    // a run that failed or was cut off leaves none.
    const manifest_check vouched = check_manifest(manifest_path(*texts));
    const std::string directory = directory_part(texts->data_dir);
    // The manifest's names are compared without the data directory, which is cut from the path by
    // its length. The path must therefore begin with that directory, as the run's own output names
    // are expected to; substr throws if it is shorter.
    const auto listed = [&](const std::string &path) {
        return std::find(vouched.files.begin(), vouched.files.end(), path.substr(directory.size())) !=
               vouched.files.end();
    };
    // A table given with --individuals need not be in the manifest, as it may come from elsewhere;
    // load still compares its identifiers with the matrix. The message takes the first entry of
    // problems when the manifest is not valid, so check_manifest has to give at least one in that
    // case.
    if (!vouched.valid || !listed(f.matrix) || (o.individuals.empty() && !listed(f.individuals))) {
        problem = "the results of " + o.input + " are not those of one complete matching run (" +
                  (vouched.valid ? "its manifest lists no " + f.matrix : vouched.problems.front()) +
                  "): run the analysis again (vardelmotrix run " + o.input + " M)";
        status = exit_status::input_problem;
        return std::nullopt;
    }
    return f;
}

// The matching problem from the matrix and, when there is one, the table of
// individuals, which tells the cases from the controls and gives groups.
struct loaded_problem {
    // The distances keep the row and column layout of the matrix, with cases_are_rows saying which
    // side is which, while the names and groups are sorted by role.
    full_matching_problem problem;
    std::vector<std::string> case_names, control_names;
    std::int64_t neither = 0;  // individuals in the analysis that are neither case nor control
    std::int64_t excluded = 0;  // individuals of the MMp file not in the analysis
};

// Builds the problem from m and takes the distances out of it, leaving the identifiers for
// write_sets. An empty result comes with the reason in problem.
std::optional<loaded_problem> load(const match_options &o, const match_files &f, distance_matrix &m,
                                   std::string &problem) {
    loaded_problem l;
    full_matching_problem &p = l.problem;
    const auto rows = static_cast<std::int64_t>(m.row_ids.size());
    const auto cols = static_cast<std::int64_t>(m.col_ids.size());
    std::vector<std::int32_t> row_groups, col_groups;
    if (!f.individuals.empty()) {
        const auto table = read_eigenvector_individuals(f.individuals, m.id_width, problem);
        if (!table) return std::nullopt;
        std::vector<const eigenvector_individual *> cases, controls;
        for (const eigenvector_individual &who : *table) {
            // A dx of 2 is a case and 1 a control; any other value is counted for the summary and
            // takes no part in the comparison with the matrix.
            if (who.dx == 2) cases.push_back(&who);
            else if (who.dx == 1) controls.push_back(&who);
            else ++l.neither;
        }
        // Cases are the rows unless there are more cases than controls.
        p.cases_are_rows = cases.size() <= controls.size();
        // With 3 cases and 5 controls the cases are expected as rows; with 5 cases and 3 controls
        // the controls are. Equal numbers put the cases on the rows.
        const auto &row_side = p.cases_are_rows ? cases : controls;
        const auto &col_side = p.cases_are_rows ? controls : cases;
        // The order must agree and not just the membership, because groups are later paired with
        // rows and columns by position. Comparing the sizes first keeps the index within side.
        const auto same = [](const std::vector<const eigenvector_individual *> &side,
                             const std::vector<std::string> &ids) {
            if (side.size() != ids.size()) return false;
            for (std::size_t i = 0; i < ids.size(); ++i)
                if (side[i]->id != ids[i]) return false;
            return true;
        };
        if (!same(row_side, m.row_ids) || !same(col_side, m.col_ids)) {
            problem = f.matrix + " does not belong to " + f.individuals + ": its " + std::to_string(rows) +
                      " rows and " + std::to_string(cols) + " columns are not the " + std::to_string(cases.size()) +
                      " cases and " + std::to_string(controls.size()) + " controls listed there, in order";
            return std::nullopt;
        }
        // The MMp file's first number counts every individual, those the
        // exclusion file took out of the analysis too.
        std::ifstream mmp(f.mmp);
        // If the MMp file says 1000 and the table lists 980 individuals, 20 were excluded. A
        // missing or unreadable count leaves 0, and so does a table longer than the count, since
        // this number only informs the summary and the events.
        long long n_ind = 0;
        if (!f.mmp.empty() && mmp >> n_ind)
            l.excluded = std::max<long long>(0, n_ind - static_cast<long long>(table->size()));
        // The group numbers are copied here because the pointers lead into table, which ends with
        // this block.
        for (const auto *who : row_side) row_groups.push_back(who->group);
        for (const auto *who : col_side) col_groups.push_back(who->group);
    } else if (o.within_group) {
        problem = "--within-group needs the groups: give --individuals (the significant-eigenvector file) or a "
                  "parameter file";
        return std::nullopt;
    } else {
        // run_match has already refused values other than cases and controls, so anything but
        // "cases" means controls here.
        p.cases_are_rows = o.rows == "cases";
    }
    p.n_cases = p.cases_are_rows ? rows : cols;
    p.n_controls = p.cases_are_rows ? cols : rows;
    l.case_names = p.cases_are_rows ? m.row_ids : m.col_ids;
    l.control_names = p.cases_are_rows ? m.col_ids : m.row_ids;
    // The groups are handed over just for --within-group; otherwise both vectors stay empty, even
    // when the table gave groups.
    if (o.within_group) {
        p.case_group = p.cases_are_rows ? row_groups : col_groups;
        p.control_group = p.cases_are_rows ? col_groups : row_groups;
    }
    // Moved to avoid a second copy of a possibly very large matrix. After this line m.values must
    // not be read, though m.row_ids and m.col_ids are still intact.
    p.distance = std::move(m.values);
    return l;
}

// Written under a temporary name and renamed, so that a failure leaves no
// partial file. Rows of the matrix first, then its columns, as the R script
// does; unmatched controls get NA, as R writes a missing set.
bool write_sets(const std::string &path, const distance_matrix &m, const loaded_problem &l,
                const full_matching_result &r, std::string &problem) {
    std::string temporary;
    // The temporary stands beside the target so that the rename stays within one file system and
    // replaces an earlier output in one step.
    const int fd = create_temporary_beside(path, temporary, problem);
    // Once fdopen succeeds the stream owns the descriptor and fclose closes it; if it fails, the
    // descriptor and the temporary have to be removed by hand below.
    std::FILE *out = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (out == nullptr) {
        if (fd >= 0) {
            ::close(fd);
            ::unlink(temporary.c_str());
            problem = "cannot create " + temporary;
        }
        return false;
    }
    const bool cases_rows = l.problem.cases_are_rows;
    const auto &row_sets = cases_rows ? r.case_set : r.control_set;
    const auto &col_sets = cases_rows ? r.control_set : r.case_set;
    // Sets are numbered as they first appear in the file, so that the labels
    // do not depend on which side of the matrix holds the cases.
    std::vector<std::int64_t> label(static_cast<std::size_t>(r.n_sets), 0);
    // A label of 0 means that the set has not appeared yet, so the numbers written start at 1.
    std::int64_t labelled = 0;
    const auto line = [&](const std::string &id, std::int64_t set) {
        if (set < 0) {
            std::fprintf(out, "%s NA\n", id.c_str());
            return;
        }
        // Taken by reference so that the first sight of a set stores its number for later members:
        // solver sets 4, 2, 4 are written as 1, 2, 1.
        std::int64_t &number = label[static_cast<std::size_t>(set)];
        if (number == 0) number = ++labelled;
        std::fprintf(out, "%s %lld\n", id.c_str(), static_cast<long long>(number));
    };
    for (std::size_t i = 0; i < m.row_ids.size(); ++i) line(m.row_ids[i], row_sets[i]);
    for (std::size_t j = 0; j < m.col_ids.size(); ++j) line(m.col_ids[j], col_sets[j]);
    // The error flag has to be read before fclose, after which the stream may not be used. fclose
    // stands first in the condition so that it runs in any case, and its result counts because
    // buffered data may fail to reach the disk only then. The rename is reached when both went
    // well.
    const bool written = std::ferror(out) == 0;
    if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        problem = "cannot write " + path;
        return false;
    }
    return true;
}

// A set's name in the summary: its one case, or its one control with its cases.
std::string set_name(const loaded_problem &l, const full_matching_result &r, std::int64_t set) {
    // Scans all cases and controls for one set, which is affordable because the summary names at
    // most five.
    std::vector<std::int64_t> cases, controls;
    for (std::int64_t i = 0; i < l.problem.n_cases; ++i)
        if (r.case_set[static_cast<std::size_t>(i)] == set) cases.push_back(i);
    for (std::int64_t j = 0; j < l.problem.n_controls; ++j)
        if (r.control_set[static_cast<std::size_t>(j)] == set) controls.push_back(j);
    // Falls back to the position counted from 1 when there is no name for the index.
    const auto name = [](const std::vector<std::string> &names, std::int64_t k) {
        return k < static_cast<std::int64_t>(names.size()) ? names[static_cast<std::size_t>(k)] : std::to_string(k + 1);
    };
    // A pair of one case and one control is named by its case. What remains is taken to be several
    // cases sharing a single control, so the first control found gives the name.
    if (cases.size() == 1)
        return "case " + name(l.case_names, cases[0]) + " with " + std::to_string(controls.size()) + " control" +
               (controls.size() == 1 ? "" : "s");
    return "control " + name(l.control_names, controls.empty() ? 0 : controls[0]) + " with " +
           std::to_string(cases.size()) + " cases";
}

// Prints nothing when no largest set was found, and just the first line when no set is far.
void print_set_quality(const loaded_problem &l, const full_matching_result &r, const matched_set_quality &q) {
    if (q.largest_set < 0) return;
    std::printf("within sets   largest case-control distance %.6g; the typical nearest-neighbour distance is %.6g\n",
                q.largest, q.median_nearest);
    if (q.far_sets.empty()) return;
    std::printf("far sets      %zu set%s hold%s a pair more than %g x that distance apart: matched across ancestry, "
                "or an outlier; the farthest:",
                q.far_sets.size(), q.far_sets.size() == 1 ? "" : "s", q.far_sets.size() == 1 ? "s" : "",
                far_set_factor);
    // The first five entries are printed in the order of far_sets and called the farthest, so this
    // relies on that list being sorted with the farthest first. With 7 far sets, five are named
    // and "and 2 more" follows.
    constexpr std::size_t named = 5;
    for (std::size_t k = 0; k < std::min(named, q.far_sets.size()); ++k)
        std::printf("%s %s (%.3g)", k == 0 ? "" : ";", set_name(l, r, q.far_sets[k]).c_str(),
                    q.largest_in_set[static_cast<std::size_t>(q.far_sets[k])]);
    if (q.far_sets.size() > named) std::printf("; and %zu more", q.far_sets.size() - named);
    std::printf("\n              --caliper %.3g forbids such pairs (the matching may then leave controls out, or "
                "find no matched sets: status 5); check that the exclusions left controls of every population\n",
                q.caliper_hint);
}

// Goes to stderr and is called even with --quiet, so that a doubtful matching does not pass
// unnoticed when the summary is off.
void warn_far_sets(const matched_set_quality &q) {
    if (q.far_sets.empty()) return;
    std::fprintf(stderr,
                 "vardelmotrix match: warning: %zu matched set%s hold%s a pair more than %g x the typical "
                 "nearest-neighbour distance apart (--caliper %.3g forbids such pairs; the summary names them)\n",
                 q.far_sets.size(), q.far_sets.size() == 1 ? "" : "s", q.far_sets.size() == 1 ? "s" : "",
                 far_set_factor, q.caliper_hint);
}

// Reports on a finished matching and changes nothing; the sets are already on disk when it is
// called.
void print_summary(const match_options &o, const full_matching_options &fo, const loaded_problem &l,
                   const full_matching_result &r, const matched_set_quality &q, std::pair<double, double> seconds,
                   const std::string &out) {
    const full_matching_problem &p = l.problem;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> shapes;  // (cases, controls) -> sets
    std::map<std::int64_t, std::int64_t> sizes;
    {
        // Counts cases and controls per set. A case is used as an index without a test, which
        // needs every case to be in a set; controls may be unmatched and carry a negative set.
        std::vector<std::pair<std::int64_t, std::int64_t>> members(static_cast<std::size_t>(r.n_sets));
        for (const std::int64_t s : r.case_set) ++members[static_cast<std::size_t>(s)].first;
        for (const std::int64_t s : r.control_set)
            if (s >= 0) ++members[static_cast<std::size_t>(s)].second;
        for (const auto &m : members) {
            ++shapes[m];
            ++sizes[m.first + m.second];
        }
    }
    std::int64_t matched_controls = 0;
    for (const std::int64_t s : r.control_set) matched_controls += s >= 0 ? 1 : 0;
    // A set has a single member on one side, so it holds one pair fewer than its members, and the
    // sum over the sets is members minus sets. Sets of 1:3, 1:2 and 2:1 have 4 cases and 6
    // controls, and 4 + 6 - 3 = 7 pairs.
    const std::int64_t pairs = p.n_cases + matched_controls - r.n_sets;

    std::printf("matched sets  %lld (optimal full matching of %lld cases and %lld controls)\n",
                static_cast<long long>(r.n_sets), static_cast<long long>(p.n_cases),
                static_cast<long long>(matched_controls));
    std::printf("limits        controls per case %s to %s, omit fraction %g", fo.min_controls.text().c_str(),
                fo.max_controls.text().c_str(), fo.omit_fraction);
    if (std::isfinite(fo.caliper)) std::printf(", caliper %g", fo.caliper);
    if (o.within_group) std::printf(", within groups");
    std::printf("\nsets by shape\n");
    for (const auto &[shape, n] : shapes)
        std::printf("  %5lld case%s  : %5lld control%s  %8lld set%s\n", static_cast<long long>(shape.first),
                    shape.first == 1 ? " " : "s", static_cast<long long>(shape.second), shape.second == 1 ? " " : "s",
                    static_cast<long long>(n), n == 1 ? "" : "s");
    std::printf("set sizes    ");
    for (const auto &[size, n] : sizes) std::printf(" %lld: %lld", static_cast<long long>(size), static_cast<long long>(n));
    std::printf("\ndistance      total %.6g, mean %.6g per set, %.6g per pair\n", r.total_distance,
                r.n_sets > 0 ? r.total_distance / static_cast<double>(r.n_sets) : 0.0,
                pairs > 0 ? r.total_distance / static_cast<double>(pairs) : 0.0);
    print_set_quality(l, r, q);
    // Covers more than unmatched controls: individuals who are neither case nor control and those
    // excluded from the analysis count too, though they are not in the matrix. Both are 0 without
    // a table of individuals.
    const std::int64_t left_out = r.controls_omitted + r.controls_without_partner + l.neither + l.excluded;
    std::printf("left out      %lld\n", static_cast<long long>(left_out));
    if (r.controls_omitted > 0)
        std::printf("  %lld control%s too far to be worth matching (--omit-fraction %g)\n",
                    static_cast<long long>(r.controls_omitted), r.controls_omitted == 1 ? "" : "s", o.omit_fraction);
    if (r.controls_without_partner > 0)
        std::printf("  %lld control%s with no eligible case (caliper, groups or no finite distance)\n",
                    static_cast<long long>(r.controls_without_partner), r.controls_without_partner == 1 ? "" : "s");
    if (l.neither > 0)
        std::printf("  %lld individual%s in the analysis neither case nor control (not in the matrix)\n",
                    static_cast<long long>(l.neither), l.neither == 1 ? "" : "s");
    if (l.excluded > 0)
        std::printf("  %lld individual%s of the MMp file excluded from the analysis\n",
                    static_cast<long long>(l.excluded), l.excluded == 1 ? "" : "s");
    std::printf("solver        %lld eligible pairs, %lld in the final network, %d network simplex solve%s\n",
                static_cast<long long>(r.candidate_pairs), static_cast<long long>(r.network_arcs), r.pricing_rounds,
                r.pricing_rounds == 1 ? "" : "s");
    std::printf("time          %.2f s reading the matrix, %.2f s matching\n", seconds.first, seconds.second);
    // Quoted when it holds a blank, as a short extension's names do.
    const bool blank = out.find(' ') != std::string::npos;
    std::printf("file written  %s%s%s\n", blank ? "\"" : "", out.c_str(), blank ? "\"" : "");
}

// Carries out the whole command and returns the exit status. Nothing is written to the output
// before the matching has been solved and checked, so a failure up to that point leaves an earlier
// output as it was.
int run_match(const match_options &o) {
    // Sends the same failure to stderr and to the events descriptor, so that a program reading the
    // events learns the status and text too.
    const auto fail = [&o](int status, const std::string &message) {
        std::fprintf(stderr, "vardelmotrix match: %s\n", message.c_str());
        tell_match_failed(o.events_fd, status, message);
        return status;
    };
    if (o.events_fd >= 0 && !open_for_writing(o.events_fd))
        return fail(status_input, "--events " + std::to_string(o.events_fd) + " is not a descriptor open for writing");
    // Every value is judged before anything is read or locked.
    if (o.rows != "cases" && o.rows != "controls") return fail(status_refused, "--rows is cases or controls");
    full_matching_options fo;
    // The flag is true for the maximum alone, the one limit whose message offers inf.
    const auto lo = parse_match_ratio(o.min_controls, false);
    const auto hi = parse_match_ratio(o.max_controls, true);
    const std::string most = std::to_string(match_ratio::largest_count);
    if (!lo)
        return fail(status_refused, "--min-controls is a ratio such as 0, 1/2, 1 or 2 (at most " + most + "), not \"" +
                                        o.min_controls + "\"");
    if (!hi)
        return fail(status_refused, "--max-controls is a ratio such as 1/2, 1, 3 or inf (at most " + most +
                                        " or at least 1/" + most + "), not \"" + o.max_controls + "\"");
    fo.min_controls = *lo;
    fo.max_controls = *hi;
    fo.omit_fraction = o.omit_fraction;
    fo.caliper = o.caliper;
    fo.all_pairs = o.all_pairs;
    // Judges the parsed options together; an empty text means that they are accepted.
    if (const std::string refused = refused_options(fo); !refused.empty()) return fail(status_refused, refused);

    std::string problem;
    // The status for failures in locate that do not set one of their own.
    int status = status_input;
    const auto files = locate(o, problem, status);
    if (!files && problem.empty()) {  // the message is out
        tell_match_failed(o.events_fd, status,
                          status == exit_status::input_problem ? "the run lock's name is a symbolic link"
                                                               : "the output names an input or a result of the run");
        return status;
    }
    if (!files) return fail(status, problem);
    const auto start = std::chrono::steady_clock::now();
    auto matrix = read_distance_matrix(files->matrix, problem);
    if (!matrix) return fail(status_input, problem);
    auto loaded = load(o, *files, *matrix, problem);
    if (!loaded) return fail(status_input, problem);

    // Reading ends here, with the table of individuals included. The second time runs from here to
    // the summary and so also covers the check, the writing and the quality figures.
    const auto read = std::chrono::steady_clock::now();
    const full_matching_outcome outcome =
        solve_full_matching(loaded->problem, fo, loaded->case_names, loaded->control_names);
    if (!outcome.result) return fail(status_infeasible, "no matched sets: " + outcome.infeasible);
    const full_matching_result &r = *outcome.result;
    // Tests the solver's answer against the limits before it is written, so that a matching which
    // breaks one ends as an error instead of an output file.
    if (const std::string broken = check_full_matching(loaded->problem, fo, r); !broken.empty())
        return fail(status_input, "internal error: the matching breaks a limit: " + broken);
    if (!write_sets(files->out, *matrix, *loaded, r, problem)) return fail(status_input, problem);
    const auto seconds = [](auto from, auto to) { return std::chrono::duration<double>(to - from).count(); };
    const matched_set_quality quality = assess_matched_sets(loaded->problem, r);
    if (!o.quiet)
        print_summary(o, fo, *loaded, r, quality,
                      {seconds(start, read), seconds(read, std::chrono::steady_clock::now())}, files->out);
    warn_far_sets(quality);
    // The values are given by position and must follow the field order of match_facts. The 0 is
    // the number of matched controls, which the loop below counts from the sets.
    match_facts facts{files->out, r.n_sets, loaded->problem.n_cases, loaded->problem.n_controls, 0,
                      r.controls_omitted, r.controls_without_partner, loaded->neither, loaded->excluded,
                      r.total_distance, quality.largest_set < 0 ? 0.0 : quality.largest, quality.median_nearest,
                      quality.caliper_hint, static_cast<std::int64_t>(quality.far_sets.size())};
    for (const std::int64_t set : r.control_set) facts.matched_controls += set >= 0 ? 1 : 0;
    tell_matched(o.events_fd, facts);
    return 0;
}

}  // namespace

// For a caller that already holds the run lock, which is why lock is off: taking it again could
// find the directory in use. The manifest is still checked, so the run must have written it, with
// the matrix listed, before this call. The other options keep their defaults, which gives the
// output the name fullmatch_EXT.txt.
int match_after_run(const std::string &params, bool quiet, int events_fd) {
    match_options o;
    o.input = params;
    o.quiet = quiet;
    o.events_fd = events_fd;
    o.lock = false;
    return run_match(o);
}

void add_match_command(CLI::App &app) {
    // Shared because parsing and the action happen after this function has returned: the options
    // write into this object, and the action's copy of the pointer keeps it alive.
    auto o = std::make_shared<match_options>();
    CLI::App *m = app.add_subcommand("match", "matched sets by optimal full matching on a run's distance matrix");
    m->add_option("INPUT", o->input,
                  "the run's parameter file, or a distance matrix file (a name ending in .matrix)")
        ->required();
    m->add_option("--min-controls", o->min_controls,
                  "least controls per case in a set: 0 (default), 1/k (sets of up to k cases and one control), k")
        ->capture_default_str();
    m->add_option("--max-controls", o->max_controls,
                  "most controls per case in a set: inf (default), k, or 1/k (every set one control and at least k cases)")
        ->capture_default_str();
    // The upper bound stays below 1, so a request to leave out all controls is refused while the
    // command line is parsed.
    m->add_option("--omit-fraction", o->omit_fraction, "fraction of the controls that may stay unmatched")
        ->check(CLI::Range(0.0, 0.999999))
        ->capture_default_str();
    m->add_option("--caliper", o->caliper, "no pair farther apart than this distance in a set");
    m->add_flag("--within-group", o->within_group, "sets never join two group numbers");
    m->add_option("--rows", o->rows,
                  "without a table of individuals: whether the matrix rows are the cases or the controls")
        ->capture_default_str();
    m->add_option("--individuals", o->individuals,
                  "the run's significant-eigenvector file (status and group); found from a parameter file");
    m->add_option("-o,--out", o->out, "output file (default: fullmatch_EXT.txt beside the matrix)");
    m->add_flag("--all-pairs", o->all_pairs,
                "solve one network holding every eligible pair (the same sets, slower: for comparison)");
    m->add_flag("-q,--quiet", o->quiet, "no summary");
    // Negative numbers are refused here, which leaves the default -1 free to mean that no events
    // are wanted.
    m->add_option("--events", o->events_fd,
                  "write the matching's facts to the open file descriptor FD as JSON lines (matched: the file "
                  "written, sets and counts; or match_failed with the status and problem)")
        ->type_name("FD")
        ->check(CLI::NonNegativeNumber);
    // Restates the checks and statuses of locate and run_match for the user, so a change in either
    // belongs here as well.
    m->footer(
        "The sets minimise the sum of the distances between each set's single member (a case with its\n"
        "controls, or a control with its cases) and the others. Output: identifier and set number per\n"
        "line, NA for an unmatched control; the set number is the stratum of survival::clogit.\n"
        "From a parameter file the run's results are read only when its manifest vouches for them;\n"
        "a matrix file is read only when every field is a distance (a number of 0 or more) and every\n"
        "individual stands in it once. An output that names an input or a result file of the run is\n"
        "refused.\n"
        "Exit status: 0 when the sets are written; 2 for input that cannot be used (a damaged matrix:\n"
        "the message names the line and field); 3 when no valid manifest vouches for the run's\n"
        "results; 4 when a run holds the output directory and extension; 5 when no matching meets the\n"
        "limits (the message names the limit and who cannot meet it; no file is written); 64 for a\n"
        "usage error or a refused value (checked before anything is read).\n");
    set_action(*m, [o] { return run_match(*o); });
}

}  // namespace vdx::cli
