// Helpers of the test programs beyond the shared support (scratch.h): CR LF
// lines read with a failure for a bare LF, and the committed fixtures.
#pragma once

#include "scratch.h"

#include <string>
#include <string_view>
#include <vector>

namespace vdx::test {

// Lines of a CR LF file, without their CR LF; fails the test on a bare LF.
std::vector<std::string> read_crlf_lines(const std::string &path);

// Where the committed fixtures live.
std::string data_path(std::string_view name);

}  // namespace vdx::test
