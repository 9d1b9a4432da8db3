// The MMp file read by worker threads: every file gives the table, the
// matrix and the log of the sequential reading, whether the threads take
// it (the plain form, records over several lines, blank lines, CR LF, tabs,
// values after a record's last one) or hand it on (short forms, quoted
// identifiers, D exponents, a plus, values beyond the doubles); a fault is
// reported with the sequential reader's message.
#include "input_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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
        for (const char *threads : {"2", "5"}) {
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

using parallel_mmp_read_death = parallel_mmp_read;

TEST_F(parallel_mmp_read_death, FaultsAreReportedAsByTheSequentialReader) {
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
    const std::string truncated = text.substr(0, text.find('\n', text.find("ID1039x")) + 1);
    const fault faults[] = {
        {"a bad real", bad_real, "Bad real number in item [0-9]+ of list input"},
        {"an integer overflow", bad_integer, "Integer overflow while reading item 2"},
        {"the end of the file inside a record", truncated, "End of file"},
    };
    for (const fault &f : faults) {
        SCOPED_TRACE(f.what);
        for (const char *threads : {"1", "4"}) {
            SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + threads);
            setenv("VDX_NUM_THREADS", threads, 1);
            EXPECT_EXIT(read_cohort(f.text, 8), testing::ExitedWithCode(2), f.message);
        }
    }
}

}  // namespace
}  // namespace vdx::input_test
