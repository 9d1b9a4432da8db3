// The parameter file as a run reads it, and the paths it names.
#include "inputs/input_check.h"

#include "inputs/check_support.h"
#include "inputs/parameter_peek.h"

#include "formats/free_form_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace vdx::cli {

using namespace check_detail;

namespace {

// The lines that hold values: the lines that are not blank, in order.
std::vector<std::pair<std::int64_t, std::string>> value_lines(std::string_view bytes) {
    // Each kept line carries its 1-based number in the file, and blank lines still count: "a\n\nb"
    // gives (1, "a") and (3, "b"). A final newline adds no line, and an empty file gives none.
    std::vector<std::pair<std::int64_t, std::string>> lines;
    std::int64_t number = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        ++number;
        std::size_t end = bytes.find('\n', i);
        if (end == std::string_view::npos) end = bytes.size();
        std::string line(bytes.substr(i, end - i));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") != std::string::npos) lines.emplace_back(number, line);
        i = end + 1;
    }
    return lines;
}

// Cuts at the first blank or tab even inside quotes, so `"my dir/"` gives `"my`: the result shows
// how the raw value starts, not what the reader makes of it. When no blank follows, npos minus b
// exceeds what is left and substr stops at the end of the line.
std::string first_word(const std::string &line) {
    const std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return line.substr(b, line.find_first_of(" \t", b) - b);
}

// The five integer statements (l_id to the SNP number) as the library reads
// them, by its own reader in the mode that collects its faults: the texts
// first, then each integer with what the run would end on.
struct integer_statement {
    std::int32_t value = 0;  // a null value or a slash leaves the run's 0
    std::int64_t line = 0;   // of the statement's first value
    bool read = false;       // the file holds the statement
    std::optional<read_fault::kind> fault;
    std::string text;        // the value the run fails on
};

// Keeps the faults in the order the reader finds them. The text is copied into a string of its
// own, so a kept fault can still be quoted in a message after `found` has returned.
class collected_faults final : public read_faults {
public:
    struct kept {
        read_fault::kind what;
        long line;
        std::string text;
    };
    std::vector<kept> faults;
    void found(const read_fault &f) override { faults.push_back({f.what, f.line, std::string(f.text)}); }
};

// The result has five entries in file order whatever the file holds: index 0 is l_id, index 4 the
// SNP number. The four texts are read first only to move the reader past them; each overwrites the
// one before.
std::vector<integer_statement> integer_statements(std::string_view bytes) {
    collected_faults sink;
    free_form_reader in("parameter file", bytes, sink);
    char text[data_dir_length];
    for (int k = 0; k < 4; ++k) in.next_statement().text(text, sizeof text).end();
    bool ended = !sink.faults.empty() && sink.faults.back().what == read_fault::kind::end_of_file;
    std::vector<integer_statement> statements(5);
    for (integer_statement &st : statements) {
        // Faults from this index on belong to this statement, so an earlier statement's fault is
        // not charged to it.
        const std::size_t before = sink.faults.size();
        in.next_statement().integer(st.value).end();
        st.line = in.statement_line();
        for (std::size_t k = before; k < sink.faults.size(); ++k) {
            const collected_faults::kept &f = sink.faults[k];
            if (f.what == read_fault::kind::end_of_file) ended = true;
            // A repeat count the run refuses leaves a value that is no integer.
            if (f.what == read_fault::kind::bad_integer || f.what == read_fault::kind::integer_overflow) {
                // If a statement has several integer faults, the last one stays. Its line replaces
                // the statement's own, so that the message points at the value that failed.
                st.fault = f.what;
                st.text = f.text;
                st.line = f.line;
            }
        }
        // `ended` stays set once the reader has met the end of the file: with three integers
        // present, entries 0 to 2 are read and entries 3 and 4 are not.
        st.read = !ended;
    }
    return statements;
}

}  // namespace

// Gives nothing only when the file cannot be opened or its four texts cannot be parsed. Other
// findings go into the report and the parameters still come back, so a caller has to look at the
// report before relying on them.
std::optional<run_parameters> read_run_parameters(const std::string &path, check_report &report, bool mmp_needed) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The parameter file's own path is the caller's, not one of the
        // paths it holds: say where it was looked for.
        const std::string reason = std::strerror(errno);
        report.add(severity::error, path, "the parameter file (" + absolute(path) + ") cannot be read (" + reason + ")",
                   true);
        return std::nullopt;
    }
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string bytes = whole.str();
    check_text_form(bytes, path, severity::error, report);

    // Two views of the same bytes: `texts` holds the values as the reader takes them, `lines` the
    // raw text with its line numbers, which the messages and the quoting checks need.
    const auto texts = parse_parameter_texts(bytes);
    const auto lines = value_lines(bytes);
    if (!texts || lines.size() < 9) {
        report.add(severity::error, path,
                   "holds " + std::to_string(lines.size()) +
                       " of the nine values (extension, output directory, MMp file, exclusion file, l_id, minimum "
                       "cluster size, output level, maximum dimensions, SNP number), each on a line of its own",
                   true);
        // With the four texts at hand the checks go on after this error, so a file that is short
        // of integers still has its paths checked.
        if (!texts) return std::nullopt;
    }
    run_parameters p;
    p.texts = *texts;
    for (const auto &[number, text] : lines) p.value_line_numbers.push_back(number);
    // Value k, counted from 0, is taken to stand on the k-th line that is not blank. For a short
    // file `raw` gives an empty text and `at` the bare path, so neither indexes past `lines`.
    const auto raw = [&](std::size_t k) { return k < lines.size() ? lines[k].second : std::string(); };
    const auto at = [&](std::size_t k) { return k < lines.size() ? line_of(path, lines[k].first) : path; };

    // The five integers, each read as the run reads it: the first value of
    // its statement. An empty value (a comma or slash first) leaves the
    // run's 0.
    const std::vector<integer_statement> values = integer_statements(bytes);
    // Values 4 to 8 of the file are statements 0 to 4, hence k - 4. `v` is set before the tests
    // and so changes even when the result is false; the result tells whether the value may be
    // judged further. A statement past the end of the file gives false without a message here.
    const auto integer_at = [&](std::size_t k, const char *what, std::int32_t &v) {
        const integer_statement &st = values[k - 4];
        v = st.value;
        if (!st.read) return false;
        if (!st.fault) return true;
        const std::string where = line_of(path, st.line);
        if (*st.fault == read_fault::kind::integer_overflow) {
            report.add(severity::error, where,
                       std::string("the ") + what + " \"" + st.text +
                           "\" lies outside the integers the run reads (-2147483647 to 2147483647): it fails on it",
                       true);
            return false;
        }
        report.add(severity::error, where,
                   std::string("the ") + what + " \"" + st.text + "\" is not a whole number: the run fails on it",
                   true);
        return false;
    };
    p.l_id_read = integer_at(4, "identifier length l_id", p.l_id);
    std::int32_t unused = 0, max_dimensions = 0;
    // The calls that fill `unused` are made for the faults they report; the values are not kept.
    integer_at(5, "minimum cluster size", unused);
    integer_at(6, "output level", unused);
    const bool bound_read = integer_at(7, "maximum number of dimensions", max_dimensions);
    p.max_dimensions = max_dimensions;
    // Only a value that was read is judged, so a failed one brings no second error. -1 and 2 pass;
    // 0, 1 and -5 are reported, and so is an empty value, which counts as 0.
    if (bound_read && max_dimensions != -1 && max_dimensions < 2)
        report.add(severity::error, line_of(path, values[7 - 4].line),
                   "the maximum number of dimensions " + std::to_string(max_dimensions) +
                       " leaves no eigenvector besides the trivial one (it counts the trivial one): give 2 or more, "
                       "or -1 for no bound; the run refuses it",
                   true);
    integer_at(8, "SNP number", unused);
    // The clamp has to come before the cast, because a negative l_id would turn into a huge
    // size_t: -3 gives 0, 12 stays 12, and a value above id_length gives id_length.
    p.id_chars = static_cast<std::size_t>(std::clamp<std::int32_t>(p.l_id, 0, static_cast<std::int32_t>(id_length)));
    if (p.l_id > static_cast<std::int32_t>(id_length))
        report.add(severity::warning, at(4),
                   "l_id " + std::to_string(p.l_id) + " is above 35; the run uses the first 35 characters");
    // l_id_read keeps a missing or malformed value from being reported again as too small. An
    // empty value does count as read, with 0, and is reported here.
    if (p.l_id <= 0 && p.l_id_read)
        report.add(severity::error, at(4),
                   "l_id " + std::to_string(p.l_id) + " keeps no character of the identifiers: every individual "
                   "looks alike; give the length of the longest identifier");

    // Every output file name carries the extension, so a slash in it names a
    // directory that the run log cannot be opened in.
    if (p.texts.ext.find('/') != std::string::npos)
        report.add(severity::error, at(0),
                   "the extension \"" + trimmed(p.texts.ext) +
                       "\" holds a slash, which makes every output file name a path into a directory (" +
                       output_name(p.texts, "VDX_log_", ".txt") +
                       "): the run cannot open its log; use letters, digits, - or _",
                   true);

    // The output directory.
    const std::string given = trimmed(p.texts.data_dir);
    const std::string raw_dir = first_word(raw(1));
    // The first character decides, so a quoted path with blanks inside counts as quoted although
    // raw_dir stops at the first of them.
    const bool quoted = !raw_dir.empty() && (raw_dir[0] == '"' || raw_dir[0] == '\'');
    p.dir = directory_part(p.texts.data_dir);
    // An unquoted results/ ends up here: the slash ends the value, `given` is "results",
    // directory_part finds no slash before a blank, and p.dir stays empty.
    if (!given.empty() && p.dir.empty()) {
        std::string why = quoted ? "\"" + given + "\" does not end in / (or \\)"
                                 : "the unquoted " + raw_dir + " reads as \"" + given +
                                       "\" (a slash, comma, semicolon or blank ends an unquoted value)";
        report.add(severity::warning, at(1),
                   "output directory: " + why + ", so every file would be written into the current directory " +
                       absolute(".") + "; write it in quotes ending in a slash, as \"results/\"");
    } else if (!quoted && !raw_dir.empty() && raw_dir != "\"\"" && raw_dir != "''") {
        // An unquoted /tmp/out/ comes here and not to the branch above: its leading slash leaves
        // the value blank, so `given` is empty.
        report.add(severity::warning, at(1), "the output directory is not quoted: quote every path");
    }
    if (given.size() >= data_dir_length && p.dir.empty())
        report.add(severity::error, at(1), "the output directory is cut at 150 characters");
    // An empty p.dir stands for the current directory, which is not tested.
    if (!p.dir.empty()) {
        const std::string d = p.dir;
        struct stat st {};
        // stat follows symbolic links, so a link to a directory passes. The access test after it
        // asks for W_OK and X_OK together because creating a file in a directory takes both write
        // and search permission.
        if (::stat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            report.add(severity::error, at(1),
                       "the output directory " + d + " (" + absolute(d) + ") does not exist: create it; " +
                           relative_hint(),
                       true);
        } else if (::access(d.c_str(), W_OK | X_OK) != 0) {
            report.add(severity::error, at(1), "the output directory " + absolute(d) + " is not writable", true);
        }
    }

    // The MMp and exclusion files; each holds at most 50 characters.
    const auto check_name = [&](std::size_t k, const std::string &text, const char *what) {
        const std::string w = first_word(raw(k));
        const std::string unquoted = (!w.empty() && (w[0] == '"' || w[0] == '\'')) ? w.substr(1, w.size() - 2) : w;
        // The length has to come from the raw line, since the field itself is already cut. Equal
        // first characters show that the reader took this same word: a long unquoted data/...
        // reads as "data", differs, and falls to the quoting warning instead.
        if (unquoted.size() > file_name_length && unquoted.substr(0, file_name_length) == text.substr(0, file_name_length))
            report.add(severity::error, at(k),
                       std::string("the ") + what + " path has " + std::to_string(unquoted.size()) +
                           " characters and is cut at 50: move the file nearer to the run's directory");
        else if (!w.empty() && w[0] != '"' && w[0] != '\'' && w.find_first_of("/\\") != std::string::npos)
            report.add(severity::warning, at(k),
                       std::string("the ") + what + " path " + w + " is not quoted and reads as \"" + trimmed(text) +
                           "\": quote every path");
    };
    p.mmp = trimmed(p.texts.mmp_file);
    p.exclusion = trimmed(p.texts.exclusion_file);
    check_name(2, p.texts.mmp_file, "MMp file");
    check_name(3, p.texts.exclusion_file, "exclusion file");
    if (!mmp_needed) {
        // The run's matrix comes from elsewhere: the MMp name is not used.
    } else if (p.mmp.empty())
        report.add(severity::error, at(2), "no MMp file is named", true);
    else if (::access(p.mmp.c_str(), R_OK) != 0)
        report.add(severity::error, at(2),
                   "the MMp file " + p.mmp + " (" + absolute(p.mmp) + ") cannot be read (" + std::strerror(errno) +
                       "); " + relative_hint(),
                   true);
    // Only existence is asked for, and a missing file is a warning, since the run goes on without
    // exclusions. An empty name means that no list was given.
    if (!p.exclusion.empty() && ::access(p.exclusion.c_str(), F_OK) != 0)
        report.add(severity::warning, at(3),
                   "the exclusion file " + p.exclusion + " (" + absolute(p.exclusion) +
                       ") does not exist: nobody will be excluded; " + relative_hint());
    return p;
}

// Drops blanks only; a tab at the end stays.
std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// An empty path means the current directory. The path need not exist: "." and ".." are resolved in
// the text alone, without following links. If the current directory cannot be found, the path
// comes back unchanged.
std::string absolute_path(const std::string &path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path.empty() ? "." : path, ec);
    return ec ? path : p.lexically_normal().string();
}

// Doubles each quote mark inside the text, as the free-form rules ask, so a"b becomes "a""b" and
// reads back as one value.
std::string quoted_parameter_text(const std::string &text) {
    std::string q = "\"";
    for (const char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

}  // namespace vdx::cli
