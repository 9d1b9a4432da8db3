/*
 * Splits a CR LF file into lines and locates fixtures under a directory fixed at compile time. Bad
 * line endings are recorded as non-fatal failures and the text is still returned, so the caller's
 * own comparison also runs.
 */
#include "test_support.h"

#include <gtest/gtest.h>

namespace vdx::test {

std::vector<std::string> read_crlf_lines(const std::string &path) {
    const std::string all = read_file(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < all.size()) {
        const std::size_t lf = all.find('\n', start);
        if (lf == std::string::npos) {
            ADD_FAILURE() << path << ": last line has no CR LF";
            lines.push_back(all.substr(start));
            break;
        }
        // Testing lf == start first keeps lf - 1 from wrapping when the file begins with LF.
        if (lf == start || all[lf - 1] != '\r') {
            ADD_FAILURE() << path << ": line " << lines.size() + 1 << " ends in a bare LF";
            lines.push_back(all.substr(start, lf - start));
        } else {
            lines.push_back(all.substr(start, lf - 1 - start));
        }
        start = lf + 1;
    }
    return lines;
}

std::string data_path(std::string_view name) {
    return std::string(VDX_TEST_DATA_DIR) + "/" + std::string(name);
}

}  // namespace vdx::test
