// `vardelmotrix run` and `vardelmotrix rscripts`: one analysis through the
// library's entry routine, and the two R scripts of a parameter file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vdx::cli {

void add_run_command(CLI::App &app);
void add_rscripts_command(CLI::App &app);

// The entry takes the parameter file's path as 100 blank-padded characters.
// Empty when the path cannot be passed; `problem` then says why.
std::string padded_parameter_path(const std::string &path, std::string &problem);

// Counts read back from the files of a finished run.
struct eigenvector_file_counts {
    std::int64_t individuals = 0;
    std::int64_t cases = 0;
    std::int64_t controls = 0;
};
// The significant-eigenvector file: identifier in l_id columns, then sex,
// dx and group, each after a blank.
eigenvector_file_counts count_eigenvector_file(const std::string &path, std::int32_t l_id);
// The cluster file: identifier in l_id columns, then sex, dx, group and the
// cluster, each after a blank. Cluster number -> members.
std::map<std::int32_t, std::int64_t> count_cluster_file(const std::string &path, std::int32_t l_id);

}  // namespace vdx::cli
