// A small cohort placed directly in the shared state, with the run log and
// the result files in a scratch directory: the spectral steps need nothing
// from the input readers.
#pragma once

#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vdx::spectral_test {

// A weight matrix given row by row: rows[i][j] is mmp(i + 1, j + 1).
using weight_rows = std::vector<std::vector<double>>;

// All-ones blocks on the diagonal, zero between blocks: the spectrum of the
// Laplacian is 0 once per block and 1 for every other eigenvalue.
inline weight_rows ones_blocks(const std::vector<int> &sizes) {
    int n = 0;
    for (int s : sizes) n += s;
    weight_rows w(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n), 0.0));
    int start = 0;
    for (int s : sizes) {
        for (int i = start; i < start + s; ++i) {
            for (int j = start; j < start + s; ++j) w[i][j] = 1.0;
        }
        start += s;
    }
    return w;
}

class spectral_state : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_state();
        const std::string d = dir.dir();
        vdx::test::set_output_dir(d, "spc01");
        state::n_snp = 1000;
        state::max_sig_ev = 10;
        open_run_log("test");
    }
    void TearDown() override {
        close_run_log();
        test::reset_state();
    }

    // Individuals "ind01", "ind02", ... all in the analysis and in the subset.
    void load_cohort(const weight_rows &rows) {
        const auto n = static_cast<std::int32_t>(rows.size());
        state::n_ind = n;
        reallocate_array(state::ind, n, 1, sizeof(individual), "test", "ind");
        reallocate_array(state::mmp, n, n, sizeof(double), "test", "mmp");
        for (std::int32_t i = 0; i < n; ++i) {
            individual &p = individuals()[i];
            assign_text(p.id, id_length, id_of(i + 1));
            p.in_analysis = 1;
            p.in_subset = 1;
            for (std::int32_t j = 0; j < n; ++j) mmp_data()[i + j * n] = rows[i][j];
        }
    }

    // in_subset of every individual, in order.
    void set_subset_flags(const std::vector<std::int32_t> &flags) {
        ASSERT_EQ(static_cast<std::int32_t>(flags.size()), state::n_ind);
        for (std::size_t i = 0; i < flags.size(); ++i) individuals()[i].in_subset = flags[i];
    }

    static std::string id_of(int position) {
        return "ind" + std::string(position < 10 ? "0" : "") + std::to_string(position);
    }

    // Closes the run log and returns its lines (without CR LF).
    std::vector<std::string> log_lines() {
        close_run_log();
        return test::read_crlf_lines(dir.file("VDX_log_spc01.txt"));
    }
    std::string gap_file_name() const { return dir.file("eigen_gap_spc01.txt"); }

    static std::vector<double> eval_values() {
        return {eval_data(), eval_data() + extent(state::eval, 0)};
    }
    static std::vector<std::int32_t> list_values() {
        return {list_data(), list_data() + extent(state::list, 0)};
    }

    test::scratch_dir dir;
};

}  // namespace vdx::spectral_test
