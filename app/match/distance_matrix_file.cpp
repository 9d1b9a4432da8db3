/*
 * Reads two fixed-width text files into memory and refuses a malformed one with a message that
 * names the spot. The matrix reader first takes two lines, because the identifier width can be
 * worked out only from the header and the first row together; the rows are then checked against
 * that width and turned into floats. The width it stores in its result is the l_id that the
 * eigenvector reader needs as an argument, so the matrix is read first. Both readers draw lines
 * from one reader class whose buffer is reused, so text that must outlive the next read is copied
 * into strings.
 */
#include "match/distance_matrix_file.h"
#include "match/result_fields.h"

#include "formats/es13_field.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>

#include <sys/stat.h>

namespace vdx::cli {
namespace {

constexpr std::int64_t field_width = 13;

// Lines of any length, without their CR LF or LF.
class line_reader {
public:
    // A failed open leaves a null file, so is_open() must be asked before next(): getline on a
    // null stream is undefined.
    explicit line_reader(const std::string &path) : file_(std::fopen(path.c_str(), "rb")) {}
    ~line_reader() {
        // getline allocates the buffer with malloc, hence free; it accepts null when no line was
        // read, whereas fclose does not.
        std::free(buffer_);
        if (file_ != nullptr) std::fclose(file_);
    }
    // A copy would free the buffer and close the file a second time.
    line_reader(const line_reader &) = delete;
    line_reader &operator=(const line_reader &) = delete;

    bool is_open() const { return file_ != nullptr; }
    // False at the end of the file.
    bool next(std::string_view &line) {
        // The view handed out points into buffer_, which the next call overwrites or moves, so it
        // holds only until then. A blank line comes back as an empty view with true, not as the
        // end of the file.
        const ssize_t n = ::getline(&buffer_, &capacity_, file_);
        if (n < 0) return false;
        std::size_t len = static_cast<std::size_t>(n);
        while (len > 0 && (buffer_[len - 1] == '\n' || buffer_[len - 1] == '\r')) --len;
        line = std::string_view(buffer_, len);
        return true;
    }

private:
    std::FILE *file_;
    char *buffer_ = nullptr;
    std::size_t capacity_ = 0;
};

// A text for a message: bytes that do not print shown as \xNN.
std::string shown_text(std::string_view s) {
    std::string out;
    for (const char c : s) {
        // Without the unsigned cast, a byte above 0x7f could be negative where char is signed, and
        // b >> 4 would index before the hex table. A tab comes out as \x09.
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7f) {
            out += c;
            continue;
        }
        static constexpr char hex[] = "0123456789abcdef";
        out += "\\x";
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

// Returns an owned string, so the result survives the reader's next line. Only spaces are dropped,
// not tabs; a text of blanks gives an empty string.
std::string trimmed_view(std::string_view s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(' ');
    return std::string(s.substr(first, last - first + 1));
}

// The identifier width w = l_id + 1 solves w^2 - row w + 13 header = 0 with
// w dividing the header; of two such roots the one whose every w-th header
// character is a blank, the smaller first.
std::int64_t identifier_width(std::string_view header, std::int64_t row_length) {
    const auto h = static_cast<std::int64_t>(header.size());
    // Doubles keep the square from overflowing on long lines. Rounding here does no harm, as each
    // candidate width is checked again in integers below.
    const double disc = static_cast<double>(row_length) * static_cast<double>(row_length) -
                        4.0 * static_cast<double>(field_width) * static_cast<double>(h);
    if (h == 0 || disc < 0) return 0;
    const auto root = static_cast<std::int64_t>(std::llround(std::sqrt(disc)));
    // Example: 3 columns with w = 11 give h = 33 and a row of 11 + 39 = 50; the discriminant is
    // 2500 - 1716 = 784, its root 28, and the candidates are 11 and 39. 39 does not divide 33, so
    // 11 is taken. Both can fit: h = 26 with a row of 39 gives 13 and 26, and then the blanks
    // decide.
    for (const std::int64_t w : {(row_length - root) / 2, (row_length + root) / 2}) {
        if (w < 1 || h % w != 0 || w + field_width * (h / w) != row_length) continue;
        bool blanks = true;
        for (std::int64_t at = w - 1; at < h && blanks; at += w) blanks = header[static_cast<std::size_t>(at)] == ' ';
        if (blanks) return w;
    }
    return 0;
}

}  // namespace

float field_value(std::string_view field) {
    // The reader of the library's ES13.5 fields that the packages share.
    const auto *f = reinterpret_cast<const unsigned char *>(field.data());
    double v = 0.0;
    // A view has no terminating zero, so the length goes along with the pointer. Text over 60
    // characters is not parsed and counts as unreadable, which becomes NaN.
    const int read = field.size() == es13_width ? es13_field(f, &v)
                     : field.size() <= 60        ? es13_number(f, static_cast<int>(field.size()), &v)
                                                 : 0;
    return read != 0 ? static_cast<float>(v) : std::numeric_limits<float>::quiet_NaN();
}

std::string trimmed(const std::string &text) { return trimmed_view(text); }

std::optional<distance_matrix> read_distance_matrix(const std::string &path, std::string &problem) {
    line_reader in(path);
    if (!in.is_open()) {
        problem = "cannot open " + path;
        return std::nullopt;
    }
    std::string_view line;
    if (!in.next(line)) {
        problem = path + " is empty";
        return std::nullopt;
    }
    const std::string header(line);
    if (!in.next(line)) {
        problem = path + " has no row after its header: no individual of the smaller status group";
        return std::nullopt;
    }
    distance_matrix m;
    const std::int64_t w = identifier_width(header, static_cast<std::int64_t>(line.size()));
    if (w == 0) {
        problem = path + ": the header (" + std::to_string(header.size()) + " characters) and line 2 (" +
                  std::to_string(line.size()) +
                  " characters) do not fit identifiers of one width followed by 13-character fields";
        return std::nullopt;
    }
    m.id_width = w - 1;
    const std::int64_t cols = static_cast<std::int64_t>(header.size()) / w;
    const auto row_length = static_cast<std::size_t>(w + field_width * cols);
    m.col_ids.reserve(static_cast<std::size_t>(cols));
    for (std::int64_t c = 0; c < cols; ++c)
        m.col_ids.push_back(trimmed_view(std::string_view(header).substr(static_cast<std::size_t>(c * w),
                                                                         static_cast<std::size_t>(w - 1))));
    // Reserved from the file size, so that a large matrix is not copied as
    // its array grows.
    struct stat st {};
    // Only an estimate, so a failed stat costs nothing but regrowth. With rows of 50 characters, 3
    // columns and a file of 136 bytes, 136 / 50 = 2 rows reserve 6 values.
    if (::stat(path.c_str(), &st) == 0 && row_length > 0)
        m.values.reserve(static_cast<std::size_t>(st.st_size) / row_length * static_cast<std::size_t>(cols));
    // Every individual once: a repeated identifier would put one person in
    // two sets.
    std::unordered_map<std::string, std::string> where;  // identifier -> where it first stands
    // One map serves columns and rows, so an identifier that heads a column and also starts a row
    // is refused too. emplace keeps the earlier entry, which supplies the first place for the
    // message.
    const auto unique = [&](const std::string &id, const std::string &at) {
        const auto [first, fresh] = where.emplace(id, at);
        if (!fresh)
            problem = path + ": " + at + ": the identifier \"" + shown_text(id) + "\" stands already at " +
                      first->second + "; every individual is in the matrix once";
        return fresh;
    };
    for (std::size_t c = 0; c < m.col_ids.size(); ++c)
        if (!unique(m.col_ids[c], "line 1, field " + std::to_string(c + 1))) return std::nullopt;
    std::int64_t line_number = 2;
    do {
        if (line.size() != row_length) {
            problem = path + ": line " + std::to_string(line_number) + " has " + std::to_string(line.size()) +
                      " characters, not " + std::to_string(row_length) + " (an identifier of " +
                      std::to_string(m.id_width) + " characters, a blank and " + std::to_string(cols) +
                      " fields of 13)";
            return std::nullopt;
        }
        m.row_ids.push_back(trimmed_view(line.substr(0, static_cast<std::size_t>(w - 1))));
        if (!unique(m.row_ids.back(), "line " + std::to_string(line_number) + ", field 1")) return std::nullopt;
        for (std::int64_t c = 0; c < cols; ++c) {
            const std::string_view field =
                line.substr(static_cast<std::size_t>(w + c * field_width), static_cast<std::size_t>(field_width));
            const float v = field_value(field);
            // The run writes a distance as a number of 0 or more (a root of a
            // sum of squares) in a field it never overflows; anything else
            // was put there by another hand.
            if (!(v >= 0.0f) || v == std::numeric_limits<float>::infinity()) {
                problem = path + ": line " + std::to_string(line_number) + ", field " + std::to_string(c + 2) +
                          " (column " + m.col_ids[static_cast<std::size_t>(c)] + "): \"" + shown_text(field) +
                          "\" is not a distance (a number of 0 or more)";
                return std::nullopt;
            }
            // Appending left to right, row after row, puts row r, column c at r * cols + c.
            m.values.push_back(v);
        }
        ++line_number;
    } while (in.next(line));
    return m;
}

std::optional<std::vector<eigenvector_individual>> read_eigenvector_individuals(const std::string &path,
                                                                                std::int64_t id_width,
                                                                                std::string &problem) {
    line_reader in(path);
    if (!in.is_open()) {
        problem = "cannot open " + path;
        return std::nullopt;
    }
    const auto l = static_cast<std::size_t>(id_width);
    std::vector<eigenvector_individual> out;
    std::string_view line;
    std::int64_t line_number = 0;
    while (in.next(line)) {
        ++line_number;
        const std::string text(line);
        const std::vector<std::string> codes = fields_after_id(text, l);
        // codes holds sex, status and group in that order; three entries are needed before indexes
        // 1 and 2 are read.
        if (line.size() < l || codes.size() < 3) {
            problem = path + ": line " + std::to_string(line_number) + " is shorter than an identifier of " +
                      std::to_string(id_width) + " characters and the sex, status and group columns";
            return std::nullopt;
        }
        eigenvector_individual who;
        who.id = trimmed_view(line.substr(0, l));
        // atoi yields 0 for text that does not start with a number, which counts as neither case
        // nor control.
        who.dx = std::atoi(codes[1].c_str());
        who.group = std::atoi(codes[2].c_str());
        out.push_back(std::move(who));
    }
    // A file without lines gives an empty list, not a problem.
    return out;
}

}  // namespace vdx::cli
