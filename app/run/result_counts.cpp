// Counts read back from the result files of a finished run, for the tests
// that hold the run's events against what the files say.
#include "commands/run_command.h"

#include "match/result_fields.h"

#include <cstdlib>
#include <fstream>

namespace vdx::cli {
namespace {

template <class F>
void for_each_line(const std::string &path, F &&f) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        f(line);
    }
}

}  // namespace

eigenvector_file_counts count_eigenvector_file(const std::string &path, std::int32_t l_id) {
    eigenvector_file_counts c;
    for_each_line(path, [&](const std::string &line) {
        ++c.individuals;
        const std::vector<std::string> f = fields_after_id(line, static_cast<std::size_t>(l_id));
        const std::int32_t dx = f.size() > 1 ? std::atoi(f[1].c_str()) : 0;
        if (dx == 2) ++c.cases;
        else if (dx == 1) ++c.controls;
    });
    return c;
}

std::map<std::int32_t, std::int64_t> count_cluster_file(const std::string &path, std::int32_t l_id) {
    std::map<std::int32_t, std::int64_t> sizes;
    for_each_line(path, [&](const std::string &line) {
        const std::vector<std::string> f = fields_after_id(line, static_cast<std::size_t>(l_id));
        ++sizes[f.size() > 3 ? std::atoi(f[3].c_str()) : 0];
    });
    return sizes;
}

}  // namespace vdx::cli
