// Free-form items, as the library's reader splits them, and numbers judged
// by the run's own lexing.
#pragma once

#include "formats/decimal_parsing.h"
#include "formats/free_form_lexis.h"

#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <system_error>

namespace vdx::cli::check_detail {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The characters that end an unquoted value, as a table: the scanner's
// innermost loop.
struct separator_table {
    bool ends[256] = {};
    constexpr separator_table() {
        for (const char c : {' ', '\t', '\r', ',', ';', '/', '\n'}) ends[static_cast<unsigned char>(c)] = true;
    }
};
inline constexpr separator_table separators;
inline bool ends_unquoted(char c) { return separators.ends[static_cast<unsigned char>(c)]; }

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
inline integer_reading read_integer(const item &it, std::int32_t &v) {
    if (it.quoted) return integer_reading::bad;
    switch (lexis::parse_integer(it.text.data(), it.text.data() + it.text.size(), v)) {
    case lexis::integer_token::ok: return integer_reading::ok;
    case lexis::integer_token::overflow: return integer_reading::overflow;
    case lexis::integer_token::bad: break;
    }
    return integer_reading::bad;
}
inline std::optional<std::int32_t> as_integer(const item &it) {
    std::int32_t v = 0;
    if (read_integer(it, v) != integer_reading::ok) return std::nullopt;
    return v;
}
inline std::optional<double> as_real(const item &it) {
    double v = 0;
    if (it.quoted || !decimal::parse_real_token(it.text.data(), it.text.data() + it.text.size(), it.data_end, v))
        return std::nullopt;
    return v;
}

// A comma between two digits: a decimal comma, which splits one value in two.
inline bool has_decimal_comma(std::string_view line) {
    for (std::size_t i = 1; i + 1 < line.size(); ++i)
        if (line[i] == ',' && std::isdigit(static_cast<unsigned char>(line[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(line[i + 1])))
            return true;
    return false;
}

inline std::string_view line_text(std::string_view s, std::int64_t wanted) {
    std::int64_t line = 1;
    std::size_t i = 0;
    while (line < wanted && i < s.size()) {
        if (s[i++] == '\n') ++line;
    }
    const std::size_t end = s.find('\n', i);
    return s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
}

}  // namespace vdx::cli::check_detail
