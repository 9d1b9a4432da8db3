// `vardelmotrix check`: the inputs of a run read once by the front end, and
// every problem found in them that would make a run fail or, worse, give a
// result that is silently wrong.
//
// The library reads the files by its own rules (free-form records, the
// first l_id characters of each identifier, an exclusion list that may be
// missing); the checks here follow those rules to say in advance what a run
// will make of the files, naming the file, the line or record, and what to
// change. Problems that make the result wrong are errors, the rest warnings.
#pragma once

#include "inputs/parameter_peek.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

enum class severity { warning, error };

struct finding {
    severity level = severity::warning;
    std::string where;  // "FILE line N" or "FILE"
    std::string text;   // what is wrong and what to do
    // The library ends the run on this problem itself (status 2), so a run
    // may let it judge instead of refusing.
    bool library_fails = false;
};

// What the checks found out about the cohort on the way.
struct cohort_summary {
    bool mmp_read = false;  // the MMp records were read through
    std::int64_t n_ind = 0;
    std::int64_t n_snp = 0;
    std::int64_t in_analysis = 0;
    std::int64_t cases = 0;     // in the analysis
    std::int64_t controls = 0;  // in the analysis
    std::size_t longest_identifier = 0;
};

struct check_report {
    std::vector<finding> findings;
    cohort_summary cohort;

    bool has_errors(bool strict) const;
    void add(severity level, std::string where, std::string text, bool library_fails = false);
};

// The parameter file as a run reads it.
struct run_parameters {
    parameter_texts texts;
    std::int32_t l_id = 0;
    bool l_id_read = true;     // false when the run fails on the value itself
    std::int32_t max_dimensions = -1;  // as the run reads it (-1: no bound)
    std::size_t id_chars = 0;  // l_id as the library uses it (0 to 35)
    std::string dir;           // the directory part of data_dir
    std::string mmp;           // trimmed
    std::string exclusion;     // trimmed
    std::vector<std::int64_t> value_line_numbers;  // the line of each value
};
// Reads and checks the parameter file and the paths it names; nothing when
// it cannot be read or holds fewer than the four texts. Without
// `mmp_needed` (the matrix comes from elsewhere) the MMp file need not
// exist.
std::optional<run_parameters> read_run_parameters(const std::string &path, check_report &report,
                                                  bool mmp_needed = true);

// The individuals of a run given by another input than the MMp file (`run
// --grm`), already read and checked as that input's own: the checks take
// these records instead of reading the MMp file.
struct given_cohort {
    std::string name;  // the input as the findings name it
    std::int64_t n_snp = 0;
    std::vector<std::string> ids;       // whole identifiers, in the run's order
    std::vector<std::int32_t> status;   // 2 case, 1 control, else unknown
    std::vector<std::int64_t> lines;    // the line of each in its file
    bool usable = true;  // false: the input itself was refused, and its records are not checked
};

// How much to read.
enum class check_depth {
    // The parameter file, the paths, the MMp header lines and the exclusion
    // file's form, without a pass over the records.
    before_run,
    // Everything, with one streaming pass over the MMp file: what `check`
    // and a run before it calls the library read.
    full,
};

// `choice` is the run's choice character ('C', 'M', ...), or 0 when unknown:
// a cohort without cases or without controls is then an error only for
// matching.
// With `given`, its records stand for the MMp file's (which is not read).
check_report check_inputs(const std::string &params_path, char choice, check_depth depth,
                          const given_cohort *given = nullptr);

// Prints the findings to standard error, one per line, as
// "vardelmotrix COMMAND: error|warning: WHERE: TEXT".
void print_findings(const check_report &report, std::string_view command, bool strict);

// The identifiers as the library keeps them (the first `l_id` characters,
// blank-padded) that stand for more than one individual. `ids` are the
// whole identifiers in file order; `lines` their record numbers or lines.
// Adds one error naming the first pairs and the smallest l_id that keeps
// every identifier apart (or saying that none does).
void check_identifiers_unique(const std::vector<std::string> &ids, const std::vector<std::int64_t> &lines,
                              std::int32_t l_id, const std::string &where, std::string_view unit,
                              check_report &report);

// One entry of an exclusion list as the run reads it: the first value of a
// line (a null value repeats the entry before), with its line.
struct listed_identifier {
    std::string text;
    std::int64_t line = 0;
};
// Reads an exclusion list; problems of its form (more than one identifier on
// a line, unquoted slashes, line ends, a byte-order mark) go to `report`.
std::vector<listed_identifier> read_exclusion_list(const std::string &path, check_report &report);

// `text` without its trailing blanks (a fixed-length text of the state).
std::string without_trailing_blanks(std::string text);
// `path` made absolute from the current directory, as the run resolves it
// ("." for an empty path).
std::string absolute_path(const std::string &path);
// A parameter-file text in quotation marks, a mark inside doubled, so that
// the free-form reader reads it back whole.
std::string quoted_parameter_text(const std::string &text);

// An identifier as the library keeps it: cut or blank-padded to `length`.
std::string kept_identifier(std::string_view id, std::size_t length);

// The smallest identifier length that keeps every identifier apart (at least
// 1); nothing when two identifiers are equal in their first 35 characters.
std::optional<std::int32_t> smallest_separating_l_id(std::vector<std::string> ids);

}  // namespace vdx::cli
