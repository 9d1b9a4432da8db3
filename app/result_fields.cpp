/*
 * Splits what follows the first l_id characters of a line at white space; a shorter line gives no
 * fields.
 */
#include "result_fields.h"

#include <sstream>

namespace vdx::cli {

std::vector<std::string> fields_after_id(const std::string &line, std::size_t l_id) {
    std::istringstream rest(line.size() > l_id ? line.substr(l_id) : std::string());
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    return fields;
}

}  // namespace vdx::cli
