// Output that cannot be written ends the run with a clear message and status
// 2: a directory that does not exist or is not a directory, a read-only
// directory (also when the tests run as root), a full disk (/dev/full behind the run log or a result file), a
// name too long to open. Never a crash, never a silently short file.
#include "reliability_support.h"

#include "text/text_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vdx::reliability {
namespace {

class OutputFaultDeathTest : public scratch_run {
protected:
    // A parameter file whose output directory is `out` (quoted, ends in /).
    void write_parameters(const std::string &out) {
        test::write_file(dir.file("cohort.mmp"), cohort_mmp(24, 2, 7));
        std::string text = parameter_text("cohort.mmp", "no_exclusion.txt", 8);
        text.replace(text.find("'./'"), 4, "'" + out + "'");
        test::write_file(dir.file("params.txt"), text);
    }
    void expect_run_fails(const std::string &pattern) {
        EXPECT_EXIT(genetic_distance_matching_(param_arg("params.txt").data(), "M"), testing::ExitedWithCode(2),
                    pattern);
    }
};

TEST_F(OutputFaultDeathTest, OutputDirectoryThatCannotHoldTheLog) {
    test::write_file(dir.file("plain_file"), "not a directory\n");
    const struct {
        const char *out;
        const char *problem;
    } rows[] = {
        {"no_such_dir/", "cannot open file for writing: No such file or directory"},
        {"plain_file/", "cannot open file for writing: Not a directory"},
    };
    for (const auto &r : rows) {
        write_parameters(r.out);
        expect_run_fails(failure_pattern("read_input_data", std::string(r.out) + log_name, 0, r.problem));
    }
}

TEST_F(OutputFaultDeathTest, ReadOnlyDirectory) {
    std::filesystem::create_directory(dir.file("read_only"));
    write_parameters("read_only/");
    ::chmod(dir.file("read_only").c_str(), 0555);
    // Permissions do not stop the superuser: as root, the run (in the death
    // test's child) gives up its rights first and runs as nobody.
    const bool root = ::geteuid() == 0;
    if (root) ::chmod(dir.path().c_str(), 0755);
    EXPECT_EXIT(
        {
            if (root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) std::_Exit(99);
            genetic_distance_matching_(param_arg("params.txt").data(), "M");
        },
        testing::ExitedWithCode(2),
        failure_pattern("read_input_data", std::string("read_only/") + log_name, 0,
                        "cannot open file for writing: Permission denied"));
    ::chmod(dir.file("read_only").c_str(), 0755);
}

// A full disk, through /dev/full behind the file's name: the first write
// that reaches it fails, and the run ends naming the file.
TEST_F(OutputFaultDeathTest, FullDisk) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    const struct {
        const char *file;
        const char *routine;
    } rows[] = {
        {"VDX_log_run01.txt", "read_input_data"},
        {"eigen_gap_run01.txt", "significant_eigenvalues"},
        {"distance_run01.matrix", "write_matching_files"},
        {"significant_eigenvalues_run01.txt", "write_eigenvalue_decomposition"},
        {"significant_eigenvector_run01.txt", "write_eigenvalue_decomposition"},
    };
    std::filesystem::create_directory(dir.file("out"));
    write_parameters("out/");
    for (const auto &r : rows) {
        SCOPED_TRACE(r.file);
        const std::string full = dir.file("out/") + r.file;
        std::filesystem::create_symlink("/dev/full", full);
        expect_run_fails(failure_pattern(r.routine, std::string("out/") + r.file, 0,
                                         "write failed: No space left on device"));
        std::filesystem::remove(full);
        // Everything logged before the failure is on disk, line by line.
        if (std::string_view(r.file) != log_name) expect_whole_lines(dir.file("out/") + log_name);
        for (const auto &f : std::filesystem::directory_iterator(dir.file("out"))) {
            std::filesystem::remove(f.path());
        }
    }
}

// A directory where a result file should go: the open fails and names it.
TEST_F(OutputFaultDeathTest, ResultNameTakenByADirectory) {
    std::filesystem::create_directories(dir.file("out/distance_run01.matrix"));
    write_parameters("out/");
    expect_run_fails(failure_pattern("write_matching_files", "out/distance_run01.matrix", 0,
                                     "cannot open file for writing: Is a directory"));
    expect_whole_lines(dir.file("out/") + log_name);
}

// Names from the parameter file stay short (a directory part of at most 149
// characters and a suffix of at most 33), so a name over 259 characters
// reaches the file layer only from code; it fails as a missing file does.
TEST_F(OutputFaultDeathTest, NameOver259Characters) {
    // Directories of 50-character names, so that no component reaches the
    // system's own limit of 255.
    std::string deep = dir.dir();
    for (int k = 0; k < 4; ++k) deep += std::string(50, 'd') + "/";
    std::filesystem::create_directories(deep);
    const std::string name = deep + std::string(300 - deep.size(), 'n');
    EXPECT_RUN_ERROR(output_file(name, "a_writer"), 2,
                     failure_pattern("a_writer", name, 0, "cannot open file for writing: No such file or directory"));
    EXPECT_FALSE(std::filesystem::exists(name));
    // 259 characters still open.
    const std::string longest = deep + std::string(259 - deep.size(), 'n');
    { output_file ok(longest, "a_writer"); }
    EXPECT_TRUE(std::filesystem::exists(longest));
}

}  // namespace
}  // namespace vdx::reliability
