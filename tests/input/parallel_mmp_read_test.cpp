// The MMp file read by worker threads: every file gives the table, the
// matrix and the log of the sequential reading, whether the threads take
// it (the plain form, records over several lines, blank lines, CR LF, tabs,
// values after a record's last one) or hand it on (short forms, quoted
// identifiers, D exponents, a plus, values beyond the doubles); a fault is
// reported with the sequential reader's message.
#include "formats/parallel_mmp_read.h"
#include "input_fixture.h"
#include "engine/steps.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace vdx::input_test {
namespace {

struct read_result {
    std::int32_t n_ind = 0, n_snp = 0;
    std::string table, matrix;
    std::vector<std::string> log;
};

class parallel_mmp_read : public input_run {
protected:
    void TearDown() override {
        unsetenv("VDX_NUM_THREADS");
        input_run::TearDown();
    }

    read_result read(const std::string &text, const char *threads) {
        test::reset_state();
        if (threads != nullptr) {
            setenv("VDX_NUM_THREADS", threads, 1);
        } else {
            unsetenv("VDX_NUM_THREADS");
        }
        read_cohort(text, 8);
        read_result r;
        r.n_ind = state::n_ind;
        r.n_snp = state::n_snp;
        const auto n = static_cast<std::size_t>(state::n_ind);
        r.table.assign(static_cast<const char *>(state::ind.base), n * sizeof(individual));
        r.matrix.assign(static_cast<const char *>(state::mmp.base), n * n * sizeof(double));
        r.log = log_lines();
        return r;
    }
};

// The file at `path` read by the threads themselves (not handed on to the
// sequential reader) into the matrix of `expected`.
void expect_read_by_the_threads(const std::string &path, const read_result &expected) {
    const auto plain = input::plain_mmp_file::scan(path);
    ASSERT_TRUE(plain != nullptr) << "the threads hand the file on";
    const auto n = static_cast<std::size_t>(plain->n_ind());
    std::vector<individual> table(n);
    std::vector<double> matrix(n * n);
    ASSERT_TRUE(plain->read_records(table.data(), matrix.data(), n, 8)) << "the threads hand a record on";
    ASSERT_EQ(matrix.size() * sizeof(double), expected.matrix.size());
    EXPECT_EQ(std::memcmp(matrix.data(), expected.matrix.data(), expected.matrix.size()), 0);
}

// Records of n individuals, written by `record` for individual i.
template <class Record>
std::string cohort_text(int n, const std::string &header, Record record) {
    std::string text = header;
    for (int i = 0; i < n; ++i) text += record(i);
    return text;
}

std::string value(int i, int j) {
    // 17 significant digits, exponents, negative values: every shape the
    // plain form allows.
    static const char *const shapes[] = {"0.12345678901234567", "-3.5e-3", "1.0000000000000002", "7E+2",
                                         "0.1", "-0", "2.", ".25", "123456789012345678901234"};
    return shapes[(i * 7 + j) % 9];
}

// A record's lines joined into one.
std::string one_line(std::string record) {
    std::replace(record.begin(), record.end() - 1, '\n', ' ');
    return record;
}

std::string plain_record(int i, int n) {
    std::string r = "ID" + std::to_string(1000 + i) + "x " + std::to_string(1 + i % 2) + " " +
                    std::to_string(1 + (i / 2) % 2) + " " + std::to_string(1 + i % 3);
    for (int j = 0; j < n; ++j) r += (j % 11 == 10 ? "\n" : j % 2 ? "\t" : " ") + value(i, j);
    return r + "\n";
}

TEST_F(parallel_mmp_read, EveryFileReadsAsOnOneThread) {
    constexpr int n = 150;
    const auto plain = [&](int i) { return plain_record(i, n); };
    struct file_case {
        const char *what;
        std::string text;
    };
    const std::vector<file_case> cases = {
        {"plain, records over several lines", cohort_text(n, "150\n2000\n", plain)},
        {"blank lines, CR LF, values after the last one",
         cohort_text(n, "  150 ignored\r\n\r\n2000\r\n",
                     [&](int i) {
                         std::string r = plain(i);
                         r.insert(r.size() - 1, " 9.5 8.5\r");
                         return r + (i % 5 == 0 ? "\r\n   \t\r\n" : "");
                     })},
        {"a comma in one record", cohort_text(n, "150\n2000\n",
                                              [&](int i) {
                                                  std::string r = plain(i);
                                                  if (i == 77) r.replace(r.find(' ', 8), 1, ",");
                                                  return r;
                                              })},
        {"a repeat count", ""},  // written out below
        {"a quoted identifier", cohort_text(n, "150\n2000\n",
                                            [&](int i) { return i == 140 ? "'ID a b'" + plain(i).substr(7) : plain(i); })},
        {"a D exponent", cohort_text(n, "150\n2000\n",
                                     [&](int i) {
                                         std::string r = plain(i);
                                         if (i == 60) r.replace(r.find("7E+2"), 4, "7D+2");
                                         return r;
                                     })},
        {"a plus sign", cohort_text(n, "150\n2000\n",
                                    [&](int i) {
                                        std::string r = plain(i);
                                        if (i == 149) r.replace(r.find(" 0.1"), 4, " +0.1");
                                        return r;
                                    })},
        {"a value beyond the doubles", cohort_text(n, "150\n2000\n",
                                                   [&](int i) {
                                                       std::string r = plain(i);
                                                       if (i == 20) r.replace(r.find(" 0.1"), 4, " 1e999");
                                                       return r;
                                                   })},
        {"more records than announced", cohort_text(n, "149\n2000\n", [&](int i) {
             return plain_record(i, 149);
         }) + "extra 1 1 1\n"},
        {"one record over two lines among records of a line each",
         cohort_text(n, "150\n2000\n", [&](int i) { return i == 90 ? plain(i) : one_line(plain(i)); })},
        {"a blank line between records of a line each",
         cohort_text(n, "150\n2000\n", [&](int i) { return one_line(plain(i)) + (i == 100 ? " \t\n" : ""); })},
        {"a CR inside a record", cohort_text(n, "150\n2000\n",
                                             [&](int i) {
                                                 std::string r = one_line(plain(i));
                                                 if (i == 30) r.replace(r.find(' ', 10), 1, "\r");
                                                 return r;
                                             })},
        {"a control character in an identifier",
         cohort_text(n, "150\n2000\n",
                     [&](int i) { return i == 45 ? "ID\x01" + one_line(plain(i)).substr(3) : one_line(plain(i)); })},
        // The threads may store records after the blank line one row off
        // before one of them finds it; the sequential reader then leaves the
        // values after the slash unset, as zeros.
        {"a blank line, then a record ended early by a slash",
         cohort_text(n, "150\n2000\n",
                     [&](int i) {
                         std::string r = one_line(plain(i));
                         if (i == 140) r.replace(r.find(' ', r.size() / 2), 1, " / ");
                         return (i == 10 ? "\n" : "") + r;
                     })},
        {"a quotation mark after the last record",
         cohort_text(n, "150\n2000\n", [&](int i) { return one_line(plain(i)); }) + "'after' 1 2 3\n"},
        // Smaller than the records of the ordinary form: the size check
        // lets it through only for its short forms.
        {"records of repeat counts alone",
         cohort_text(n, "150\n2000\n", [](int i) { return "R" + std::to_string(i) + " 1 2 1 150*0.5\n"; })},
    };
    // The repeat count case written out: the second value of record 3 twice.
    std::vector<file_case> all = cases;
    {
        std::string text = cohort_text(n, "150\n2000\n", plain);
        const std::size_t record = text.find("ID1003x");
        const std::size_t second = text.find(value(3, 1), record);
        text.replace(second, value(3, 1).size() + 1 + value(3, 2).size(), "2*" + value(3, 1));
        all[3].text = text;
    }
    for (const file_case &c : all) {
        SCOPED_TRACE(c.what);
        const read_result alone = read(c.text, nullptr);
        ASSERT_GT(alone.n_ind, 0);
        for (const char *threads : {"2", "3", "5", "7", "64"}) {
            SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + threads);
            const read_result shared = read(c.text, threads);
            EXPECT_EQ(shared.n_ind, alone.n_ind);
            EXPECT_EQ(shared.n_snp, alone.n_snp);
            EXPECT_TRUE(shared.table == alone.table) << "the individual table differs";
            EXPECT_TRUE(shared.matrix == alone.matrix) << "the matrix differs";
            EXPECT_EQ(shared.log, alone.log);
        }
    }
}

// Every form of a decimal the threads convert, with the double it stands
// for (hexadecimal where the decimal is not a C++ literal of itself).
struct decimal_case {
    const char *text;
    double value;
};
const decimal_case decimals[] = {
    {"0.12345678901234567", 0.12345678901234567},
    {"-0.008055076383014243", -0.008055076383014243},
    {"1.0142810063397325", 1.0142810063397325},
    {"7E+2", 700},
    {"7e+2", 700},
    {"7E-2", 7e-2},
    {"7e-2", 7e-2},
    {"7E2", 700},
    {"-7.5e02", -750},
    {"1e-300", 1e-300},
    {"4.9e-324", 0x0.0000000000001p-1022},                  // the least subnormal
    {"2.2250738585072011e-308", 0x0.fffffffffffffp-1022},   // the greatest subnormal
    {"2.2250738585072014e-308", 0x1p-1022},                 // the least normal
    {"1.7976931348623157e308", 0x1.fffffffffffffp+1023},    // the greatest double
    {"0", 0.0},
    {"-0", -0.0},
    {"-0.0e-3", -0.0},
    {"0e5", 0.0},
    {"2.", 2.0},
    {".25", 0.25},
    {"-.5", -0.5},
    {"00012.5000", 12.5},
    {"5", 5.0},
    {"-17", -17.0},
    {"123456789012345678901234", 0x1.a249b1f10a06dp+76},
    {"3.14159265358979323846264338327950288419716939937510", 0x1.921fb54442d18p+1},
    // Halfway between two doubles: to the even one; just above: up.
    {"9007199254740993", 0x1p+53},
    {"9007199254740995", 0x1.0000000000002p+53},
    {"1.00000000000000011102230246251565404236316680908203125", 1.0},
    {"1.00000000000000011102230246251565404236316680908203126", 0x1.0000000000001p+0},
    {"0.30000000000000004", 0x1.3333333333334p-2},
};
constexpr std::size_t decimal_count = sizeof decimals / sizeof decimals[0];

// Line starts, and a CR LF, placed at the splits of the threads' windows
// and batches (64 KiB apart in a file this small): the blanks after a
// record's values move the next record to where it is wanted.
std::string decimal_cohort(int n) {
    std::string text = std::to_string(n) + "\n2000\n";
    const std::size_t split = 64 << 10;
    struct placement {
        std::size_t at;      // where the next line starts
        const char *ending;  // the line end before it
    };
    const placement placements[] = {{split, "\n"}, {2 * split + 1, "\r\n"}, {3 * split - 1, "\n"}, {4 * split + 7, "\r\n"}};
    std::vector<std::string> records;
    for (int i = 0; i < n; ++i) {
        std::string r = "D" + std::to_string(i) + " " + std::to_string(i % 2) + " 1 " + std::to_string(i % 4);
        for (int j = 0; j < n; ++j) r += (j % 2 ? "\t" : " ") + std::string(decimals[(i * 5 + j) % decimal_count].text);
        records.push_back(r);
    }
    std::size_t next = 0;
    for (int i = 0; i < n; ++i) {
        std::string r = records[static_cast<std::size_t>(i)];
        std::string ending = "\n";
        // Padded when the next record would no longer end before the split.
        const std::size_t following = i + 1 < n ? records[static_cast<std::size_t>(i) + 1].size() + 2 : 0;
        if (next < std::size(placements) && text.size() + r.size() + 2 + following > placements[next].at) {
            ending = placements[next].ending;
            const std::size_t end = text.size() + r.size() + ending.size();
            if (end <= placements[next].at) r.append(placements[next].at - end, ' ');
            ++next;
        }
        text += r + ending;
    }
    EXPECT_EQ(next, std::size(placements)) << "the records do not reach every split";
    return text;
}

TEST_F(parallel_mmp_read, EveryDecimalFormIsConvertedToItsDouble) {
    constexpr int n = 160;
    const std::string text = decimal_cohort(n);
    for (std::size_t at : {std::size_t{64} << 10, (std::size_t{128} << 10) + 1, (std::size_t{192} << 10) - 1}) {
        EXPECT_EQ(text[at - 1], '\n') << "no line starts at " << at;
    }
    const read_result alone = read(text, nullptr);
    ASSERT_EQ(alone.n_ind, n);
    const auto *m = reinterpret_cast<const double *>(alone.matrix.data());
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            const decimal_case &d = decimals[(i * 5 + j) % decimal_count];
            ASSERT_EQ(std::bit_cast<std::uint64_t>(m[i + j * n]), std::bit_cast<std::uint64_t>(d.value))
                << d.text << " as record " << i << ", value " << j;
        }
    }
    const std::string path = dir.file("cohort.mmp");
    for (const char *threads : {"1", "2", "3", "7", "64"}) {
        SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + threads);
        const read_result shared = read(text, threads);
        EXPECT_TRUE(shared.table == alone.table) << "the individual table differs";
        EXPECT_TRUE(shared.matrix == alone.matrix) << "the matrix differs";
        EXPECT_EQ(shared.log, alone.log);
        if (std::string(threads) != "1") expect_read_by_the_threads(path, alone);
    }
}

// Seeded random doubles of every magnitude, written as the shortest text
// that gives them back and in fixed precisions of both exponent letters:
// every value as std::from_chars reads its text, whichever number of threads
// reads the file.
TEST_F(parallel_mmp_read, RandomDecimalsReadAsTheirCorrectlyRoundedDoubles) {
    constexpr int n = 64;
    std::mt19937_64 random(20261222);
    std::vector<std::string> texts;
    std::vector<double> expected;
    while (texts.size() < static_cast<std::size_t>(n) * n) {
        const double v = std::bit_cast<double>(random());
        if (!std::isfinite(v)) continue;
        char buffer[64];
        std::string text;
        switch (texts.size() % 4) {
            case 0: text.assign(buffer, std::to_chars(buffer, buffer + sizeof buffer, v).ptr); break;
            case 1: text.assign(buffer, static_cast<std::size_t>(std::snprintf(buffer, sizeof buffer, "%.17g", v))); break;
            case 2: text.assign(buffer, static_cast<std::size_t>(std::snprintf(buffer, sizeof buffer, "%.9E", v))); break;
            default:
                text.assign(buffer, static_cast<std::size_t>(std::snprintf(buffer, sizeof buffer, "%.15e", v / 1e290)));
                break;
        }
        double read_back = 0;
        ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), read_back).ec, std::errc()) << text;
        texts.push_back(text);
        expected.push_back(read_back);
    }
    const std::string text = cohort_text(n, "64\n2000\n", [&](int i) {
        std::string r = "R" + std::to_string(i) + " 1 2 3";
        for (int j = 0; j < n; ++j) r += " " + texts[static_cast<std::size_t>(i * n + j)];
        return r + "\n";
    });
    for (const char *threads : {static_cast<const char *>(nullptr), "2", "3", "7", "64"}) {
        SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + (threads != nullptr ? threads : "unset"));
        const read_result r = read(text, threads);
        ASSERT_EQ(r.n_ind, n);
        const auto *m = reinterpret_cast<const double *>(r.matrix.data());
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) {
                const std::size_t k = static_cast<std::size_t>(i * n + j);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(m[i + j * n]), std::bit_cast<std::uint64_t>(expected[k]))
                    << texts[k];
            }
        }
        if (threads != nullptr) expect_read_by_the_threads(dir.file("cohort.mmp"), r);
    }
}

using parallel_mmp_read_failure = parallel_mmp_read;

TEST_F(parallel_mmp_read_failure, FaultsAreReportedAsByTheSequentialReader) {
    constexpr int n = 40;
    std::string text = cohort_text(n, "40\n2000\n", [&](int i) { return plain_record(i, n); });
    struct fault {
        const char *what;
        std::string text;
        const char *message;
    };
    std::string bad_real = text;
    bad_real.replace(bad_real.find(" 0.1", bad_real.find("ID1030x")), 4, " 0.1x");
    std::string bad_integer = text;
    bad_integer.replace(bad_integer.find("ID1012x 1"), 9, "ID1012x 99999999999");
    std::string bad_first_real = text;
    bad_first_real.replace(bad_first_real.find(value(0, 0), bad_first_real.find("ID1000x")), 1, "x");
    const std::string truncated = text.substr(0, text.find('\n', text.find("ID1039x")) + 1);
    const fault faults[] = {
        {"a bad real", bad_real, "Bad real number in item [0-9]+ of list input"},
        {"an integer overflow", bad_integer, "Integer overflow while reading item 2"},
        {"the end of the file inside a record", truncated, "End of file"},
        {"a bad real in the first record", bad_first_real, "Bad real number in item 5 of list input"},
        {"a bad number of individuals", "4O\n2000\n" + text.substr(text.find("ID1000x")), "Bad integer"},
        // A record one value longer takes the next record's identifier.
        {"more individuals announced than the records have values", "41\n2000\n" + text.substr(text.find("ID1000x")),
         "line 7: Bad real number in item 45 of list input"},
        {"more records announced than the file has room for", "400\n2000\n" + text.substr(text.find("ID1000x")),
         "too few for the 400 individuals"},
    };
    for (const fault &f : faults) {
        SCOPED_TRACE(f.what);
        for (const char *threads : {"1", "2", "4", "7", "64"}) {
            SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + threads);
            setenv("VDX_NUM_THREADS", threads, 1);
            EXPECT_RUN_ERROR(read_cohort(f.text, 8), 2, f.message);
            close_run_log();
            test::reset_state();
        }
    }
}

}  // namespace
}  // namespace vdx::input_test
