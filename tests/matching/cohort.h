// A small cohort written straight into the shared state, as the spectral
// steps would leave it, so that the matching writers run on their own.
#pragma once

#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vdx::test {

struct person {
    std::string id;
    std::int32_t sex = 1;
    std::int32_t dx = 1;
    std::int32_t group = 1;
    std::int32_t in_analysis = 1;
    std::int32_t in_subset = 1;
};

// Resets the state and points the output directory at `dir`.
inline void use_output_dir(const scratch_dir &dir, std::string_view extension, std::int32_t l_id) {
    reset_state();
    const std::string d = dir.dir();
    vdx::test::set_output_dir(d, extension);
    state::l_id = l_id;
}

// Fills ind and n_ind, and list and id_list with the subset (in_subset 1).
inline void set_cohort(const std::vector<person> &people) {
    state::n_ind = static_cast<std::int32_t>(people.size());
    reallocate_array(state::ind, state::n_ind, 1, sizeof(individual), "test", "ind");
    std::vector<std::int32_t> subset;
    for (std::size_t i = 0; i < people.size(); ++i) {
        individual &who = individuals()[i];
        assign_text(who.id, id_length, people[i].id);
        who.sex = people[i].sex;
        who.dx = people[i].dx;
        who.group = people[i].group;
        who.in_analysis = people[i].in_analysis;
        who.in_subset = people[i].in_subset;
        who.cluster = people[i].in_analysis == 1 ? 0 : -1;
        if (who.in_subset == 1) subset.push_back(static_cast<std::int32_t>(i + 1));
    }
    const auto n = static_cast<std::int64_t>(subset.size());
    reallocate_array(state::list, n, 1, sizeof(std::int32_t), "test", "list");
    reallocate_array(state::id_list, n, 1, sizeof(id_text), "test", "id_list");
    for (std::int64_t a = 0; a < n; ++a) {
        list_data()[a] = subset[a];
        std::copy_n(individuals()[subset[a] - 1].id, id_length, id_list_data()[a].c);
    }
}

// eval with one entry per column, evec with one row per subset position.
inline void set_eigenvectors(const std::vector<double> &eval, const std::vector<std::vector<double>> &rows) {
    const auto k = static_cast<std::int64_t>(eval.size());
    const auto m = static_cast<std::int64_t>(rows.size());
    reallocate_array(state::eval, k, 1, sizeof(double), "test", "eval");
    std::copy(eval.begin(), eval.end(), eval_data());
    reallocate_array(state::evec, m, k, sizeof(double), "test", "evec");
    for (std::int64_t a = 0; a < m; ++a) {
        for (std::int64_t c = 0; c < k; ++c) evec_data()[a + c * m] = rows[a][c];
    }
}

inline std::string ext_text() { return std::string(state::ext, sizeof state::ext); }

// The lines of the run log, without their CR LF.
inline std::vector<std::string> log_lines(const scratch_dir &dir) {
    return read_crlf_lines(dir.file("VDX_log_" + ext_text() + ".txt"));
}

inline bool contains(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace vdx::test
