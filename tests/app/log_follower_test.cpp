// Progress from the run log: which lines are step headings, how appended
// bytes become lines, and that the follower reports only what the current
// run writes.
#include "run/log_follower.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vdx::cli::is_step_heading;

// The rows pin the borderline cases: a lower-case tail is allowed after several capital words, but
// a line with one capital word before mixed case, a leading blank, a lone word or very short words
// is no heading.
TEST(StepHeading, UpperCaseHeadingsOfTheLogAndNothingElse) {
    const struct {
        const char *line;
        bool heading;
    } cases[] = {
        {"READ THE MMp MATRIX AND INDIVIDUAL INFORMATION", true},
        {"DETERMINE THE DIMENSION OF THE PROBLEM", true},
        {"TRANSFORMATION COMPLETED", true},
        {"NUMBER OF SIGNIFICANT EIGENVALUES ::      2", true},
        {"CONTINUING WITH DETERMINING CLUSTERS and outliers", true},
        {"MINIMUM DISTANCES ARE STORED IN ::", true},
        {"COMPLETE Correlation (MMp) matrix read", false},
        {"For determinging ANCESTRY CLUSTERS and outliers enter C", false},
        {"number of individuals                        ::       300", false},
        {"====           VARDELMOTRIX                    ====", false},
        {"**************************************************************************", false},
        {" DETERMINE THE EIGENVALUES", false},
        {"CLUSTERS", false},
        {"A B", false},
        {"", false},
    };
    for (const auto &c : cases) EXPECT_EQ(is_step_heading(c.line), c.heading) << c.line;
}

TEST(LineSplitter, JoinsPiecesAndDropsLineEndsAndTrailingBlanks) {
    vdx::cli::line_splitter s;
    std::vector<std::string> lines;
    // Copies each view into a string of its own, so the collected lines do not depend on how long
    // the splitter's bytes live.
    auto keep = [&](std::string_view l) { lines.emplace_back(l); };
    // Only the finished line comes out, without its blank and carriage return; the C waits for the
    // next piece.
    s.feed("AB \r\nC", keep);
    EXPECT_EQ(lines, (std::vector<std::string>{"AB"}));
    s.feed("D\r", keep);
    // The first newline ends the held "CD\r", which gives "CD"; the blank line comes out as an
    // empty string, and F, having no newline yet, is not reported.
    s.feed("\n \r\nE  \nF", keep);
    EXPECT_EQ(lines, (std::vector<std::string>{"AB", "CD", "", "E"}));
}

// Gathers lines from the follower's callback, which runs while the test thread sleeps or reads, so
// every access to the list takes the mutex.
class collected {
public:
    void add(std::string_view line) {
        std::lock_guard<std::mutex> lock(m_);
        lines_.emplace_back(line);
    }
    // Returns a copy made under the lock, so a caller can compare it while more lines arrive.
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }
    // Waits, at most a few seconds, until `count` lines have come.
    std::vector<std::string> wait_for(std::size_t count) {
        // At most 500 sleeps of 10 ms, about 5 seconds. On timeout the lines so far are returned,
        // so the caller's expectation fails instead of the test hanging.
        for (int i = 0; i < 500 && lines().size() < count; ++i) std::this_thread::sleep_for(10ms);
        return lines();
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

void append(const std::string &path, const std::string &bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file on
    // return; binary mode keeps them as given.
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

TEST(LogFollower, SkipsAnEarlierLogAndReportsTheRunsHeadingsInOrder) {
    vdx::test::scratch_dir dir;
    const std::string log = dir.file("VDX_log_ext01.txt");
    // The log of an earlier run, longer than what the new run writes first.
    vdx::test::write_file(log, "OLD RUN HEADING\r\nOLD RUN HEADING\r\nOLD RUN HEADING\r\nOLD RUN HEADING\r\n");
    // Declared before the follower, whose callback refers to it, so that it is destroyed after it.
    collected got;
    vdx::cli::log_follower f(log, std::chrono::steady_clock::now(), [&](double, std::string_view l) { got.add(l); },
                             2ms);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(got.lines().empty());

    // The run rewrites the log from its start.
    vdx::test::write_file(log, "=====\r\nREAD THE MMp MATRIX AND INDIVIDUAL INFORMATION \r\n \r\n");
    EXPECT_EQ(got.wait_for(1), (std::vector<std::string>{"READ THE MMp MATRIX AND INDIVIDUAL INFORMATION"}));
    // Adds one heading, one line that is none, and half a heading that must not be reported before
    // its line ends.
    append(log, "number of individuals :: 3 \r\nDETERMINE THE DIMENSION OF THE PROBLEM \r\nNUMBER OF SIG");
    EXPECT_EQ(got.wait_for(2).size(), 2u);
    append(log, "NIFICANT EIGENVALUES ::      2 \r\n");
    // No wait precedes the stop: the heading just completed must still be reported by the time it
    // returns.
    f.stop(true);
    EXPECT_EQ(got.lines(), (std::vector<std::string>{"READ THE MMp MATRIX AND INDIVIDUAL INFORMATION",
                                                      "DETERMINE THE DIMENSION OF THE PROBLEM",
                                                      "NUMBER OF SIGNIFICANT EIGENVALUES ::      2"}));
}

TEST(LogFollower, ALogCreatedAfterTheStartIsReportedWhole) {
    vdx::test::scratch_dir dir;
    const std::string log = dir.file("VDX_log_ab   .txt");
    collected got;
    vdx::cli::log_follower f(log, std::chrono::steady_clock::now(), [&](double, std::string_view l) { got.add(l); },
                             2ms);
    // Lets the follower run for a while with no file at the path before the log appears.
    std::this_thread::sleep_for(20ms);
    vdx::test::write_file(log, "CONSTRUCT WEIGHT MATRIX FROM MMp \r\nTRANSFORMATION COMPLETED \r\n");
    f.stop(true);
    EXPECT_EQ(got.lines(),
              (std::vector<std::string>{"CONSTRUCT WEIGHT MATRIX FROM MMp", "TRANSFORMATION COMPLETED"}));
}

}  // namespace
