/*
 * Builds the exclusion list of the next round from up to three sources: the run's own exclusion
 * list, its outliers, and PLINK lists translated to MMp identifiers. run_exclude checks all
 * arguments and output paths first, then reads the sources, merges them in that order and writes
 * the list, and only then the optional parameter file that names it. Identifiers are compared by
 * the key kept_identifier gives for the run's identifier width, but written in the spelling met
 * first. The closing messages tell the user whether another round is worth running, from the merge
 * counts and from the run's eigenvectors.
 */
#include "commands/exclude_command.h"

#include "common/exit_status.h"
#include "common/library_fields.h"
#include "inputs/input_check.h"
#include "formats/mmp_text.h"
#include "genotypes/mmp_files.h"
#include "inputs/parameter_peek.h"
#include "inputs/plink_lists.h"
#include "match/result_fields.h"
#include "run/run_manifest.h"
#include "run/standard_tables.h"
#include "run/run_files.h"
#include "commands/subcommand_action.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace vdx::cli {
namespace {

// An empty string means that the option was not given; run_exclude tests the optional ones that
// way.
struct exclude_options {
    std::string params;
    std::string outliers;
    std::string out;
    std::string next_params;
    std::string ext;
    std::string keep;    // a PLINK --keep list
    std::string remove;  // a PLINK --remove list
};

// A PLINK list as exclusion identifiers, with a line saying what came of it.
std::vector<std::string> translated(const std::string &path, plink_list_kind kind, const mmp_individuals &people,
                                    const std::string &map_path) {
    // A table_error thrown on the way is left to the caller, which makes its calls inside one try
    // block.
    const translated_list t = translate_plink_list(read_plink_list(path), kind, people);
    std::printf("%s: a PLINK --%s list of %zu individual(s), read through %s: %zu in the MMp file, %zu left out of "
                "it by mmp already, %zu in neither%s%s%s; %zu identifier(s) to exclude\n",
                path.c_str(), kind == plink_list_kind::keep ? "keep" : "remove", t.entries, map_path.c_str(),
                t.in_file, t.left_out, t.nobody, t.nobody > 0 ? " (first " : "", t.first_nobody.c_str(),
                t.nobody > 0 ? ")" : "", t.identifiers.size());
    // The summary above goes to standard output; this repeats the unmatched count on standard
    // error, where it is seen even when the output is redirected.
    if (t.nobody > 0)
        std::fprintf(stderr, "vardelmotrix exclude: warning: %zu line(s) of %s name nobody of the MMp file's input\n",
                     t.nobody, path.c_str());
    return t.identifiers;
}

// Order and repeated entries are kept: merge_exclusions drops the repeats and counts them.
std::vector<std::string> texts_of(const std::vector<listed_identifier> &entries) {
    std::vector<std::string> t;
    for (const listed_identifier &e : entries) t.push_back(e.text);
    return t;
}

// Writes `bytes` under a fresh temporary name beside `path` and renames it.
bool write_whole(const std::string &path, const std::string &bytes) {
    // The reason for a failure is dropped here; the callers print their own message with the path.
    std::string problem;
    return replace_file(path, bytes, problem);
}

// The parameter file with the exclusion file (and the extension) replaced;
// every other line as it was.
std::string next_parameter_file(const std::string &params, const run_parameters &p, const std::string &exclusion,
                                const std::string &ext) {
    // Binary mode keeps each CR, so that the line ends can be put back as they were.
    std::ifstream in(params, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    std::istringstream lines(all.str());
    std::string out, line;
    // Counted up before use, so the first line is 1, as in value_line_numbers.
    std::int64_t number = 0;
    // The line that holds value k, or -1 when the file has fewer values; -1 matches no line, so
    // nothing is replaced then.
    const auto value_line = [&](std::size_t k) {
        return k < p.value_line_numbers.size() ? p.value_line_numbers[k] : std::int64_t{-1};
    };
    while (std::getline(lines, line)) {
        ++number;
        // getline removes only the LF. The CR is taken off for the replacement and put back after
        // it, line by line, so a file with mixed line ends stays mixed.
        const bool cr = !line.empty() && line.back() == '\r';
        if (cr) line.pop_back();
        // Value 0 is the extension, kept when --ext is absent; value 3 is the exclusion file,
        // replaced in every copy.
        if (number == value_line(0) && !ext.empty()) line = ext + "    extension of every output file name";
        if (number == value_line(3)) line = quoted_parameter_text(exclusion) + "    exclusion file";
        out += line + (cr ? "\r\n" : "\n");
    }
    // Each line was given a line end, so a last line that had none gains one.
    return out;
}

// The new outliers that stand out only along the dimensions the run used
// but the eigengap heuristic did not call significant: noise, which each
// further round samples anew. From the run's manifest (its dimensions) and
// its eigenvector file; a robust z above 3 (median and scaled MAD of the
// column) counts as standing out. Nothing when the manifest does not vouch
// for the run or records no dimensions, or every dimension used is
// significant.
struct noise_outliers {
    // The two dimension counts are carried along only for the message that run_exclude prints.
    std::size_t count = 0;
    std::int32_t significant = 0, used = 0;
};

// An empty result means that the question cannot be answered or has no noise dimension to ask
// about; a count of 0 means it was answered and no new outlier qualifies.
std::optional<noise_outliers> outliers_on_noise_axes(const run_parameters &p, const std::vector<std::string> &earlier,
                                                     const std::vector<std::string> &found) {
    const manifest_check manifest = check_manifest(output_name(p.texts, "manifest_", ".txt"));
    if (!manifest.valid || !manifest.dimensions || manifest.dimensions->used <= manifest.dimensions->significant)
        return std::nullopt;
    // Clamped before the cast: a negative count would become a huge size_t and make every
    // dimension look significant.
    const auto significant = static_cast<std::size_t>(std::max(0, manifest.dimensions->significant));
    const auto used = static_cast<std::size_t>(manifest.dimensions->used);
    std::vector<eigenvector_row> rows;
    try {
        // An unreadable eigenvector file only costs the user a remark, because the exclusion list
        // is already written when this function is called.
        rows = read_eigenvector_file(output_name(p.texts, "significant_eigenvector_", ".txt"), p.id_chars);
    } catch (const table_error &) {
        return std::nullopt;
    }
    // Robust z of every row on each used dimension (column 0 is trivial).
    std::vector<std::vector<double>> z(used + 1, std::vector<double>(rows.size(), 0.0));
    for (std::size_t k = 1; k <= used; ++k) {
        std::vector<double> v;
        // A row too short to have dimension k counts as 0 there.
        for (const eigenvector_row &r : rows) v.push_back(k < r.loadings.size() ? result_number(r.loadings[k]) : 0.0);
        // nth_element reorders its input, so the medians work on a copy and v stays in row order
        // for z.
        std::vector<double> sorted = v;
        // The element at size/2 is the upper middle one for an even count: 1, 2, 3, 10 give 3, not
        // 2.5.
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double centre = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
        // The same vector now holds distances from the centre, whose median is the MAD: 2, 1, 0, 7
        // in the example give 2, so the spread is 2.9652 and the value 10 gets z = 7 / 2.9652,
        // about 2.36.
        for (double &x : sorted) x = std::fabs(x - centre);
        std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
        const double spread = sorted.empty() ? 0.0 : 1.4826 * sorted[sorted.size() / 2];
        // The spread is 0 when more than half the values equal the centre. All z are then 0 and
        // nobody stands out on that dimension, instead of a division by zero.
        for (std::size_t i = 0; i < v.size(); ++i) z[k][i] = spread > 0.0 ? (v[i] - centre) / spread : 0.0;
    }
    std::unordered_set<std::string> before;
    for (const std::string &id : earlier) before.insert(kept_identifier(id, p.id_chars));
    // emplace keeps the first row if an identifier occurs twice.
    std::unordered_map<std::string, std::size_t> row_of;
    for (std::size_t i = 0; i < rows.size(); ++i) row_of.emplace(rows[i].id, i);
    constexpr double stands_out = 3.0;
    noise_outliers n{0, manifest.dimensions->significant, manifest.dimensions->used};
    for (const std::string &id : found) {
        const std::string key = kept_identifier(id, p.id_chars);
        // Individuals excluded before this run are not new, so they are not judged.
        if (before.count(key) != 0) continue;
        // The row identifiers are looked up without padding, so the key loses its trailing blanks
        // first.
        const auto at = row_of.find(without_trailing_blanks(key));
        // An outlier with no eigenvector row cannot be placed on any dimension and is left out of
        // the count.
        if (at == row_of.end()) continue;
        double on_significant = 0.0, on_noise = 0.0;
        for (std::size_t k = 1; k <= used; ++k) {
            // The reference selects which maximum dimension k may raise. With 2 significant of 4
            // used, |z| of 1.2, 2.8, 0.4, 3.6 gives 2.8 on the significant and 3.6 on the noise
            // side, which counts; 3.1 in place of 2.8 would not.
            double &largest = k <= significant ? on_significant : on_noise;
            largest = std::max(largest, std::fabs(z[k][at->second]));
        }
        if (on_noise > stands_out && on_significant <= stands_out) ++n.count;
    }
    return n;
}

// Every refusal of an argument or path comes before the first write. A later failure to write the
// parameter copy leaves the new exclusion list in place.
int run_exclude(const exclude_options &o) {
    check_report report;
    const auto p = read_run_parameters(o.params, report);
    if (!p) {
        print_findings(report, "exclude", false);
        return exit_status::failed;
    }
    // The extension is written unquoted into the parameter copy, where a separator inside it would
    // end the value early.
    if (!o.ext.empty() && (o.ext.size() > ext_chars || o.ext.find_first_of(" \t,/;'\"") != std::string::npos)) {
        std::fprintf(stderr, "vardelmotrix exclude: --ext must have 1 to 5 characters, none of them a separator\n");
        return exit_status::failed;
    }
    // Exactly the limit still passes. The test applies without --next-params too, since the list
    // is meant to be named in a parameter file.
    if (o.out.size() > file_name_chars) {
        std::fprintf(stderr, "vardelmotrix exclude: the new exclusion file %s has more than the 50 characters a "
                             "parameter file holds\n", o.out.c_str());
        return exit_status::failed;
    }
    const bool lists = !o.keep.empty() || !o.remove.empty();
    std::optional<mmp_individuals> people;
    try {
        // An empty result means there is no identifier map. That matters only when a PLINK list
        // was named; otherwise the command goes on without it.
        people = read_mmp_individuals(p->mmp);
    } catch (const table_error &e) {
        std::fprintf(stderr, "vardelmotrix exclude: %s\n", e.what());
        return exit_status::failed;
    }
    const std::string map_path = identifier_map_path(p->mmp);
    if (lists && !people) {
        std::fprintf(stderr,
                     "vardelmotrix exclude: a PLINK list names individuals by FID and IID, which are translated to "
                     "MMp identifiers through %s; there is none: write the MMp file with `vardelmotrix mmp`\n",
                     map_path.c_str());
        return exit_status::failed;
    }
    // An exclusion file that is named but does not exist counts as no earlier list, not as an
    // error.
    const bool have_earlier = !p->exclusion.empty() && ::access(p->exclusion.c_str(), F_OK) == 0;
    // An earlier list of FID IID pairs would exclude nobody in a run: it is
    // kept as the individuals it names.
    const bool earlier_is_plink = have_earlier && people && is_plink_list_for(p->exclusion, *people, p->id_chars);
    const std::string outliers =
        o.outliers.empty() ? output_name(p->texts, "exclude_dist_", ".txt") : o.outliers;
    // The outliers are added when named, else from where the generated
    // script writes them; a PLINK list to translate is work enough without.
    const bool read_outliers =
        !o.outliers.empty() || (!lists && (!earlier_is_plink || ::access(outliers.c_str(), R_OK) == 0));
    // Collects the findings of both plain lists, so that they are printed together once everything
    // is read.
    check_report lists_report;
    // Reached with an unreadable list only when it is needed: it was named with --outliers, or
    // there is no PLINK list of any kind. A missing default list beside an earlier PLINK list has
    // already turned read_outliers off.
    if (read_outliers && ::access(outliers.c_str(), R_OK) != 0) {
        std::fprintf(stderr,
                     "vardelmotrix exclude: the outlier list %s cannot be read: run case_control_distance_EXT.R in the "
                     "output directory first, or name the list with --outliers\n",
                     outliers.c_str());
        return exit_status::failed;
    }
    // The paths that no output may replace. The list grows between the two tests below, so their
    // order matters.
    std::vector<guarded_file> inputs = run_results_guarded(p->texts);
    inputs.push_back({"the parameter file", o.params});
    inputs.push_back({"the outlier list", outliers});
    inputs.push_back({"the exclusion file of the run", p->exclusion});
    inputs.push_back({"the MMp file of the run", p->mmp});
    if (const int rc = refuse_output_over("exclude", "--out", o.out, inputs); rc != exit_status::completed) return rc;
    // Added after --out has passed its own test, where it would have matched itself; from here on
    // it stops --next-params from overwriting the new list.
    inputs.push_back({"the exclusion list it writes (--out)", o.out});
    if (const int rc = refuse_output_over("exclude", "--next-params", o.next_params, inputs);
        rc != exit_status::completed)
        return rc;
    std::vector<std::string> found;
    if (read_outliers) {
        found = texts_of(read_exclusion_list(outliers, lists_report));
        // The generated script ends its list with the extension itself.
        if (!found.empty() && found.back() == without_trailing_blanks(p->texts.ext)) found.pop_back();
    }
    std::vector<std::string> earlier;
    // Changes only the wording of the message: the identifiers are merged the same way.
    bool earlier_translated = false;
    std::vector<std::string> from_lists;
    // A list that cannot be read or translated ends the command here, while nothing has been
    // written yet.
    try {
        if (have_earlier) {
            // Dereferencing people is valid in all three translations: earlier_is_plink includes
            // the test, and --keep or --remove without a map has returned above.
            if (earlier_is_plink) {
                earlier = translated(p->exclusion, plink_list_kind::remove, *people, map_path);
                earlier_translated = true;
            } else {
                earlier = texts_of(read_exclusion_list(p->exclusion, lists_report));
            }
        }
        // Here the identifiers to exclude are those the list does not name, the reverse of
        // --remove.
        if (!o.keep.empty()) {
            const auto ids = translated(o.keep, plink_list_kind::keep, *people, map_path);
            from_lists.insert(from_lists.end(), ids.begin(), ids.end());
        }
        if (!o.remove.empty()) {
            const auto ids = translated(o.remove, plink_list_kind::remove, *people, map_path);
            from_lists.insert(from_lists.end(), ids.begin(), ids.end());
        }
    } catch (const table_error &e) {
        std::fprintf(stderr, "vardelmotrix exclude: %s\n", e.what());
        return exit_status::failed;
    }
    // These findings are shown but do not stop the command.
    print_findings(lists_report, "exclude", false);

    // Two merges keep the outliers' counts apart from the PLINK lists'. Earlier A, B with outliers
    // B, C gives A, B, C (1 added, 1 already); lists C, D then give A, B, C, D (1 added, 1
    // already). The message takes its earlier count, 2, from the first merge, because the second
    // counts all 3 it was handed, and sums the two already counts.
    const merged_exclusions with_outliers = merge_exclusions(earlier, found, p->id_chars);
    const merged_exclusions m =
        merge_exclusions(with_outliers.identifiers, from_lists, p->id_chars);
    std::string bytes;
    for (const std::string &id : m.identifiers) bytes += formats::written_identifier(id) + "\r\n";
    // Stopping here keeps a parameter file from being written that names a list which was not.
    if (!write_whole(o.out, bytes)) {
        std::fprintf(stderr, "vardelmotrix exclude: cannot write %s\n", o.out.c_str());
        return exit_status::failed;
    }
    const std::string earlier_name = p->exclusion.empty() ? std::string("none named")
                                     : p->exclusion + (earlier_translated ? ", a PLINK list" : "");
    // Without --keep or --remove the second merge adds nothing, so the first merge's counts are
    // the whole story.
    if (!lists && read_outliers)
        std::printf("%zu earlier exclusion(s) kept (%s), %zu outlier(s) added, %zu already excluded; wrote %s "
                    "(%zu identifiers)\n",
                    with_outliers.earlier, earlier_name.c_str(), with_outliers.added, with_outliers.already,
                    o.out.c_str(), m.identifiers.size());
    else
        std::printf("%zu earlier exclusion(s) kept (%s), %zu outlier(s) added%s, %zu from the PLINK list(s) added, "
                    "%zu already excluded; wrote %s (%zu identifiers)\n",
                    with_outliers.earlier, earlier_name.c_str(), with_outliers.added,
                    read_outliers ? "" : " (no outlier list read)", m.added, with_outliers.already + m.already,
                    o.out.c_str(), m.identifiers.size());
    // The round's stopping rules: a run whose outliers were all excluded
    // already adds nothing more by running again; outliers that stand out
    // only along noise dimensions are what every further round finds anew.
    if (read_outliers && m.added == 0 && with_outliers.added == 0)
        std::printf("no new outlier: the exclusion round has ended; the clusters of this run are final and %s is the "
                    "exclusion list of the matching run\n",
                    o.out.c_str());
    // The counterpart of the stopping rule above, which needs no new outlier at all: the costlier
    // look at the eigenvectors is taken only when there is a new one to judge.
    if (read_outliers && with_outliers.added > 0)
        if (const auto noise = outliers_on_noise_axes(*p, earlier, found); noise && noise->count > 0)
            std::printf("%zu of the %zu new outlier(s) stand out only along the %d dimension(s) the run used but the "
                        "eigengap heuristic did not call significant (%d significant, %d used): noise, which every "
                        "further round samples anew; the exclusion round can stop with this list\n",
                        noise->count, with_outliers.added, noise->used - noise->significant, noise->significant,
                        noise->used);
    if (!o.next_params.empty()) {
        if (!write_whole(o.next_params, next_parameter_file(o.params, *p, o.out, o.ext))) {
            std::fprintf(stderr, "vardelmotrix exclude: cannot write %s\n", o.next_params.c_str());
            return exit_status::failed;
        }
        // The string joined for the extension is a temporary that lives until the printf call
        // ends, so its c_str() is valid there.
        std::printf("wrote %s: the parameters of %s with the exclusion file %s%s\n", o.next_params.c_str(),
                    o.params.c_str(), o.out.c_str(), o.ext.empty() ? "" : (" and the extension " + o.ext).c_str());
    }
    return exit_status::completed;
}

}  // namespace

// Works for any two lists: the first one leads and its order is kept, and the second adds what is
// new to it.
merged_exclusions merge_exclusions(const std::vector<std::string> &earlier, const std::vector<std::string> &outliers,
                                   std::size_t id_chars) {
    merged_exclusions m;
    // Holds the comparison keys, while m.identifiers gets the full text, so two spellings with the
    // same key are one individual and the first spelling wins.
    std::unordered_set<std::string> seen;
    for (const std::string &id : earlier) {
        if (seen.insert(kept_identifier(id, id_chars)).second) m.identifiers.push_back(id);
        // Counts entries, repeats included: A, A gives 2 here but one identifier.
        ++m.earlier;
    }
    for (const std::string &id : outliers) {
        // A repeat within the second list counts as already excluded too, so added and already sum
        // to that list's length.
        if (seen.insert(kept_identifier(id, id_chars)).second) {
            m.identifiers.push_back(id);
            ++m.added;
        } else {
            ++m.already;
        }
    }
    return m;
}

void add_exclude_command(CLI::App &app) {
    auto o = std::make_shared<exclude_options>();
    CLI::App *ex = app.add_subcommand(
        "exclude", "write the next run's exclusion list: this run's exclusion list and its outliers together");
    ex->add_option("PARAMS", o->params, "the parameter file of the run whose outliers are added")->required();
    ex->add_option("--outliers", o->outliers,
                   "the outlier list (default: exclude_dist_EXT.txt in the run's output directory, as "
                   "case_control_distance_EXT.R writes it; its closing extension line is dropped)");
    ex->add_option("--out", o->out, "the exclusion list to write (at most 50 characters)")->required();
    ex->add_option("--next-params", o->next_params,
                   "also write a copy of PARAMS that names the new exclusion list");
    // CLI11 refuses --ext without --next-params while parsing, so run_exclude need not test the
    // pair.
    ex->add_option("--ext", o->ext, "the extension of the copy written by --next-params")->needs("--next-params");
    ex->add_option("--remove", o->remove,
                   "also exclude the individuals of a PLINK --remove list (FID IID lines), found through the "
                   "identifier map beside the MMp file");
    ex->add_option("--keep", o->keep,
                   "also exclude every individual of the MMp file that a PLINK --keep list (FID IID lines) does "
                   "not name");
    ex->footer(
        "Every identifier of the run's exclusion list is kept and the outliers not yet in it are added, each\n"
        "identifier once (compared in its first l_id characters, as the run compares them).\n"
        "PLINK lists (--keep, --remove, or a run's exclusion list of FID IID lines, which the run itself\n"
        "would read as FIDs) are written as the MMp identifiers of MMP.idmap. With --keep or --remove the\n"
        "outlier list is read only when --outliers names it; with an earlier PLINK list, only when it is there.\n"
        "An output that names the parameter file, the outlier list, the run's exclusion or MMp file, or a\n"
        "result file or table of the run is refused.\n"
        "Exit status: 0 written, 2 a list or file that cannot be read or written, 64 a usage error or a\n"
        "refused output path.\n");
    // The captured pointer owns the options that the add_option calls above refer to, so they
    // outlive this function.
    set_action(*ex, [o] { return run_exclude(*o); });
}

}  // namespace vdx::cli
