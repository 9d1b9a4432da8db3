// Shared by the reliability tests: a run in a scratch directory that is the
// current directory of the process, the parameter file of such a run, and
// the checks that the run log survived a failed run whole.
#pragma once

#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::reliability {

inline std::string corpus(std::string_view name) { return test::data_path("bad_input/" + std::string(name)); }

// A file name inside a regular expression.
inline std::string regex_quoted(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (std::string_view(".[]{}()\\*+?|^$").find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// The message of the one failure routine: routine, file, optional line, problem.
inline std::string failure_pattern(std::string_view routine, std::string_view file, long line,
                                   std::string_view problem) {
    std::string p = "error in " + std::string(routine) + ": file \"" + regex_quoted(file) + "\"";
    if (line > 0) p += ", line " + std::to_string(line);
    if (line < 0) p += ", line [0-9]+";
    return p + ": " + std::string(problem);
}

// The nine parameters, output in the current directory ("./"), extension
// run01, both limits based on the data.
inline std::string parameter_text(std::string_view mmp, std::string_view exclusion, int l_id) {
    return "run01\n'./'\n'" + std::string(mmp) + "'\n'" + std::string(exclusion) + "'\n" + std::to_string(l_id) +
           "\n3\n1\n-1\n-1\n";
}

inline constexpr const char *log_name = "VDX_log_run01.txt";
inline const std::string banner_line = std::string(51, '=') + " ";

// Each test runs in a fresh scratch directory made the current directory, so
// that the parameter files' relative names and "./" resolve there (also in
// the children of death tests).
class scratch_run : public ::testing::Test {
protected:
    void SetUp() override {
        test::reset_state();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
    }
    void TearDown() override {
        close_run_log();
        test::reset_state();
        std::filesystem::current_path(previous_);
    }

    static void copy_in(const std::string &from, const std::string &to) {
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    }
    static std::string param_arg(std::string_view name) { return test::padded(name, 100); }

    test::scratch_dir dir;

private:
    std::filesystem::path previous_;
};

// The run log after a run that ended early: every line complete and ended by
// CR LF, the banner first, and `last` (as written, with its one trailing
// blank) the last line. An empty `last` means no log may exist.
inline void expect_intact_log(const std::string &path, const std::string &last) {
    if (last.empty()) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path << " was written before the run could open it";
        return;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::string bytes = test::read_file(path);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << "the log ends in the middle of a line";
    const auto lines = test::read_crlf_lines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), banner_line);
    EXPECT_EQ(lines.back(), last);
}

// A run log that a failed run left: whole lines ended by CR LF, the banner
// first, whatever the last line.
inline void expect_whole_lines(const std::string &path) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const std::string bytes = test::read_file(path);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n") << path << " ends in the middle of a line";
    const auto lines = test::read_crlf_lines(path);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), banner_line);
}

// A small cohort drawn from `groups` groups: correlations about 0.35 within
// a group and about 0 between groups, 1 on the diagonal; sexes and statuses
// alternate. The same seed gives the same file on every platform (the
// generator is a plain linear congruential one, not a library distribution).
// Tests may change the matrix, the codes and the SNP count before text().
struct cohort_matrix {
    int n = 0;
    int snps = 5000;
    std::vector<double> m;  // n x n, symmetric
    std::vector<std::string> ids;
    std::vector<int> sex, dx, group;

    double &at(int i, int j) { return m[static_cast<std::size_t>(i * n + j)]; }
    // Sets (i, j) and (j, i).
    void set(int i, int j, double v) { at(i, j) = at(j, i) = v; }
    // The MMp file.
    std::string text() const {
        std::string out = std::to_string(n) + "\n" + std::to_string(snps) + "\n";
        char buf[64];
        for (int i = 0; i < n; ++i) {
            const std::size_t k = static_cast<std::size_t>(i);
            std::snprintf(buf, sizeof buf, "%s %d %d %d\n", ids[k].c_str(), sex[k], dx[k], group[k]);
            out += buf;
            for (int j = 0; j < n; ++j) {
                std::snprintf(buf, sizeof buf, j + 1 < n ? "%.6f " : "%.6f\n", m[static_cast<std::size_t>(i * n + j)]);
                out += buf;
            }
        }
        return out;
    }
};

inline cohort_matrix draw_cohort_matrix(int n, int groups, std::uint64_t seed) {
    std::uint64_t x = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const auto uniform = [&x] {
        x = x * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(x >> 11) / 9007199254740992.0;
    };
    cohort_matrix c;
    c.n = n;
    c.m.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    const auto group_of = [&](int i) { return i * groups / n; };
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j <= i; ++j) {
            double v = 1.0;
            if (i != j) v = group_of(i) == group_of(j) ? 0.3 + 0.1 * uniform() : -0.05 + 0.1 * uniform();
            c.set(i, j, v);
        }
        char id[32];
        std::snprintf(id, sizeof id, "G%d-%04d", group_of(i) + 1, i + 1);
        c.ids.emplace_back(id);
        c.sex.push_back(1 + i % 2);
        c.dx.push_back(1 + (i / 2) % 2);
        c.group.push_back(group_of(i) + 1);
    }
    return c;
}

inline std::string cohort_mmp(int n, int groups, std::uint64_t seed) { return draw_cohort_matrix(n, groups, seed).text(); }

// How a child process that ran `body` ended, and what it wrote on standard
// error. A body that returns exits with status 0; a child still running
// after `seconds` is stopped by SIGALRM, which counts as a hang.
struct child_outcome {
    bool exited = false;
    int status = -1;  // the exit status when exited, else the signal
    std::string err;
};

template <class F>
child_outcome run_in_child(F &&body, unsigned seconds = 60) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], 2);
        alarm(seconds);
        body();
        std::fflush(nullptr);
        _exit(0);
    }
    close(fds[1]);
    child_outcome o;
    char buf[4096];
    for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) o.err.append(buf, static_cast<std::size_t>(r));
    close(fds[0]);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    o.exited = WIFEXITED(wstatus);
    o.status = o.exited ? WEXITSTATUS(wstatus) : WTERMSIG(wstatus);
    return o;
}

inline bool all_arrays_unallocated() {
    for (const vdx_array *a : {&state::ind, &state::mmp, &state::list, &state::id_list, &state::eval, &state::evec,
                               &state::dist, &state::min_distance, &state::sd_ev}) {
        if (a->base != nullptr || a->extent[0] != 0 || a->extent[1] != 0) return false;
    }
    return true;
}

}  // namespace vdx::reliability
