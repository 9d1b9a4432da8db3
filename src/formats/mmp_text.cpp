/*
 * Builds the text at the end of the caller's string; append_mmp_codes leaves its line open for the
 * row values that append_mmp_record adds.
 */
#include "formats/mmp_text.h"

#include <charconv>

namespace vdx::formats {
namespace {

void append_integer(std::string &text, std::int64_t v) {
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    text.append(buf, r.ptr);
}

}  // namespace

std::string written_identifier(std::string_view id) {
    if (id.find_first_of(" \t,/;'\"*") == std::string_view::npos) return std::string(id);
    std::string quoted = "\"";
    for (const char c : id) {
        // A quotation mark inside is doubled: a"b is written "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void append_mmp_header(std::string &text, std::int64_t n_ind, std::int64_t n_snp) {
    append_integer(text, n_ind);
    text += "\r\n";
    append_integer(text, n_snp);
    text += "\r\n";
}

std::size_t format_mmp_value(char *out, double v, int digits) {
    // No terminating null is written, so the caller needs the returned length. Up to 25 digits fit
    // the 32 characters, as sign, point and e-308 add 7.
    const auto r = digits > 0 ? std::to_chars(out, out + mmp_value_chars, v, std::chars_format::general, digits)
                              : std::to_chars(out, out + mmp_value_chars, v);
    return static_cast<std::size_t>(r.ptr - out);
}

void append_mmp_codes(std::string &text, std::string_view id, std::int32_t sex, std::int32_t dx, std::int32_t group) {
    text += written_identifier(id);
    for (const std::int32_t code : {sex, dx, group}) {
        text += ' ';
        append_integer(text, code);
    }
}

}  // namespace vdx::formats
