#include "inputs/parameter_peek.h"

#include <fstream>
#include <sstream>

namespace vdx::cli {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool ends_unquoted(char c) { return is_blank(c) || c == ',' || c == '/' || c == ';' || c == '\n'; }

// One free-form read statement with one text variable. Returns false at the
// end of the input; `value` is left as it was for a null value or a slash.
class statement_reader {
public:
    explicit statement_reader(std::string_view bytes) : s_(bytes) {}

    bool read_text(std::string &value) {
        // Skip blanks and line ends before the value, also whole empty lines.
        while (pos_ < s_.size() && (is_blank(s_[pos_]) || s_[pos_] == '\n')) ++pos_;
        if (pos_ >= s_.size()) return false;
        // A repeat count: r*value, or r* alone for r null values.
        std::size_t p = pos_;
        while (p < s_.size() && s_[p] >= '0' && s_[p] <= '9') ++p;
        if (p > pos_ && p < s_.size() && s_[p] == '*') {
            pos_ = p + 1;
            if (pos_ >= s_.size() || ends_unquoted(s_[pos_])) {
                skip_rest_of_line();
                return true;
            }
        }
        const char c = s_[pos_];
        if (c == ',' || c == ';' || c == '/') {
            skip_rest_of_line();
            return true;
        }
        std::string text;
        if (c == '\'' || c == '"') {
            ++pos_;
            for (;;) {
                if (pos_ >= s_.size()) return false;
                const char d = s_[pos_++];
                if (d == c) {
                    if (pos_ < s_.size() && s_[pos_] == c) {
                        text += c;
                        ++pos_;
                        continue;
                    }
                    break;
                }
                if (d == '\n' || d == '\r') continue;  // a line end inside is skipped
                text += d;
            }
        } else {
            while (pos_ < s_.size() && !ends_unquoted(s_[pos_])) text += s_[pos_++];
        }
        value = text;
        skip_rest_of_line();
        return true;
    }

private:
    void skip_rest_of_line() {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        if (pos_ < s_.size()) ++pos_;
    }
    std::string_view s_;
    std::size_t pos_ = 0;
};

std::string fixed_length(std::string text, std::size_t length) {
    text.resize(length, ' ');
    return text;
}

}  // namespace

std::optional<parameter_texts> parse_parameter_texts(std::string_view bytes) {
    statement_reader r(bytes);
    std::string ext, dir, mmp, exclusion;
    if (!r.read_text(ext) || !r.read_text(dir) || !r.read_text(mmp) || !r.read_text(exclusion))
        return std::nullopt;
    return parameter_texts{fixed_length(ext, 5), fixed_length(dir, 150), fixed_length(mmp, 50),
                           fixed_length(exclusion, 50)};
}

std::optional<parameter_texts> peek_parameter_texts(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return parse_parameter_texts(s.str());
}

std::string directory_part(const std::string &data_dir) {
    const std::string d = fixed_length(data_dir, 150);
    for (std::size_t i = 0; i + 1 < d.size(); ++i)
        if ((d[i] == '/' || d[i] == '\\') && d[i + 1] == ' ') return d.substr(0, i + 1);
    return {};
}

std::string output_name(const parameter_texts &p, std::string_view prefix, std::string_view suffix) {
    std::string name = directory_part(p.data_dir);
    name.append(prefix);
    name.append(fixed_length(p.ext, 5));
    name.append(suffix);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

}  // namespace vdx::cli
