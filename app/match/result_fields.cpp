#include "match/result_fields.h"

#include "formats/es13_field.h"

#include <cctype>
#include <cstdlib>
#include <sstream>

namespace vdx::cli {

std::vector<std::string> fields_after_id(const std::string &line, std::size_t l_id) {
    std::istringstream rest(line.size() > l_id ? line.substr(l_id) : std::string());
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

std::string standard_number(std::string_view rendering) {
    std::string text(rendering);
    // The sign of a letterless exponent follows a digit of the mantissa; a
    // leading sign or one after E/D belongs to something else.
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if ((c == '+' || c == '-') && std::isdigit(static_cast<unsigned char>(text[i - 1])) &&
            text.find_first_of("EeDd") == std::string::npos) {
            text.insert(i, 1, 'E');
            break;
        }
    }
    return text;
}

double result_number(std::string_view rendering) {
    double v = 0.0;
    if (rendering.size() > 60) return 0.0;
    const int read =
        es13_number(reinterpret_cast<const unsigned char *>(rendering.data()), static_cast<int>(rendering.size()), &v);
    return read != 0 ? v : 0.0;
}

}  // namespace vdx::cli
