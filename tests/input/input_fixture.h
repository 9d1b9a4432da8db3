// A scratch directory holding a run's input files and its log, and the
// run's log read back as lines.
#pragma once

#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"
#include "engine/steps.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace vdx::input_test {

// How writeline_ puts a composed text into the log: up to its last non-blank
// character, then one blank.
inline std::vector<std::string> logged(std::initializer_list<std::string> texts) {
    std::vector<std::string> lines;
    for (const std::string &t : texts) lines.push_back(t + " ");
    return lines;
}

// The parameter file as the host passes its path: 100 characters, padded.
inline void read_parameter_file(const std::string &path) {
    const std::string arg = test::padded(path, 100);
    steps::read_input_data(arg.data());
}

using test::in_directory;

class input_run : public ::testing::Test {
protected:
    void SetUp() override { test::reset_state(); }
    void TearDown() override {
        close_run_log();
        test::reset_state();
    }

    std::string write(std::string_view name, std::string_view text) const {
        const std::string path = dir.file(name);
        test::write_file(path, text);
        return path;
    }

    // A parameter file with the output in the scratch directory, extension
    // "run01", l_id as given and both limits -1.
    std::string parameters(std::string_view mmp_path, std::string_view exclusion_path, int l_id = 6) const {
        return "run01\n'" + dir.dir() + "'\n'" + std::string(mmp_path) + "'\n'" + std::string(exclusion_path) +
               "'\n" + std::to_string(l_id) + "\n10\n1\n-1\n-1\n";
    }

    // Parameters, then the MMp file, as the first two steps of a run.
    void read_cohort(std::string_view mmp_text, int l_id = 6, std::string_view exclusion_path = "none.txt") {
        const std::string mmp = write("cohort.mmp", mmp_text);
        read_parameter_file(write("params.txt", parameters(mmp, dir.file(exclusion_path), l_id)));
        steps::read_mmp_matrix();
    }

    // The log of the run: closes it and reads its lines, from line `from`
    // (0-based) on.
    std::vector<std::string> log_lines(std::size_t from = 0) {
        close_run_log();
        std::vector<std::string> lines = test::read_crlf_lines(dir.file("VDX_log_run01.txt"));
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())));
        return lines;
    }

    test::scratch_dir dir;
};

// Lines that the parameter echo writes for parameters(): the MMp steps'
// lines start after them.
inline constexpr std::size_t parameter_echo_lines = 21;

}  // namespace vdx::input_test
