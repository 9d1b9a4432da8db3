// The distance matrix file: which group is the rows, the header with one
// field fewer than the rows, identifier fields of l_id + 1 columns, ES13.5
// distances, and the log of the step.
#include "cohort.h"
#include "engine/matching/matching_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <cstdlib>
#include <sys/resource.h>
#include <string>
#include <utility>
#include <vector>

namespace vdx {
namespace {

using test::person;
using test::scratch_dir;

void run_matching_files(std::int32_t nev) { write_matching_files_(&nev); }

// VDX_NUM_THREADS as the test sets it, put back as it was when done.
class thread_setting {
public:
    thread_setting() : had_(std::getenv("VDX_NUM_THREADS") != nullptr) {
        if (had_) kept_ = std::getenv("VDX_NUM_THREADS");
    }
    ~thread_setting() {
        if (had_) setenv("VDX_NUM_THREADS", kept_.c_str(), 1);
        else unsetenv("VDX_NUM_THREADS");
    }
    thread_setting(const thread_setting &) = delete;
    thread_setting &operator=(const thread_setting &) = delete;
    static void use(const char *threads) { ASSERT_EQ(setenv("VDX_NUM_THREADS", threads, 1), 0); }

private:
    bool had_;
    std::string kept_;
};

// A cohort of m people, every third of the first ones a case (the rows),
// the rest controls, and dist with every distance its own value: a row's
// place, its column and its sign show in the text. Returns the file that
// write_distance_block must give.
struct distance_fixture {
    std::vector<person> people;
    std::vector<std::int64_t> rows, columns;
    std::int64_t m = 0;

    static double distance(std::int64_t r, std::int64_t c) {
        return (r % 2 ? -1.0 : 1.0) * (static_cast<double>(r) * 1.0e4 + static_cast<double>(c) + 0.5);
    }

    distance_fixture(std::int64_t n_rows, std::int64_t n_columns) : m(n_rows + n_columns) {
        for (std::int64_t p = 0; p < m; ++p) {
            const bool row = p % 3 == 0 && static_cast<std::int64_t>(rows.size()) < n_rows;
            people.push_back({(row ? "R" : "C") + std::to_string(p), 1, row ? 2 : 1});
            (row ? rows : columns).push_back(p);
        }
        test::set_cohort(people);
        reallocate_array(state::dist, m, m, sizeof(double), "test", "dist");
        for (std::int64_t r = 0; r < m; ++r)
            for (std::int64_t c = 0; c < m; ++c) dist_data()[c + r * m] = distance(r, c);
    }

    std::string expected() const {
        std::string text;
        for (const std::int64_t c : columns) text += test::padded(people[static_cast<std::size_t>(c)].id, 6);
        text += "\r\n";
        for (const std::int64_t r : rows) {
            text += test::padded(people[static_cast<std::size_t>(r)].id, 6);
            char field[13];
            for (const std::int64_t c : columns) text.append(field, render_es13_5(field, distance(r, c)));
            text += "\r\n";
        }
        return text;
    }

    // As the distributed program gives them: into the scratch row, which a
    // thread sharing it with another would overwrite.
    matching::distance_row computed() const {
        return [m = m](std::int64_t r, double *scratch) {
            for (std::int64_t c = 0; c < m; ++c) scratch[c] = distance(r, c);
            return static_cast<const double *>(scratch);
        };
    }
};

TEST(WriteMatchingFiles, CasesByControlsWithTheLogOfTheStep) {
    scratch_dir dir;
    test::use_output_dir(dir, "ab", 4);
    // Rows normalise to (1, 0), (0, 1), (-1, 0), (0, -1), (0, -1). ZZ01
    // (dx 0) and the excluded XX01 are in neither group.
    test::set_cohort({{"CA01", 1, 2},
                      {"CO01", 2, 1},
                      {"XX01", 1, 1, 1, 0, 0},
                      {"CO02", 1, 1},
                      {"ZZ01", 2, 0},
                      {"CA2", 2, 2}});
    test::set_eigenvectors({0.0, 0.1}, {{2.0, 0.0}, {0.0, 3.0}, {-0.5, 0.0}, {0.0, -1.0}, {0.0, -2.0}});
    open_run_log("test");
    run_matching_files(2);
    close_run_log();

    // Two cases and two controls: the cases are the rows.
    EXPECT_EQ(test::read_file(dir.file("distance_ab   .matrix")),
              "CO01 CO02 \r\n"
              "CA01   1.41421E+00  2.00000E+00\r\n"
              "CA2    2.00000E+00  1.41421E+00\r\n");
    // ZZ01 is absent from the file but its distances are in dist.
    ASSERT_EQ(extent(state::dist, 0), 5);
    EXPECT_DOUBLE_EQ(dist_data()[3 + 5 * 0], std::sqrt(2.0));
    EXPECT_EQ(dist_data()[3 + 5 * 4], 0.0);
    // Part of the step: the scaled coordinates replace evec.
    EXPECT_EQ(evec_data()[0], 1.0);
    EXPECT_EQ(evec_data()[1 + 5], 1.0);

    const std::string max_line = " " + std::string("    1.4142 ");
    EXPECT_EQ(test::log_lines(dir),
              (std::vector<std::string>{
                  " ",
                  "WRITE THE FILE THAT IS USED FOR THE MATCHING STEP ",
                  " ",
                  "calculate distances based on ::   2 eigenvectors ",
                  " ",
                  "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM ",
                  " ",
                  "maximum distance between a case    and the closest control ::" + max_line,
                  "maximum distance between a control and the closest case    ::" + max_line,
                  "maximum distance between a case    and the closest case    ::" + max_line,
                  "maximum distance between a control and the closest control ::" + max_line,
                  "number of cases     ::      2 ",
                  "number of controls  ::      2 ",
                  " ",
                  "Distance matrix is stored in :: ",
                  "distance_ab   .matrix ",
              }));
}

// The smaller group gives the rows; with more cases than controls the
// matrix is reversed and the log says so.
TEST(WriteMatchingFiles, OrientationByGroupSizes) {
    const std::string reversed = "number of cases greater than number of controls, the matrix is reversed ";
    struct row {
        int cases;
        int controls;
        bool reversed;
    } rows[] = {{2, 2, false}, {3, 5, false}, {5, 3, true}, {0, 0, false}, {2, 0, true}, {0, 2, false}};
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.cases << " cases, " << r.controls << " controls");
        scratch_dir dir;
        test::use_output_dir(dir, "ori01", 4);
        // Cases and controls alternate while both last, so that neither
        // group's positions are contiguous.
        std::vector<person> people;
        std::vector<std::vector<double>> evec;
        std::string case_header;
        std::string control_header;
        for (int n = 0, s = 0, c = 0; s < r.cases || c < r.controls; ++n) {
            const bool take_case = s < r.cases && (n % 2 == 0 || c >= r.controls);
            const std::string id = (take_case ? "S" : "C") + std::to_string(take_case ? ++s : ++c);
            people.push_back({id, 1, take_case ? 2 : 1});
            (take_case ? case_header : control_header) += test::padded(id, 4) + " ";
            evec.push_back({1.0, 0.1 * (n + 1)});
        }
        test::set_cohort(people);
        test::set_eigenvectors({0.0, 0.2}, evec);
        open_run_log("test");
        run_matching_files(2);
        close_run_log();

        EXPECT_EQ(test::contains(test::log_lines(dir), reversed), r.reversed);
        const auto lines = test::read_crlf_lines(dir.file("distance_ori01.matrix"));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], r.reversed ? case_header : control_header);
        const int n_rows = r.reversed ? r.controls : r.cases;
        const int n_columns = r.reversed ? r.cases : r.controls;
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(1 + n_rows));
        const std::string row_prefix = r.reversed ? "C" : "S";
        for (int k = 1; k <= n_rows; ++k) {
            EXPECT_EQ(lines[k].substr(0, 5), test::padded(row_prefix + std::to_string(k), 5));
            EXPECT_EQ(lines[k].size(), static_cast<std::size_t>(5 + 13 * n_columns));
        }
    }
}

// More than 10000 columns: the header and every row are still one line each,
// so that read.table sees one field fewer in the header than in each row.
TEST(WriteMatchingFiles, MoreThanTenThousandColumnsStayOnOneLine) {
    scratch_dir dir;
    test::use_output_dir(dir, "wid01", 3);
    constexpr std::int64_t n = 10003;
    allocate_array(state::id_list, n, 1, sizeof(id_text), "test", "id_list");
    // Only column 0 of dist is read: the distances of the one row.
    allocate_array(state::dist, n, 1, sizeof(double), "test", "dist");
    std::vector<std::int64_t> columns;
    for (std::int64_t p = 0; p < n; ++p) {
        assign_text(id_list_data()[p].c, id_length, p == 0 ? "ROW" : p == n - 1 ? "END" : "ID");
        dist_data()[p] = p == n - 1 ? 0.25 : 0.5;
        if (p > 0) columns.push_back(p);
    }
    {
        output_file file(dir.file("wide.matrix"), "test");
        matching::write_distance_block(file, {0}, columns);
        file.close();
    }
    const auto lines = test::read_crlf_lines(dir.file("wide.matrix"));
    ASSERT_EQ(lines.size(), 2u);
    std::string header;
    for (std::int64_t k = 1; k < n - 1; ++k) header += "ID  ";
    EXPECT_EQ(lines[0], header + "END ");
    std::string row = "ROW ";
    for (std::int64_t k = 1; k < n - 1; ++k) row += "  5.00000E-01";
    EXPECT_EQ(lines[1], row + "  2.50000E-01");
}

// The rows are rendered by the worker threads a batch at a time, each into
// its own place in the batch: a matrix of two batches and more rows than
// threads gives the bytes of one thread for every thread count, the rows in
// order, each with its own distances, both when the rows are held in dist
// and when each is computed into the calling thread's scratch row.
TEST(WriteMatchingFiles, RowsRenderedByWorkerThreadsKeepTheirBytesAndOrder) {
    constexpr std::int64_t n_rows = 600;
    constexpr std::int64_t n_columns = 1200;  // 15.6 kB a line: about 540 rows a batch
    scratch_dir dir;
    test::use_output_dir(dir, "thr01", 5);
    const distance_fixture f(n_rows, n_columns);
    ASSERT_EQ(static_cast<std::int64_t>(f.rows.size()), n_rows);
    const std::string expected = f.expected();

    thread_setting setting;
    for (const char *threads : {"1", "2", "3", "7", "64"}) {
        SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + threads);
        thread_setting::use(threads);
        {
            output_file file(dir.file("held.matrix"), "test");
            matching::write_distance_block(file, f.rows, f.columns);
            file.close();
        }
        EXPECT_TRUE(test::read_file(dir.file("held.matrix")) == expected);
        {
            output_file file(dir.file("computed.matrix"), "test");
            matching::write_distance_block(file, f.rows, f.columns, f.computed());
            file.close();
        }
        EXPECT_TRUE(test::read_file(dir.file("computed.matrix")) == expected);
    }
}

// Batches of every size, dividing the rows or not, from one row a batch to
// all rows in one: the bytes of one thread on every thread count. With
// worker threads each batch is written by a thread of its own while the next
// is rendered into the other of two buffers, so a buffer is written while
// its neighbour fills and filled again once written; a writer that took a
// buffer before it was whole, or one refilled too soon, shows as rows out
// of place.
TEST(WriteMatchingFiles, BatchesOfEverySizeKeepTheBytesOfOneThread) {
    scratch_dir dir;
    test::use_output_dir(dir, "bat01", 5);
    const distance_fixture f(50, 40);
    const std::string expected = f.expected();
    const double *dist = dist_data();
    const std::int64_t m = f.m;
    const matching::distance_row held = [dist, m](std::int64_t r, double *) { return dist + r * m; };
    thread_setting setting;
    for (const char *threads : {"1", "2", "3", "7"}) {
        thread_setting::use(threads);
        for (const std::int64_t batch : {1, 3, 7, 24, 49, 50, 64}) {
            SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + threads + ", batch " + std::to_string(batch));
            for (const auto &[name, row_of] : {std::pair{"held", held}, std::pair{"computed", f.computed()}}) {
                const std::string path = dir.file(std::string(name) + ".matrix");
                {
                    output_file file(path, "test");
                    matching::write_distance_block(file, f.rows, f.columns, row_of, batch);
                    file.close();
                }
                EXPECT_TRUE(test::read_file(path) == expected) << name;
            }
        }
    }
}

// A write that fails on the writer's own thread (here the file size limit,
// part-way through a later batch) fails the step as a failed write of the
// buffer does, naming the file; what reached the file is the file's start.
TEST(WriteMatchingFilesFailure, AWriteFailingOnTheWriterThreadFailsTheStep) {
    scratch_dir dir;
    test::use_output_dir(dir, "cut01", 5);
    const distance_fixture f(50, 40);
    const std::string expected = f.expected();
    const std::string path = dir.file("cut.matrix");
    // The header, four batches of 7 rows and part of the fifth.
    const std::size_t row = (expected.size() - expected.find('\n') - 1) / f.rows.size();
    const std::size_t limit = expected.find('\n') + 1 + 4 * 7 * row + row / 2;
    const char *const threads_before = std::getenv("VDX_NUM_THREADS");
    const std::string kept_threads = threads_before != nullptr ? threads_before : "";
    rlimit size_before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &size_before), 0);
    const auto xfsz_before = std::signal(SIGXFSZ, SIG_IGN);
    for (const char *threads : {"2", "3"}) {
        SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + threads);
        ASSERT_EQ(setenv("VDX_NUM_THREADS", threads, 1), 0);
        rlimit size = size_before;
        size.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &size), 0);
        const std::optional<run_error> e = test::run_error_of([&] {
            output_file file(path, "test");
            matching::write_distance_block(file, f.rows, f.columns, f.computed(), 7);
            file.close();
        });
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &size_before), 0);
        ASSERT_TRUE(e.has_value());
        EXPECT_EQ(e->routine(), "test");
        EXPECT_EQ(e->file(), path);
        EXPECT_EQ(e->line(), 0);
        EXPECT_EQ(e->problem(), "write failed: File too large");
        EXPECT_EQ(e->status(), exit_status_failure);
        EXPECT_TRUE(test::read_file(path) == expected.substr(0, limit));
    }
    std::signal(SIGXFSZ, xfsz_before);
    if (threads_before != nullptr) setenv("VDX_NUM_THREADS", kept_threads.c_str(), 1);
    else unsetenv("VDX_NUM_THREADS");
}

TEST(WriteMatchingR, ScriptLinesCarryAllFiveCharactersOfTheExtension) {
    struct row {
        const char *ext;
        const char *name;
        std::vector<std::string> lines;
    } rows[] = {
        {"run01", "full_matching_run01.R",
         {"data=read.table(\"distance_run01.matrix\",check.names=FALSE,na.strings=character(0))", "source(\"full_matched_set.R\")",
          "write.table(matches,file=\"fullmatch_run01.txt\",col.names=FALSE,quote=FALSE,sep=\" \")"}},
        {"ab", "full_matching_ab   .R",
         {"data=read.table(\"distance_ab   .matrix\",check.names=FALSE,na.strings=character(0))", "source(\"full_matched_set.R\")",
          "write.table(matches,file=\"fullmatch_ab   .txt\",col.names=FALSE,quote=FALSE,sep=\" \")"}},
        // A backslash or a quotation mark is escaped inside the literals.
        {"a\"b\\c", "full_matching_a\"b\\c.R",
         {"data=read.table(\"distance_a\\\"b\\\\c.matrix\",check.names=FALSE,na.strings=character(0))", "source(\"full_matched_set.R\")",
          "write.table(matches,file=\"fullmatch_a\\\"b\\\\c.txt\",col.names=FALSE,quote=FALSE,sep=\" \")"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.ext);
        scratch_dir dir;
        test::use_output_dir(dir, r.ext, 4);
        // Outside a run the log is closed: the blank line is dropped.
        write_matching_r_();
        EXPECT_EQ(test::read_crlf_lines(dir.file(r.name)), r.lines);
    }
}

TEST(WriteMatchingR, LogsOneBlankLineDuringARun) {
    scratch_dir dir;
    test::use_output_dir(dir, "log01", 4);
    open_run_log("test");
    write_matching_r_();
    close_run_log();
    EXPECT_EQ(test::log_lines(dir), std::vector<std::string>{" "});
}

}  // namespace
}  // namespace vdx
