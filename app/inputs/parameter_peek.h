// The first text values of a parameter file, read by the front end itself
// so that it knows where a run will write before the library starts: the
// extension, the output directory, the MMp file and the exclusion file.
//
// The values are read by the same free-form rules as the library reads them
// (each value at the start of its own line after any empty lines; quoted
// texts with doubled marks; an unquoted text ends at a blank, tab, comma,
// slash or semicolon; a leading comma or a slash leaves the value blank;
// r*value repeats). This is only a look ahead: the library reads the file
// again and is the judge of its errors.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vdx::cli {

struct parameter_texts {
    std::string ext;             // exactly 5 characters, blank-padded
    std::string data_dir;        // exactly 150 characters, blank-padded
    std::string mmp_file;        // exactly 50 characters, blank-padded
    std::string exclusion_file;  // exactly 50 characters, blank-padded
};

// Nothing when the file cannot be read or ends before the four texts.
std::optional<parameter_texts> peek_parameter_texts(const std::string &path);
// The same, from the file's bytes.
std::optional<parameter_texts> parse_parameter_texts(std::string_view bytes);

// The directory part of data_dir: up to the first '/' or '\' that is
// followed by a blank, within the first 150 characters; empty when none.
std::string directory_part(const std::string &data_dir);

// data_dir(1:l_dir) + prefix + ext (all 5 characters) + suffix, with blanks
// at the very end dropped, as the library opens its files.
std::string output_name(const parameter_texts &p, std::string_view prefix, std::string_view suffix);

}  // namespace vdx::cli
