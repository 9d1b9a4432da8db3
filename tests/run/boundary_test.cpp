// Where a failure ends the run. A step throws run_error; only the exported
// routines (and a failure that nothing catches) end the process, with the
// message on standard error and status 2, or 1 when memory ran out. Inside,
// the error carries its parts to whoever catches it, also from the worker
// threads.
#include "abi/boundary.h"
#include "base/analysis_state.h"
#include "base/failure.h"
#include "base/worker_threads.h"
#include "engine/steps.h"
#include "text/text_output.h"
#include "vardelmotrix.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vdx {
namespace {

// `text` as a pattern of the death tests that matches it alone.
std::string whole_text_pattern(const std::string &text) {
    std::string p = "^";
    for (const char c : text) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) p += '\\';
        p += c;
    }
    return p + "$";
}

TEST(RunError, CarriesItsPartsAndComposesTheMessage) {
    struct row {
        const char *routine;
        const char *file;
        const char *problem;
        long line;
        const char *message;
    };
    const row rows[] = {
        {"read_input_data", "params.txt", "End of file", 9,
         "vardelmotrix: error in read_input_data: file \"params.txt\", line 9: End of file\n"},
        // A file without a line (opening, writing), and no file at all.
        {"write_matching_files", "out/x.matrix", "write failed: No space left on device", 0,
         "vardelmotrix: error in write_matching_files: file \"out/x.matrix\": write failed: No space left on "
         "device\n"},
        {"determine_dimensions", "", "the run log is not open: call read_input_data_ first", 0,
         "vardelmotrix: error in determine_dimensions: the run log is not open: call read_input_data_ first\n"},
        // A line without a file is not named.
        {"hc", "", "at merge step 2 no two clusters are closer than 1.0E+20", 4,
         "vardelmotrix: error in hc: at merge step 2 no two clusters are closer than 1.0E+20\n"},
    };
    for (const row &r : rows) {
        const std::optional<run_error> e = test::run_error_of([&] { fail(r.routine, r.file, r.problem, r.line); });
        ASSERT_TRUE(e.has_value()) << r.message;
        EXPECT_EQ(e->routine(), r.routine);
        EXPECT_EQ(e->file(), r.file);
        EXPECT_EQ(e->line(), r.line);
        EXPECT_EQ(e->problem(), r.problem);
        EXPECT_EQ(e->status(), exit_status_failure);
        EXPECT_EQ(e->message_text(), r.message);
        EXPECT_STREQ(e->what(), r.message);
    }
    const std::optional<run_error> e = test::run_error_of([] { fail("exclude_individuals", "no such thing"); });
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->message_text(), "vardelmotrix: error in exclude_individuals: no such thing\n");

    const std::optional<run_error> memory =
        test::run_error_of([] { fail_out_of_memory("read_mmp_matrix", "mmp", 3000000, 3000000, 8); });
    ASSERT_TRUE(memory.has_value());
    EXPECT_EQ(memory->status(), exit_status_out_of_memory);
    EXPECT_EQ(memory->routine(), "read_mmp_matrix");
    EXPECT_EQ(memory->file(), "");
    EXPECT_EQ(memory->line(), 0);
    EXPECT_EQ(memory->message_text(), "vardelmotrix: error in read_mmp_matrix: out of memory: cannot allocate array "
                                      "mmp of 3000000 x 3000000 elements of 8 bytes\n");

    // A text of the state may hold zero bytes: the message keeps them.
    const std::string with_nul("a\0b", 3);
    const std::optional<run_error> nul = test::run_error_of([&] { fail("read_input_data", with_nul, "End of file", 2); });
    ASSERT_TRUE(nul.has_value());
    EXPECT_EQ(nul->message_text(),
              "vardelmotrix: error in read_input_data: file \"" + with_nul + "\", line 2: End of file\n");
}

// One row per exported routine that can fail: called on its own with no run
// under way, it ends the process with the message and status the library has
// always given; its step, called inside, throws the same error instead.
TEST(BoundaryDeathTest, EachExportedRoutineEndsTheRunWithItsStepsMessage) {
    const std::string param = test::padded("missing.par", 100);
    const std::int32_t one = 1, two = 2, three = 3;
    double ev[3] = {0.0, 0.5, 1.0};
    std::int32_t n_sig = 0;
    // hc_: two objects of one coordinate whose squared distance overflows.
    const std::int32_t hc_n = 2, hc_len = 1;
    const double hc_data[2] = {0.0, 1e200};
    double crit[2], membr[2], disnn[2], diss[1];
    std::int32_t ia[2] = {1, 1}, ib[2] = {2, 2}, nn[2], flag[2], iclass[3], hvals[3];
    struct row {
        const char *routine;
        std::function<void()> exported;
        std::function<void()> step;
        const char *message;
    };
    const std::vector<row> rows = {
        {"genetic_distance_matching_", [&] { genetic_distance_matching_(param.data(), "M"); },
         [&] { steps::genetic_distance_matching(param.data(), "M"); },
         "vardelmotrix: error in read_input_data: file \"missing.par\": cannot open file for reading: No such file or "
         "directory\n"},
        {"read_input_data_", [&] { read_input_data_(param.data()); }, [&] { steps::read_input_data(param.data()); },
         "vardelmotrix: error in read_input_data: file \"missing.par\": cannot open file for reading: No such file or "
         "directory\n"},
        {"read_mmp_matrix_", [] { read_mmp_matrix_(); }, [] { steps::read_mmp_matrix(); },
         "vardelmotrix: error in read_mmp_matrix: the run log is not open: call read_input_data_ first\n"},
        {"transform_mmp_matrix_", [] { transform_mmp_matrix_(); }, [] { steps::transform_mmp_matrix(); },
         "vardelmotrix: error in transform_mmp_matrix: the run log is not open: call read_input_data_ first\n"},
        {"exclude_individuals_", [] { exclude_individuals_(); }, [] { steps::exclude_individuals(); },
         "vardelmotrix: error in exclude_individuals: the run log is not open: call read_input_data_ first\n"},
        {"determine_dimensions_", [] { determine_dimensions_(); }, [] { steps::determine_dimensions(); },
         "vardelmotrix: error in determine_dimensions: the run log is not open: call read_input_data_ first\n"},
        {"determine_eigenvalues_", [&] { determine_eigenvalues_(&two); }, [&] { steps::determine_eigenvalues(&two); },
         "vardelmotrix: error in determine_eigenvalues: the run log is not open: call read_input_data_ first\n"},
        // Its first log line meets the closed log.
        {"significant_eigenvalues_", [&] { significant_eigenvalues_(ev, &three, &n_sig, &two); },
         [&] { steps::significant_eigenvalues(ev, &three, &n_sig, &two); },
         "vardelmotrix: error in writeline: the run log is not open\n"},
        {"significant_eigenvectors_", [&] { significant_eigenvectors_(&two, &two); },
         [&] { steps::significant_eigenvectors(&two, &two); },
         "vardelmotrix: error in significant_eigenvectors: the run log is not open: call read_input_data_ first\n"},
        {"write_eigenvalue_decomposition_", [&] { write_eigenvalue_decomposition_(&two); },
         [&] { steps::write_eigenvalue_decomposition(&two); },
         "vardelmotrix: error in write_eigenvalue_decomposition: the run log is not open: call read_input_data_ "
         "first\n"},
        {"determine_clusters_", [] { determine_clusters_(); }, [] { steps::determine_clusters(); },
         "vardelmotrix: error in determine_clusters: the run log is not open: call read_input_data_ first\n"},
        {"scale_eigenvectors_", [] { scale_eigenvectors_(); }, [] { steps::scale_eigenvectors(); },
         "vardelmotrix: error in scale_eigenvectors: the run log is not open: call read_input_data_ first\n"},
        {"hc_",
         [&] {
             hc_(&hc_n, &one, &hc_len, &two, hc_data, ia, ib, crit, membr, nn, disnn, flag, diss);
         },
         [&] { steps::hc(&hc_n, &one, &hc_len, &two, hc_data, ia, ib, crit, membr, nn, disnn, flag, diss); },
         "vardelmotrix: error in hc: the dissimilarity of objects 1 and 2 is not a finite number below 1.0E+20, so it "
         "cannot be merged\n"},
        {"hcass_", [&] { hcass_(&three, ia, ib, crit, &one, iclass, hvals); },
         [&] { steps::hcass(&three, ia, ib, crit, &one, iclass, hvals); },
         "vardelmotrix: error in hcass: the number of clusters wanted is 1, not within 2..3 for 3 objects\n"},
        {"calculate_distance_njw_", [&] { calculate_distance_njw_(&two, &two, &one); },
         [&] { steps::calculate_distance_njw(&two, &two, &one); },
         "vardelmotrix: error in calculate_distance_njw: the run log is not open: call read_input_data_ first\n"},
        {"write_matching_files_", [&] { write_matching_files_(&two); }, [&] { steps::write_matching_files(&two); },
         "vardelmotrix: error in write_matching_files: the run log is not open: call read_input_data_ first\n"},
        {"write_minimum_distance_data_", [] { write_minimum_distance_data_(); },
         [] { steps::write_minimum_distance_data(); },
         "vardelmotrix: error in write_minimum_distance_data: the run log is not open: call read_input_data_ "
         "first\n"},
        {"writeline_", [] { writeline_(); }, [] { steps::writeline(); },
         "vardelmotrix: error in writeline: the run log is not open\n"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.routine);
        test::reset_state();
        const std::optional<run_error> e = test::run_error_of(r.step);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->message_text(), r.message);
        EXPECT_EQ(e->status(), exit_status_failure);
        test::reset_state();
        EXPECT_EXIT(r.exported(), testing::ExitedWithCode(exit_status_failure), whole_text_pattern(r.message));
    }
}

// A program that calls the library's internals outside every exported
// routine (the distributed program's other ranks) gets the run ended as the
// boundary ends it, not a crash.
TEST(BoundaryDeathTest, AFailureThatNothingCatchesEndsTheRunAsTheBoundaryWould) {
    // A thread of its own: the death test itself would catch the error.
    const auto uncaught = [](auto failing) { std::thread(failing).join(); };
    EXPECT_EXIT(uncaught([] { fail("a_step", "in.txt", "Bad integer for item 2 in list input", 3); }),
                testing::ExitedWithCode(exit_status_failure),
                whole_text_pattern("vardelmotrix: error in a_step: file \"in.txt\", line 3: Bad integer for item 2 in "
                                   "list input\n"));
    EXPECT_EXIT(uncaught([] { fail_out_of_memory("a_step", "work", 10, 20, 8); }),
                testing::ExitedWithCode(exit_status_out_of_memory),
                whole_text_pattern("vardelmotrix: error in a_step: out of memory: cannot allocate array work of 10 x 20 "
                                   "elements of 8 bytes\n"));
}

// What a run wrote before the failure stays, flushed before the message: an
// output file still open at the boundary, and one that the failure's way
// back destroyed.
TEST(BoundaryDeathTest, OutputsWrittenBeforeTheFailureStay) {
    test::scratch_dir dir;
    const std::string open_one = dir.file("open.txt");
    const std::string unwound = dir.file("unwound.txt");
    EXPECT_EXIT(at_boundary([&] {
                    static output_file kept(open_one, "a_step");
                    write_line(kept, {A}, "a_step", "kept");
                    output_file local(unwound, "a_step");
                    write_line(local, {A, I(3)}, "a_step", "local", 7);
                    fail("a_step", "the problem");
                }),
                testing::ExitedWithCode(exit_status_failure),
                whole_text_pattern("vardelmotrix: error in a_step: the problem\n"));
    EXPECT_EQ(test::read_file(open_one), "kept\r\n");
    EXPECT_EQ(test::read_file(unwound), "local  7\r\n");
}

// An exported routine reached inside another adds no boundary of its own:
// the failure reaches the step that called it, and the outer boundary alone
// would end the run.
TEST(Boundary, AnExportedRoutineInsideAnotherThrowsToItsCaller) {
    test::reset_state();
    std::optional<run_error> inner;
    at_boundary([&] {
        try {
            writeline_();
        } catch (const run_error &e) {
            inner = e;
        }
    });
    ASSERT_TRUE(inner.has_value());
    EXPECT_EQ(inner->routine(), "writeline");
    EXPECT_EQ(inner->problem(), "the run log is not open");
    // A routine that returns a value returns it through the boundary.
    const std::int32_t n = 4, i = 2, j = 3;
    EXPECT_EQ(at_boundary([&] { return steps::ioffset(&n, &i, &j); }), ioffset_(&n, &i, &j));
}

// A log line that cannot be written fails the step that logs it, outside
// every boundary too: the step gets the error, the process goes on.
TEST(Boundary, ALogLineThatCannotBeWrittenFailsTheStep) {
    test::scratch_dir dir;
    test::reset_state();
    test::set_output_dir(dir.dir(), "full1");
    std::filesystem::create_symlink("/dev/full", dir.file("VDX_log_full1.txt"));
    open_run_log("a_step");
    const std::optional<run_error> e = test::run_error_of([] { log_text("a_step", "a line"); });
    close_run_log();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->routine(), "a_step");
    EXPECT_EQ(e->file(), dir.file("VDX_log_full1.txt"));
    EXPECT_EQ(e->problem(), "write failed: No space left on device");
    EXPECT_EQ(e->status(), exit_status_failure);
}

// A failure in a chunk of parallel work reaches the caller: with several
// threads the same error as with one, that of the lowest failing chunk, and
// every chunk before it has run once.
TEST(WorkerThreads, TheLowestFailingChunksErrorReachesTheCaller) {
    const char *before = std::getenv("VDX_NUM_THREADS");
    const std::string kept = before != nullptr ? before : "";
    for (const char *threads : {"1", "4", "7"}) {
        ASSERT_EQ(setenv("VDX_NUM_THREADS", threads, 1), 0);
        for (int round = 0; round < 20; ++round) {
            constexpr std::int64_t chunks = 200;
            std::vector<std::atomic<int>> runs(chunks);
            const std::optional<run_error> e = test::run_error_of([&] {
                parallel_for(chunks, 1, [&](std::int64_t begin, std::int64_t end) {
                    for (std::int64_t c = begin; c < end; ++c) {
                        runs[c].fetch_add(1);
                        if (c == 37 || c == 38 || c == 150) fail("a_step", "chunk " + std::to_string(c), "bad", 1);
                    }
                });
            });
            ASSERT_TRUE(e.has_value()) << threads << " threads";
            EXPECT_EQ(e->file(), "chunk 37") << threads << " threads";
            for (std::int64_t c = 0; c <= 37; ++c) ASSERT_EQ(runs[c].load(), 1) << "chunk " << c;
        }
    }
    if (before != nullptr) setenv("VDX_NUM_THREADS", kept.c_str(), 1);
    else unsetenv("VDX_NUM_THREADS");
}

}  // namespace
}  // namespace vdx
