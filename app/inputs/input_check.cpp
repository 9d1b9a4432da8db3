#include "inputs/input_check.h"

#include "inputs/parameter_peek.h"
#include "inputs/plink_lists.h"

#include "formats/decimal_parsing.h"
#include "formats/free_form_lexis.h"
#include "engine/spectral/critical_value.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace vdx::cli {
namespace {

// The library's fixed text lengths.
constexpr std::size_t id_length = 35;
constexpr std::size_t file_name_length = 50;
constexpr std::size_t data_dir_length = 150;
constexpr std::int32_t most_groups = 77;
// How many examples a finding about many records names.
constexpr int shown_examples = 3;
// The symmetry check keeps the upper triangle as float32 up to this size.
constexpr std::uint64_t most_triangle_bytes = std::uint64_t{2} << 30;

std::string trimmed(std::string s) { return without_trailing_blanks(std::move(s)); }

std::string line_of(const std::string &file, std::int64_t line) { return file + " line " + std::to_string(line); }

std::string absolute(const std::string &path) { return absolute_path(path); }

std::string relative_hint() {
    return "paths in the parameter file are relative to the directory the run starts in (now " + absolute(".") + ")";
}

// A read-only view of a whole file; empty for an empty file.
class mapped_file {
public:
    explicit mapped_file(const std::string &path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            error_ = std::strerror(errno);
            return;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            error_ = "not a regular file";
            return;
        }
        size_ = static_cast<std::size_t>(st.st_size);
        if (size_ == 0) return;
        void *p = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
        if (p == MAP_FAILED) {
            error_ = std::strerror(errno);
            size_ = 0;
            return;
        }
        ::madvise(p, size_, MADV_SEQUENTIAL);
        data_ = static_cast<const char *>(p);
    }
    ~mapped_file() {
        if (data_ != nullptr) ::munmap(const_cast<char *>(data_), size_);
        if (fd_ >= 0) ::close(fd_);
    }
    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    std::string_view bytes() const { return {data_ == nullptr ? "" : data_, size_}; }

private:
    int fd_ = -1;
    const char *data_ = nullptr;
    std::size_t size_ = 0;
    std::string error_;
};

bool starts_with_bom(std::string_view s) { return s.size() >= 3 && s.substr(0, 3) == "\xEF\xBB\xBF"; }

// The first carriage return not followed by a line feed, as a line number.
std::optional<std::int64_t> lone_carriage_return(std::string_view s) {
    for (std::size_t i = s.find('\r'); i != std::string_view::npos; i = s.find('\r', i + 1)) {
        if (i + 1 == s.size() || s[i + 1] != '\n')
            return 1 + static_cast<std::int64_t>(std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(i), '\n'));
    }
    return std::nullopt;
}

void check_text_form(std::string_view bytes, const std::string &file, severity level, check_report &report,
                     bool library_fails = false) {
    if (starts_with_bom(bytes))
        report.add(level, file,
                   "starts with a byte-order mark (EF BB BF), which the run reads as part of the first value: save "
                   "the file without it",
                   library_fails);
    if (const auto line = lone_carriage_return(bytes))
        report.add(level, line_of(file, *line),
                   "ends in a carriage return without a line feed (old Mac line ends): the run reads the lines as one; "
                   "convert the line ends to LF or CR LF",
                   library_fails);
}

// ---------------------------------------------------------------------------
// Free-form items, as the library's reader splits them.

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The characters that end an unquoted value, as a table: the scanner's
// innermost loop.
struct separator_table {
    bool ends[256] = {};
    constexpr separator_table() {
        for (const char c : {' ', '\t', '\r', ',', ';', '/', '\n'}) ends[static_cast<unsigned char>(c)] = true;
    }
};
constexpr separator_table separators;
bool ends_unquoted(char c) { return separators.ends[static_cast<unsigned char>(c)]; }

struct item {
    std::string_view text;
    std::int64_t repeat = 1;
    std::int64_t line = 0;
    bool null = false;    // nothing between separators
    bool quoted = false;  // a quoted text (quote marks removed, doubled ones kept doubled)
    bool unclosed = false;  // a quoted text that runs to the end of the file
    const char *data_end = nullptr;  // the end of the bytes the text lies in
};

class item_scanner {
public:
    explicit item_scanner(std::string_view s) : s_(s) {}

    std::int64_t line() const { return line_; }
    // The text of the current line from the current position on.
    std::string_view rest_of_current_line() const {
        const std::size_t end = s_.find('\n', pos_);
        return s_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
    }
    bool at_end() const { return pos_ >= s_.size(); }
    bool slash_seen() const { return slash_; }

    // Skips empty lines; false at the end of the file.
    bool start_statement() {
        slash_ = false;
        for (;;) {
            while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] != '\n') return true;
            ++pos_;
            ++line_;
        }
    }

    // The next item of the statement, across line ends; false at the end of
    // the file or at a slash (the statement is then over).
    bool next(item &it) {
        for (;;) {
            while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
            if (pos_ >= s_.size()) return false;
            if (separates_previous_value()) continue;
            if (s_[pos_] != '\n') break;
            ++pos_;
            ++line_;
            after_value_ = false;
        }
        return read_item(it);
    }

    // The items that are left on the current line; moves to the next line.
    std::int64_t rest_of_line() {
        std::int64_t n = 0;
        item it;
        for (;;) {
            while (pos_ < s_.size() && is_blank(s_[pos_])) ++pos_;
            if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '/') break;
            if (separates_previous_value()) continue;
            if (!read_item(it)) break;
            n += it.repeat;
        }
        skip_line();
        return n;
    }

    void skip_line() {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        if (pos_ < s_.size()) {
            ++pos_;
            ++line_;
        }
        after_value_ = false;
    }

private:
    // A comma or semicolon right after a value (blanks between) belongs to
    // it; a second one is a null value.
    bool separates_previous_value() {
        if (!after_value_ || (s_[pos_] != ',' && s_[pos_] != ';')) return false;
        ++pos_;
        after_value_ = false;
        return true;
    }

    bool read_item(item &it) {
        it = item{};
        it.line = line_;
        it.data_end = s_.data() + s_.size();
        const char c = s_[pos_];
        if (c == '/') {
            slash_ = true;
            skip_line();
            return false;
        }
        if (c == ',' || c == ';') {
            ++pos_;
            it.null = true;
            return true;
        }
        if (c == '\'' || c == '"') {
            const std::size_t start = ++pos_;
            while (pos_ < s_.size()) {
                if (s_[pos_] == c) {
                    if (pos_ + 1 < s_.size() && s_[pos_ + 1] == c) {
                        pos_ += 2;
                        continue;
                    }
                    break;
                }
                if (s_[pos_] == '\n') ++line_;
                ++pos_;
            }
            it.text = s_.substr(start, pos_ - start);
            it.quoted = true;
            it.unclosed = pos_ >= s_.size();
            if (!it.unclosed) ++pos_;
        } else {
            const std::size_t start = pos_;
            bool star_seen = false;
            while (pos_ < s_.size() && !ends_unquoted(s_[pos_])) star_seen |= s_[pos_++] == '*';
            it.text = s_.substr(start, pos_ - start);
            // r*value; a count of 0 or beyond the 4-byte integers ends the
            // run, so it stays part of a value that is no number.
            const std::size_t star = star_seen ? it.text.find('*') : std::string_view::npos;
            if (star != std::string_view::npos && star > 0) {
                std::int64_t r = 0;
                const auto res = std::from_chars(it.text.data(), it.text.data() + star, r);
                if (res.ec == std::errc() && res.ptr == it.text.data() + star && r > 0 && r <= 2147483647) {
                    it.repeat = r;
                    it.text = it.text.substr(star + 1);
                    it.null = it.text.empty();
                }
            }
        }
        after_value_ = true;
        return true;
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::int64_t line_ = 1;
    bool slash_ = false;
    bool after_value_ = false;
};

// Numbers are judged by the run's own lexing: an integer within the 4-byte
// range, a real in every form the run takes (1.5D-3, 1.5-3, Inf, NaN). A
// quoted value is no number to the run.
enum class integer_reading { ok, bad, overflow };
integer_reading read_integer(const item &it, std::int32_t &v) {
    if (it.quoted) return integer_reading::bad;
    switch (lexis::parse_integer(it.text.data(), it.text.data() + it.text.size(), v)) {
    case lexis::integer_token::ok: return integer_reading::ok;
    case lexis::integer_token::overflow: return integer_reading::overflow;
    case lexis::integer_token::bad: break;
    }
    return integer_reading::bad;
}
std::optional<std::int32_t> as_integer(const item &it) {
    std::int32_t v = 0;
    if (read_integer(it, v) != integer_reading::ok) return std::nullopt;
    return v;
}
std::optional<double> as_real(const item &it) {
    double v = 0;
    if (it.quoted || !decimal::parse_real_token(it.text.data(), it.text.data() + it.text.size(), it.data_end, v))
        return std::nullopt;
    return v;
}

// A comma between two digits: a decimal comma, which splits one value in two.
bool has_decimal_comma(std::string_view line) {
    for (std::size_t i = 1; i + 1 < line.size(); ++i)
        if (line[i] == ',' && std::isdigit(static_cast<unsigned char>(line[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(line[i + 1])))
            return true;
    return false;
}

std::string_view line_text(std::string_view s, std::int64_t wanted) {
    std::int64_t line = 1;
    std::size_t i = 0;
    while (line < wanted && i < s.size()) {
        if (s[i++] == '\n') ++line;
    }
    const std::size_t end = s.find('\n', i);
    return s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
}

// The identifier as the library keeps it: cut or blank-padded to `length`.
}  // namespace

std::string kept_identifier(std::string_view id, std::size_t length) {
    std::string k(id.substr(0, std::min(id.size(), length)));
    k.resize(length, ' ');
    return k;
}

namespace {

std::string kept(std::string_view id, std::size_t length) { return kept_identifier(id, length); }

// Collects examples of one kind of problem found in many records.
class examples {
public:
    void add(std::string example) {
        if (static_cast<int>(shown_.size()) < shown_examples) shown_.push_back(std::move(example));
        ++count_;
    }
    std::int64_t count() const { return count_; }
    std::string list() const {
        std::string s;
        for (std::size_t i = 0; i < shown_.size(); ++i) s += (i == 0 ? "" : "; ") + shown_[i];
        if (count_ > static_cast<std::int64_t>(shown_.size())) s += "; ...";
        return s;
    }

private:
    std::vector<std::string> shown_;
    std::int64_t count_ = 0;
};

// ---------------------------------------------------------------------------
// The parameter file.

// The lines that hold values: the lines that are not blank, in order.
std::vector<std::pair<std::int64_t, std::string>> value_lines(std::string_view bytes) {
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

std::string first_word(const std::string &line) {
    const std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    return line.substr(b, line.find_first_of(" \t", b) - b);
}

// The first value of each of the first `count` statements, as a run's reads
// take them (a statement starts on a new line after any empty lines, takes
// its first value and leaves the rest of that line).
struct statement_value {
    item value;
    std::int64_t line = 0;
    bool given = false;  // false for a null value or a slash
};
std::vector<statement_value> first_values(std::string_view bytes, int count) {
    std::vector<statement_value> values;
    item_scanner in(bytes);
    for (int k = 0; k < count && in.start_statement(); ++k) {
        statement_value v;
        v.line = in.line();
        if (in.next(v.value)) {
            v.given = !v.value.null;
            in.skip_line();
        }
        values.push_back(v);
    }
    return values;
}

}  // namespace

std::optional<run_parameters> read_run_parameters(const std::string &path, check_report &report) {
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

    const auto texts = parse_parameter_texts(bytes);
    const auto lines = value_lines(bytes);
    if (!texts || lines.size() < 9) {
        report.add(severity::error, path,
                   "holds " + std::to_string(lines.size()) +
                       " of the nine values (extension, output directory, MMp file, exclusion file, l_id, minimum "
                       "cluster size, output level, maximum dimensions, SNP number), each on a line of its own",
                   true);
        if (!texts) return std::nullopt;
    }
    run_parameters p;
    p.texts = *texts;
    for (const auto &[number, text] : lines) p.value_line_numbers.push_back(number);
    const auto raw = [&](std::size_t k) { return k < lines.size() ? lines[k].second : std::string(); };
    const auto at = [&](std::size_t k) { return k < lines.size() ? line_of(path, lines[k].first) : path; };

    // The five integers, each read as the run reads it: the first value of
    // its statement. An empty value (a comma or slash first) leaves the
    // run's 0.
    const std::vector<statement_value> values = first_values(bytes, 9);
    const auto integer_at = [&](std::size_t k, const char *what, std::int32_t &v) {
        v = 0;
        if (k >= values.size() || !values[k].given) return k < values.size();
        const statement_value &sv = values[k];
        const std::string where = line_of(path, sv.line);
        switch (read_integer(sv.value, v)) {
        case integer_reading::ok: return true;
        case integer_reading::overflow:
            report.add(severity::error, where,
                       std::string("the ") + what + " \"" + std::string(sv.value.text) +
                           "\" lies outside the integers the run reads (-2147483647 to 2147483647): it fails on it",
                       true);
            return false;
        case integer_reading::bad: break;
        }
        report.add(severity::error, where,
                   std::string("the ") + what + " \"" + std::string(sv.value.text) +
                       "\" is not a whole number: the run fails on it",
                   true);
        return false;
    };
    p.l_id_read = integer_at(4, "identifier length l_id", p.l_id);
    std::int32_t unused = 0, max_dimensions = 0;
    integer_at(5, "minimum cluster size", unused);
    integer_at(6, "output level", unused);
    const bool bound_read = integer_at(7, "maximum number of dimensions", max_dimensions);
    p.max_dimensions = max_dimensions;
    if (bound_read && max_dimensions != -1 && max_dimensions < 2)
        report.add(severity::error, line_of(path, values[7].line),
                   "the maximum number of dimensions " + std::to_string(max_dimensions) +
                       " leaves no eigenvector besides the trivial one (it counts the trivial one): give 2 or more, "
                       "or -1 for no bound; the run refuses it",
                   true);
    integer_at(8, "SNP number", unused);
    p.id_chars = static_cast<std::size_t>(std::clamp<std::int32_t>(p.l_id, 0, static_cast<std::int32_t>(id_length)));
    if (p.l_id > static_cast<std::int32_t>(id_length))
        report.add(severity::warning, at(4),
                   "l_id " + std::to_string(p.l_id) + " is above 35; the run uses the first 35 characters");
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
    const bool quoted = !raw_dir.empty() && (raw_dir[0] == '"' || raw_dir[0] == '\'');
    p.dir = directory_part(p.texts.data_dir);
    if (!given.empty() && p.dir.empty()) {
        std::string why = quoted ? "\"" + given + "\" does not end in / (or \\)"
                                 : "the unquoted " + raw_dir + " reads as \"" + given +
                                       "\" (a slash, comma, semicolon or blank ends an unquoted value)";
        report.add(severity::warning, at(1),
                   "output directory: " + why + ", so every file would be written into the current directory " +
                       absolute(".") + "; write it in quotes ending in a slash, as \"results/\"");
    } else if (!quoted && !raw_dir.empty() && raw_dir != "\"\"" && raw_dir != "''") {
        report.add(severity::warning, at(1), "the output directory is not quoted: quote every path");
    }
    if (given.size() >= data_dir_length && p.dir.empty())
        report.add(severity::error, at(1), "the output directory is cut at 150 characters");
    if (!p.dir.empty()) {
        const std::string d = p.dir;
        struct stat st {};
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
    if (p.mmp.empty())
        report.add(severity::error, at(2), "no MMp file is named", true);
    else if (::access(p.mmp.c_str(), R_OK) != 0)
        report.add(severity::error, at(2),
                   "the MMp file " + p.mmp + " (" + absolute(p.mmp) + ") cannot be read (" + std::strerror(errno) +
                       "); " + relative_hint(),
                   true);
    if (!p.exclusion.empty() && ::access(p.exclusion.c_str(), F_OK) != 0)
        report.add(severity::warning, at(3),
                   "the exclusion file " + p.exclusion + " (" + absolute(p.exclusion) +
                       ") does not exist: nobody will be excluded; " + relative_hint());
    return p;
}

namespace {

// ---------------------------------------------------------------------------
// The MMp file.

struct mmp_record {
    std::string id;
    std::int64_t line = 0;
    std::int32_t dx = 0;
    bool excluded = false;
};

// The values above the diagonal, kept as float32 until their mirror images
// below the diagonal arrive. Rows come in order, so each row's values below
// the diagonal are compared with a column of what came before: the values
// are stored by columns (column j holds rows 0..j-1), and the rows of a
// block are collected first and then moved in column pieces, so that neither
// the stores nor the reads stride across the whole triangle one value at a
// time.
class triangle_store {
public:
    static constexpr std::int64_t block = 64;

    explicit triangle_store(std::int64_t n) : n_(n) {
        const auto bytes = static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n > 0 ? n - 1 : 0) / 2 * 4;
        if (bytes <= most_triangle_bytes && n > 1) {
            columns_.resize(static_cast<std::size_t>(bytes / 4));
            rows_.resize(static_cast<std::size_t>(block * n));
            kept_ = true;
        }
    }
    bool kept() const { return kept_; }

    // Value j of record i, j > i.
    void put(std::int64_t i, std::int64_t j, float v) { rows_[static_cast<std::size_t>((i % block) * n_ + j)] = v; }
    // The value of record j at position i that row i's value mirrors, j > i.
    float mirror(std::int64_t i, std::int64_t j) const {
        if (i >= block_start_) return rows_[static_cast<std::size_t>((i - block_start_) * n_ + j)];
        return columns_[static_cast<std::size_t>(j * (j - 1) / 2 + i)];
    }
    // After record i: a full block moves into the columns.
    void row_done(std::int64_t i) {
        if ((i + 1) % block != 0 && i + 1 != n_) return;
        const std::int64_t end = i + 1;
        for (std::int64_t j = block_start_ + 1; j < n_; ++j) {
            float *column = columns_.data() + j * (j - 1) / 2;
            for (std::int64_t r = block_start_; r < std::min(end, j); ++r)
                column[r] = rows_[static_cast<std::size_t>((r - block_start_) * n_ + j)];
        }
        block_start_ = end;
    }

private:
    std::int64_t n_;
    std::int64_t block_start_ = 0;
    std::vector<float> columns_;
    std::vector<float> rows_;
    bool kept_ = false;
};

struct mmp_scan {
    std::vector<mmp_record> records;
    bool complete = false;
};

void check_mmp_header(item_scanner &in, std::string_view bytes, const std::string &file, cohort_summary &c,
                      check_report &report, bool &usable) {
    usable = false;
    item it;
    if (!in.start_statement() || !in.next(it)) {
        report.add(severity::error, file, "is empty: it needs the number of individuals and of SNPs", true);
        return;
    }
    const std::int64_t first_line = it.line;
    const auto n = as_integer(it);
    if (!n) {
        report.add(severity::error, line_of(file, it.line),
                   "the number of individuals \"" + std::string(it.text) +
                       "\" is not a whole number within -2147483647 to 2147483647",
                   true);
        return;
    }
    // The rest of the first line is discarded: a remark, or a number of
    // SNPs that should stand on a line of its own.
    const bool more_on_first_line = in.rest_of_line() > 0;
    if (!in.start_statement() || !in.next(it)) {
        report.add(severity::error, file, "ends after the number of individuals: the number of SNPs is missing", true);
        return;
    }
    const auto snp = as_integer(it);
    if (!snp && more_on_first_line) {
        report.add(severity::error, line_of(file, first_line),
                   "the header \"" + std::string(line_text(bytes, first_line)) +
                       "\" is on one line; the run reads the number of individuals and the number of SNPs each from "
                       "a line of its own: put the SNP number on the next line",
                   true);
        return;
    }
    if (!snp) {
        report.add(severity::error, line_of(file, it.line),
                   "the number of SNPs \"" + std::string(it.text) +
                       "\" is not a whole number within -2147483647 to 2147483647",
                   true);
        return;
    }
    in.rest_of_line();
    c.n_ind = std::max<std::int64_t>(*n, 0);
    c.n_snp = *snp;
    // The run reads a count below 2 without complaint and finishes with no
    // eigenvector to use: its log shows -1 significant eigenvalues.
    if (*n < 2)
        report.add(severity::error, line_of(file, first_line),
                   "the header announces " + std::to_string(*n) + " individual(s)" +
                       (*n < 0 ? ", which the run takes as none" : "") +
                       ": an analysis needs at least 2, and the run would finish with no eigenvector besides the "
                       "trivial one; the first line is the number of records that follow");
    if (*snp < 100)
        report.add(severity::warning, line_of(file, it.line),
                   "the matrix is based on " + std::to_string(*snp) +
                       " SNPs: below 100 the correlations are mostly noise and the eigengap heuristic's critical "
                       "value depends on this number; check that it is the SNP count");
    usable = true;
}

// `excluding`: the identifiers of the exclusion list as the run keeps them;
// each takes out the first individual that matches it.
mmp_scan scan_mmp_records(item_scanner &in, const std::string &file, std::int64_t n,
                          const std::unordered_set<std::string> &excluding, std::size_t id_chars,
                          check_report &report) {
    mmp_scan scan;
    triangle_store upper(n);
    const std::int64_t values_per_record = n + 4;
    bool one_per_line = true;
    examples too_many, spanned_lines, extra, non_finite, far_diagonal, bad_sex, bad_dx, unknown_dx, low_group,
        high_group, slash,
        not_number;
    double largest_difference = 0.0;
    std::int64_t diff_i = -1, diff_j = -1, asymmetric_pairs = 0;
    // Within the analysis: a weight with someone else, a weight of one's own.
    std::vector<char> linked(static_cast<std::size_t>(n), 0), self(static_cast<std::size_t>(n), 0);
    std::unordered_set<std::string> claimed;
    std::vector<char> out(static_cast<std::size_t>(n), 0);  // excluded, by record
    item it;

    for (std::int64_t i = 0; i < n; ++i) {
        if (!in.start_statement()) {
            report.add(severity::error, file,
                       "ends after " + std::to_string(i) + " of the " + std::to_string(n) +
                           " records that its header announces: the run would fail", true);
            return scan;
        }
        const std::int64_t first_line = in.line();
        const std::string_view first_line_text = in.rest_of_current_line();
        std::int64_t got = 0;
        std::int64_t codes[3] = {0, 0, 0};
        mmp_record rec;
        rec.line = first_line;
        const auto where = [&] { return "line " + std::to_string(first_line) + " (" + rec.id + ")"; };
        while (got < values_per_record && in.next(it)) {
            for (std::int64_t r = 0; r < it.repeat && got < values_per_record; ++r, ++got) {
                if (got == 0) {
                    rec.id = std::string(it.text);
                    const std::string k = kept(rec.id, id_chars);
                    rec.excluded = excluding.count(k) != 0 && claimed.insert(k).second;
                    out[static_cast<std::size_t>(i)] = rec.excluded ? 1 : 0;
                    continue;
                }
                if (it.null) continue;
                if (got <= 3) {
                    const auto v = as_integer(it);
                    if (!v) not_number.add(where() + " code \"" + std::string(it.text) + "\"");
                    else codes[got - 1] = *v;
                    continue;
                }
                const std::int64_t j = got - 4;
                const auto v = as_real(it);
                if (!v) {
                    not_number.add(where() + " value " + std::to_string(j + 1) + " \"" + std::string(it.text) + "\"");
                    continue;
                }
                const double a = *v;
                if (!std::isfinite(a)) non_finite.add(where() + " value " + std::to_string(j + 1) + " " + std::string(it.text));
                if (j == i) {
                    if (!(std::fabs(a - 1.0) <= 0.5)) far_diagonal.add(where() + " " + std::string(it.text));
                    if (a > 1e-16) self[static_cast<std::size_t>(i)] = 1;
                } else if (j < i) {
                    if (a > 1e-16 && !rec.excluded && out[static_cast<std::size_t>(j)] == 0)
                        linked[static_cast<std::size_t>(i)] = linked[static_cast<std::size_t>(j)] = 1;
                    if (upper.kept()) {
                        const float mirror = upper.mirror(j, i);
                        const double d = std::fabs(static_cast<double>(static_cast<float>(a)) - mirror);
                        if (d > 1e-6 * std::max(1.0, std::fabs(a))) {
                            ++asymmetric_pairs;
                            if (d > largest_difference) {
                                largest_difference = d;
                                diff_i = i;
                                diff_j = j;
                            }
                        }
                    }
                } else if (upper.kept()) {
                    upper.put(i, j, static_cast<float>(a));
                }
            }
        }
        const bool spanned = in.line() != first_line;
        if (in.slash_seen() || got < values_per_record) {
            if (in.slash_seen()) {
                slash.add(where());
            } else {
                report.add(severity::error, line_of(file, first_line),
                           "the file ends inside record " + std::to_string(i + 1) + " (" + rec.id +
                               "): the run would fail", true);
                return scan;
            }
        }
        const std::int64_t left = in.slash_seen() ? 0 : in.rest_of_line();
        if (i == 0 && spanned) one_per_line = false;
        if (one_per_line && left > 0) {
            too_many.add(where() + ": " + std::to_string(values_per_record + left) + " values" +
                         (has_decimal_comma(first_line_text) ? ", a decimal comma?" : ""));
        } else if (one_per_line && spanned) {
            spanned_lines.add(where() + ": fewer values");
        } else if (left > 0) {
            extra.add(where() + ": " + std::to_string(left) + " more");
        }
        if (codes[0] != 1 && codes[0] != 2) bad_sex.add(where() + " sex " + std::to_string(codes[0]));
        if (codes[1] == 0) unknown_dx.add(where());
        else if (codes[1] != 1 && codes[1] != 2) bad_dx.add(where() + " status " + std::to_string(codes[1]));
        if (codes[2] < 1) low_group.add(where() + " group " + std::to_string(codes[2]));
        if (codes[2] > most_groups) high_group.add(where() + " group " + std::to_string(codes[2]));
        rec.dx = static_cast<std::int32_t>(codes[1]);
        scan.records.push_back(std::move(rec));
        if (upper.kept()) upper.row_done(i);
    }
    scan.complete = true;

    const auto many = [&](const examples &e, severity level, const std::string &text, bool library_fails = false) {
        if (e.count() > 0)
            report.add(level, file, std::to_string(e.count()) + " record(s) " + text + ": " + e.list(), library_fails);
    };
    // More values than a record holds: the run takes the first n + 4 and
    // drops the rest of the line, so a value split in two (a decimal comma)
    // shifts every later value of its record into its neighbour's place.
    many(too_many, severity::error,
         "hold more than n + 4 = " + std::to_string(values_per_record) +
             " values on their line (identifier, sex, status, group and the row), so the run reads their values "
             "shifted and drops the last; use a point as the decimal mark and one blank between values");
    many(spanned_lines, severity::warning,
         "do not hold n + 4 = " + std::to_string(values_per_record) +
             " values on their line (identifier, sex, status, group and the row), so the run reads values of the "
             "next line into them");
    many(extra, severity::error,
         "end with values beyond the n + 4 = " + std::to_string(values_per_record) +
             " that a record holds, which the run drops: the record's values are not where the run reads them");
    many(slash, severity::error, "hold a slash, which ends the record early and leaves its other values 0: quote an "
                                 "identifier that holds a slash");
    many(not_number, severity::error, "hold values that are not numbers; the run would fail", true);
    many(non_finite, severity::error,
         "hold values that are not finite (NaN or infinity), which no correlation is: the run would take a NaN as "
         "no correlation at all, silently, and an infinity breaks the decomposition; mend the matrix");
    many(far_diagonal, severity::warning, "have a diagonal value far from 1 (outside 0.5 to 1.5): is this the "
                                          "matrix of standardised genotypes?");
    many(bad_sex, severity::warning, "have a sex code other than 1 (male) and 2 (female)");
    many(unknown_dx, severity::warning,
         "have status 0: unknown, as `vardelmotrix mmp` writes for a phenotype that is missing (-9, NA, 0 or no "
         "line in the --pheno file); they take part in the decomposition and the clusters but are neither cases "
         "nor controls: the distance matrix and the matched sets leave them out");
    many(bad_dx, severity::warning,
         "have a status code other than 2 (case), 1 (control) and 0 (unknown); they are neither cases nor controls "
         "(other tools' -9 for missing is not recognised; `vardelmotrix mmp --pheno` writes 2, 1 and 0)");
    many(low_group, severity::warning, "have a group number below 1, which the group table does not count");
    many(high_group, severity::error, "have a group number above 77, which ends the run", true);
    if (diff_i >= 0)
        report.add(severity::warning, file,
                   "the matrix is not symmetric: " + std::to_string(asymmetric_pairs) +
                       " pair(s) differ; the largest difference, " + std::to_string(largest_difference) +
                       ", is between value " + std::to_string(diff_j + 1) + " of record " + std::to_string(diff_i + 1) +
                       " (" + scan.records[static_cast<std::size_t>(diff_i)].id + ") and value " +
                       std::to_string(diff_i + 1) + " of record " + std::to_string(diff_j + 1) + " (" +
                       scan.records[static_cast<std::size_t>(diff_j)].id +
                       "); the run uses only the lower triangle");
    if (!upper.kept() && n > 1)
        report.add(severity::warning, file, "symmetry not checked: the matrix is too large to keep a triangle of");
    examples weightless, isolated;
    for (std::size_t i = 0; i < scan.records.size(); ++i) {
        const mmp_record &r = scan.records[i];
        if (r.excluded || linked[i] != 0) continue;
        (self[i] != 0 ? isolated : weightless).add("line " + std::to_string(r.line) + " (" + r.id + ")");
    }
    many(weightless, severity::error,
         "in the analysis have no correlation above 1e-16 at all, their own included: their rows of the weight "
         "matrix are zero and the normalized Laplacian is undefined; exclude them or check the matrix",
         true);
    if (n > 1)
        many(isolated, severity::warning,
             "in the analysis have no correlation above 1e-16 with anyone else in it: each is a component of its "
             "own, which the eigengap heuristic counts as structure; exclude them or check the matrix");

    // Records after the last one are never read.
    if (in.start_statement())
        report.add(severity::error, line_of(file, in.line()),
                   "the file holds more than the " + std::to_string(n) +
                       " records its header announces; from this line on nothing is read, so these individuals "
                       "would be left out silently: give the number of records in the first line");
    return scan;
}

// ---------------------------------------------------------------------------
// The exclusion file.

}  // namespace

std::vector<listed_identifier> read_exclusion_list(const std::string &file, check_report &report) {
    std::vector<listed_identifier> entries;
    mapped_file f(file);
    if (!f.ok()) {
        report.add(severity::error, file, "cannot be read (" + f.error() + ")", true);
        return entries;
    }
    const std::string_view bytes = f.bytes();
    check_text_form(bytes, file, severity::warning, report);
    item_scanner in(bytes);
    examples several, slashed;
    std::string previous(id_length, ' ');
    item it;
    while (in.start_statement()) {
        const std::int64_t line = in.line();
        const std::string_view text = in.rest_of_current_line();
        if (!in.next(it)) {
            if (in.slash_seen()) slashed.add("line " + std::to_string(line));
            continue;
        }
        if (it.unclosed) {
            report.add(severity::error, line_of(file, line),
                       "a quotation mark opens an identifier that no mark closes: the run reads the rest of the file "
                       "as one identifier and fails at its end; close the quote",
                       true);
            break;
        }
        listed_identifier e{it.null ? previous : std::string(it.text), line};
        const bool cut_by_slash = !it.quoted && in.slash_seen();
        const std::int64_t left = in.slash_seen() ? 0 : in.rest_of_line();
        if (cut_by_slash || (!it.quoted && text.find('/') != std::string_view::npos))
            slashed.add("line " + std::to_string(line));
        if (left > 0) several.add("line " + std::to_string(line));
        previous = e.text;
        entries.push_back(std::move(e));
    }
    if (several.count() > 0)
        report.add(severity::warning, file,
                   std::to_string(several.count()) +
                       " line(s) hold more than one identifier; the run reads only the first of each line: " +
                       several.list() + "; put one identifier on each line");
    if (slashed.count() > 0)
        report.add(severity::warning, file,
                   std::to_string(slashed.count()) +
                       " line(s) hold an unquoted slash, which ends the identifier: " + slashed.list() +
                       "; quote identifiers that hold a slash");
    return entries;
}

std::string without_trailing_blanks(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string absolute_path(const std::string &path) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(path.empty() ? "." : path, ec);
    return ec ? path : p.lexically_normal().string();
}

std::string quoted_parameter_text(const std::string &text) {
    std::string q = "\"";
    for (const char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

bool check_report::has_errors(bool strict) const {
    return std::any_of(findings.begin(), findings.end(),
                       [strict](const finding &f) { return strict || f.level == severity::error; });
}

void check_report::add(severity level, std::string where, std::string text, bool library_fails) {
    findings.push_back({level, std::move(where), std::move(text), library_fails});
}

void print_findings(const check_report &report, std::string_view command, bool strict) {
    for (const finding &f : report.findings) {
        const bool error = strict || f.level == severity::error;
        std::fprintf(stderr, "vardelmotrix %.*s: %s: %s: %s\n", static_cast<int>(command.size()), command.data(),
                     error ? "error" : "warning", f.where.c_str(), f.text.c_str());
    }
}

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
    const std::size_t chars = static_cast<std::size_t>(std::clamp<std::int32_t>(l_id, 0, id_length));
    std::unordered_map<std::string, std::size_t> first;
    examples pairs;
    std::int64_t individuals_alike = 0;
    for (std::size_t k = 0; k < ids.size(); ++k) {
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

// ---------------------------------------------------------------------------
// The eigengap heuristic's critical value for the whole cohort, by the
// library's own functions: at or below zero the run falls back on the noise
// floor; above zero but below the largest gap noise makes in a typical
// homogeneous cohort it keeps the formula, and such gaps count as dimensions.

namespace {

std::string fixed6(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

void check_critical_value(const cohort_summary &c, const std::string &file, check_report &report) {
    if (c.n_ind < spectral::smallest_measured_cohort || c.n_ind > std::numeric_limits<std::int32_t>::max() ||
        c.n_snp > std::numeric_limits<std::int32_t>::max())
        return;
    const auto m = static_cast<std::int32_t>(c.n_ind);
    const auto n_snp = static_cast<std::int32_t>(c.n_snp);
    const double formula = spectral::eigengap_formula_value(m, n_snp);
    const double noise = spectral::eigengap_typical_null_gap(m, n_snp);
    if (formula > noise) return;
    const std::string cohort = "for " + std::to_string(m) + " individuals and " + std::to_string(n_snp) +
                               " SNPs the eigengap heuristic's critical value (2.7/m - 0.00016) + 2.3/n_snp is " +
                               fixed6(formula);
    if (formula <= 0.0)
        report.add(severity::warning, file,
                   cohort + ", at or below zero, so every gap would exceed it: the run compares the gaps with the "
                            "noise floor of a cohort of this size instead (" +
                            fixed6(spectral::eigengap_noise_floor(m, n_snp)) +
                            "); its log says so under the critical value");
    else
        report.add(severity::warning, file,
                   cohort + ", near zero: below the largest gap that noise alone makes in a typical homogeneous "
                            "cohort of this size (" + fixed6(noise) +
                            "), so the count will likely take noise for ancestry dimensions, up to max_sig_ev; set "
                            "max_sig_ev to the number of dimensions expected plus one, or compare the eigen_gap file "
                            "with the noise floor for this size (" +
                            fixed6(spectral::eigengap_noise_floor(m, n_snp)) + ")");
}

}  // namespace

check_report check_inputs(const std::string &params_path, char choice, check_depth depth) {
    check_report report;
    const auto p = read_run_parameters(params_path, report);
    if (!p) return report;

    std::vector<listed_identifier> entries;
    const bool have_exclusions = !p->exclusion.empty() && ::access(p->exclusion.c_str(), F_OK) == 0;
    if (have_exclusions) entries = read_exclusion_list(p->exclusion, report);
    if (have_exclusions) check_plink_exclusion_list(*p, params_path, report);

    if (p->mmp.empty() || ::access(p->mmp.c_str(), R_OK) != 0) return report;
    mapped_file f(p->mmp);
    if (!f.ok()) {
        report.add(severity::error, p->mmp, "cannot be read (" + f.error() + ")", true);
        return report;
    }
    const std::string_view bytes = f.bytes();
    check_text_form(bytes.substr(0, depth == check_depth::full ? bytes.size() : std::min<std::size_t>(bytes.size(), 1 << 16)),
                    p->mmp, severity::error, report, true);
    item_scanner in(starts_with_bom(bytes) ? bytes.substr(3) : bytes);
    bool usable = false;
    check_mmp_header(in, bytes, p->mmp, report.cohort, report, usable);
    if (!usable) return report;
    check_critical_value(report.cohort, p->mmp, report);
    // Every record takes a line at least: a character and a line end.
    const auto n = static_cast<std::uint64_t>(report.cohort.n_ind);
    if (n > 0 && 2 * n - 1 > bytes.size()) {
        report.add(severity::error, p->mmp,
                   "announces " + std::to_string(n) + " individuals, more records than its " +
                       std::to_string(bytes.size()) + " bytes can hold: the run would fail",
                   true);
        return report;
    }
    if (depth != check_depth::full) return report;

    std::unordered_set<std::string> excluding;
    for (const listed_identifier &e : entries) excluding.insert(kept(e.text, p->id_chars));
    const mmp_scan scan = scan_mmp_records(in, p->mmp, report.cohort.n_ind, excluding, p->id_chars, report);
    if (!scan.complete) return report;
    report.cohort.mmp_read = true;

    std::vector<std::string> ids;
    std::vector<std::int64_t> lines;
    ids.reserve(scan.records.size());
    for (const mmp_record &r : scan.records) {
        ids.push_back(r.id);
        lines.push_back(r.line);
        report.cohort.longest_identifier = std::max(report.cohort.longest_identifier, r.id.size());
    }
    if (p->l_id_read) check_identifiers_unique(ids, lines, p->l_id, p->mmp, "line", report);

    // Who the exclusion list takes out: the first individual whose first
    // l_id characters match each entry.
    std::unordered_map<std::string, std::vector<std::size_t>> by_kept;
    for (std::size_t k = 0; k < ids.size(); ++k) by_kept[kept(ids[k], p->id_chars)].push_back(k);
    examples unmatched, ambiguous;
    for (const listed_identifier &e : entries) {
        const auto hit = by_kept.find(kept(e.text, p->id_chars));
        if (hit == by_kept.end()) {
            unmatched.add("line " + std::to_string(e.line) + " " + e.text);
            continue;
        }
        if (hit->second.size() > 1) ambiguous.add("line " + std::to_string(e.line) + " " + e.text);
    }
    if (unmatched.count() > 0)
        report.add(severity::warning, p->exclusion,
                   std::to_string(unmatched.count()) + " identifier(s) match nobody in " + p->mmp +
                       " (in their first " + std::to_string(p->id_chars) + " characters): " + unmatched.list() +
                       "; they exclude nobody");
    if (ambiguous.count() > 0)
        report.add(severity::warning, p->exclusion,
                   std::to_string(ambiguous.count()) +
                       " identifier(s) match more than one individual; the run excludes only the first: " +
                       ambiguous.list());

    cohort_summary &c = report.cohort;
    for (std::size_t k = 0; k < scan.records.size(); ++k) {
        if (scan.records[k].excluded) continue;
        ++c.in_analysis;
        c.cases += scan.records[k].dx == 2;
        c.controls += scan.records[k].dx == 1;
    }
    // The run uses at least three eigenvectors (the trivial one and two
    // more) where the bound allows it, and cannot compute more than the
    // analysis has individuals: its eigenvector step ends the run.
    const std::int64_t bound = p->max_dimensions == -1 ? c.n_ind : p->max_dimensions;
    if (c.in_analysis < std::min<std::int64_t>(3, bound))
        report.add(severity::error, p->mmp,
                   "the analysis holds " + std::to_string(c.in_analysis) + " individual(s) (" +
                       std::to_string(c.n_ind - c.in_analysis) + " excluded): the run uses at least " +
                       std::to_string(std::min<std::int64_t>(3, bound)) +
                       " eigenvectors, the trivial one included, and fails with fewer individuals after its "
                       "eigengap file is written");
    if (c.cases == 0 || c.controls == 0) {
        const bool matching = choice != 0 && choice != 'C' && choice != 'c';
        report.add(matching ? severity::error : severity::warning, p->mmp,
                   "the analysis holds " + std::to_string(c.cases) + " cases and " + std::to_string(c.controls) +
                       " controls (status 2 and 1): matching (choice M) needs both" +
                       (matching ? "" : "; on choice C every distance to the other status is missing (99999)"));
    }
    return report;
}

}  // namespace vdx::cli
