// Reading back the library's fixed-width result lines: the identifier by its
// width (it may hold blanks), the rest at blanks, and numbers in the library's
// E-field renderings.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

// The fields after the identifier (l_id columns) of a line of the
// eigenvector, clusters or minimum-distance file. Every field there is apart
// from the one before it by a blank (a code that fills its field gets one,
// and then takes a column more), so they are taken at blanks: sex, dx,
// group, then the file's own fields.
std::vector<std::string> fields_after_id(const std::string &line, std::size_t l_id);

// A number as the library writes it, in the form other programs read: an
// exponent of three digits is written without its letter (1.23456+100), and
// gets it back (1.23456E+100). Other texts are returned as they are.
std::string standard_number(std::string_view rendering);

// The value of such a rendering; 0 for a text that is no number.
double result_number(std::string_view rendering);

}  // namespace vdx::cli
