/*
 * Takes the four leading texts of a parameter file and derives output paths from them. The peek by
 * path only loads the bytes and hands them to the parser, which gives all four texts or nothing.
 * The padded fields then feed output_name, which relies on directory_part for the front of the
 * path.
 */
#include "inputs/parameter_peek.h"

#include "common/library_fields.h"
#include "formats/free_form_reader.h"

#include <fstream>
#include <sstream>

namespace vdx::cli {
namespace {

// A look ahead: a fault that ends the run leaves the texts unknown.
class look_ahead final : public read_faults {
public:
    bool faulty = false;
    void found(const read_fault &) override { faulty = true; }
};

std::string fixed_length(std::string text, std::size_t length) {
    text.resize(length, ' ');
    return text;
}

}  // namespace

std::optional<parameter_texts> parse_parameter_texts(std::string_view bytes) {
    // The library's reader, in the mode that collects its faults: one read
    // statement with one text variable each.
    look_ahead faults;
    free_form_reader in("parameter file", bytes, faults);
    // The string sizes set the field lengths: the reader fills each buffer in place.
    std::string ext(ext_chars, ' '), dir(data_dir_chars, ' '), mmp(file_name_chars, ' '),
        exclusion(file_name_chars, ' ');
    for (std::string *text : {&ext, &dir, &mmp, &exclusion}) in.next_statement().text(text->data(), text->size()).end();
    if (faults.faulty) return std::nullopt;
    return parameter_texts{ext, dir, mmp, exclusion};
}

std::optional<parameter_texts> peek_parameter_texts(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return parse_parameter_texts(s.str());
}

std::string directory_part(const std::string &data_dir) {
    const std::string d = fixed_length(data_dir, data_dir_chars);
    // The first slash followed by a blank wins: "a/b/" gives all of "a/b/". A slash in the last
    // position has no blank after it and does not count.
    for (std::size_t i = 0; i + 1 < d.size(); ++i)
        if ((d[i] == '/' || d[i] == '\\') && d[i + 1] == ' ') return d.substr(0, i + 1);
    return {};
}

std::string output_name(const parameter_texts &p, std::string_view prefix, std::string_view suffix) {
    std::string name = directory_part(p.data_dir);
    name.append(prefix);
    // Padding inside the name stays: "ab" gives "VDX_log_ab   .txt".
    name.append(fixed_length(p.ext, ext_chars));
    name.append(suffix);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

}  // namespace vdx::cli
