// `vardelmotrix exclude`: the exclusion list of the next run, made of the
// current run's exclusion list and the outliers found by the run, so that
// no earlier exclusion is lost.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace vdx::cli {

void add_exclude_command(CLI::App &app);

struct merged_exclusions {
    std::vector<std::string> identifiers;  // the earlier entries, then the new ones
    std::size_t earlier = 0;               // entries of the earlier list
    std::size_t added = 0;                 // outliers that were not excluded yet
    std::size_t already = 0;               // outliers that the earlier list named
};

// The union of two lists, entries compared in their first `id_chars`
// characters as the run compares them; each identifier once, in order.
merged_exclusions merge_exclusions(const std::vector<std::string> &earlier, const std::vector<std::string> &outliers,
                                   std::size_t id_chars);

}  // namespace vdx::cli
