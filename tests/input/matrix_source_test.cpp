// The matrix source of a host (vardelmotrix_source.h): with one set, the
// step read_mmp_matrix opens no MMp file and leaves the table, the matrix
// and the log it leaves for an MMp file of the same records; identifiers
// are cut to l_id; a source that cannot give its matrix ends the step with
// its name and message; with none set the MMp file is read again.
#include "input_fixture.h"
#include "engine/steps.h"
#include "base/failure.h"
#include "vardelmotrix_source.h"
#include "engine/weight_storage.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// This test program is the host: it defines the source pointer.
namespace vdx {
matrix_source *run_matrix_source = nullptr;
}

namespace vdx::input_test {
namespace {

// Element (i, j) of a symmetric matrix, exact in decimal text.
double element(int i, int j) {
    const int a = std::max(i, j), b = std::min(i, j);
    return (a * 31 + b * 7) % 17 / 16.0 - 0.25;
}

struct record {
    std::string id;
    std::int32_t sex, dx, group;
};

class test_source final : public matrix_source {
public:
    explicit test_source(std::vector<record> r, std::int32_t snps) : records_(std::move(r)), snps_(snps) {}
    std::string_view name() const noexcept override { return "test.grm.bin"; }
    std::int32_t individuals() const noexcept override { return static_cast<std::int32_t>(records_.size()); }
    std::int32_t snps() const noexcept override { return snps_; }
    source_individual individual(std::int32_t i) const noexcept override {
        const record &r = records_[static_cast<std::size_t>(i)];
        return {r.id, r.sex, r.dx, r.group};
    }
    void fill_rows(double *m, std::int32_t n, std::int32_t begin, std::int32_t end) const override {
        if (fail_at >= begin && fail_at < end) throw std::runtime_error("row " + std::to_string(fail_at) + " is bad");
        for (std::int32_t i = begin; i < end; ++i)
            for (std::int32_t j = 0; j <= i; ++j) {
                m[i + static_cast<std::ptrdiff_t>(j) * n] = element(i, j);
                m[j + static_cast<std::ptrdiff_t>(i) * n] = element(i, j);
            }
    }
    std::int32_t fail_at = -1;

private:
    std::vector<record> records_;
    std::int32_t snps_;
};

std::vector<record> records(int n) {
    std::vector<record> r;
    for (int i = 0; i < n; ++i)
        r.push_back({"IND_" + std::to_string(1000 + i) + "_long", 1 + i % 2, i % 5 == 0 ? 0 : 1 + i % 2, 1 + i % 3});
    return r;
}

std::string mmp_text(const std::vector<record> &r, int snps) {
    std::string text = std::to_string(r.size()) + "\n" + std::to_string(snps) + "\n";
    const int n = static_cast<int>(r.size());
    for (int i = 0; i < n; ++i) {
        text += r[static_cast<std::size_t>(i)].id + " " + std::to_string(r[static_cast<std::size_t>(i)].sex) + " " +
                std::to_string(r[static_cast<std::size_t>(i)].dx) + " " + std::to_string(r[static_cast<std::size_t>(i)].group);
        for (int j = 0; j < n; ++j) text += " " + std::to_string(element(i, j));
        text += "\n";
    }
    return text;
}

// The same matrix as floats: a source for single-precision weights, whose
// doubles must never be asked for.
class float_source final : public matrix_source {
public:
    explicit float_source(std::vector<record> r) : records_(std::move(r)) {}
    std::string_view name() const noexcept override { return "floats.grm.bin"; }
    std::int32_t individuals() const noexcept override { return static_cast<std::int32_t>(records_.size()); }
    std::int32_t snps() const noexcept override { return 100; }
    source_individual individual(std::int32_t i) const noexcept override {
        const record &r = records_[static_cast<std::size_t>(i)];
        return {r.id, r.sex, r.dx, r.group};
    }
    void fill_rows(double *, std::int32_t, std::int32_t, std::int32_t) const override {
        throw std::runtime_error("doubles asked of a float source");
    }
    bool fills_single() const noexcept override { return true; }
    void fill_rows(float *m, std::int32_t n, std::int32_t begin, std::int32_t end) const override {
        for (std::int32_t i = begin; i < end; ++i)
            for (std::int32_t j = 0; j <= i; ++j) {
                m[i + static_cast<std::ptrdiff_t>(j) * n] = static_cast<float>(element(i, j));
                m[j + static_cast<std::ptrdiff_t>(i) * n] = static_cast<float>(element(i, j));
            }
    }

private:
    std::vector<record> records_;
};

class matrix_source_read : public input_run {
protected:
    void TearDown() override {
        set_matrix_source(nullptr);
        input_run::TearDown();
    }
    struct result {
        std::string table, matrix;
        std::vector<std::string> log;
        std::int32_t n_ind = 0, n_snp = 0, n_snp_use = 0;
    };
    result read(const std::string &mmp_path, matrix_source *source) {
        test::reset_state();
        set_matrix_source(source);
        read_parameter_file(write("params.txt", parameters(mmp_path, dir.file("none.txt"), 9)));
        steps::read_mmp_matrix();
        result r;
        r.n_ind = state::n_ind;
        r.n_snp = state::n_snp;
        r.n_snp_use = state::n_snp_use;
        const auto n = static_cast<std::size_t>(state::n_ind);
        r.table.assign(static_cast<const char *>(state::ind.base), n * sizeof(individual));
        r.matrix.assign(static_cast<const char *>(state::mmp.base), n * n * sizeof(double));
        r.log = log_lines(parameter_echo_lines);
        set_matrix_source(nullptr);
        return r;
    }
};

TEST_F(matrix_source_read, TheSourceGivesWhatTheMmpFileOfItsRecordsGives) {
    // 1 and 2 individuals, and enough rows for more than one chunk of the
    // worker threads (this program runs again with three of them).
    for (const int n : {1, 2, 9, 600}) {
        SCOPED_TRACE(n);
        const std::vector<record> r = records(n);
        const result from_file = read(write("cohort.mmp", mmp_text(r, 4321)), nullptr);
        test_source source(r, 4321);
        const result from_source = read(dir.file("no such file.mmp"), &source);
        EXPECT_EQ(from_source.n_ind, n);
        EXPECT_EQ(from_source.n_snp, 4321);
        EXPECT_EQ(from_source.n_snp_use, 4321);
        EXPECT_EQ(from_source.table, from_file.table);  // identifiers cut to l_id 9, blank-padded
        EXPECT_EQ(from_source.matrix, from_file.matrix);
        EXPECT_EQ(from_source.log, from_file.log);
        ASSERT_FALSE(from_source.log.empty());
    }
}

TEST_F(matrix_source_read, ASourceThatCannotGiveItsMatrixEndsTheStep) {
    test_source source(records(600), 100);
    source.fail_at = 450;
    test::reset_state();
    set_matrix_source(&source);
    read_parameter_file(write("params.txt", parameters(dir.file("none.mmp"), dir.file("none.txt"), 9)));
    try {
        steps::read_mmp_matrix();
        ADD_FAILURE() << "no error";
    } catch (const run_error &e) {
        EXPECT_EQ(e.routine(), "read_mmp_matrix");
        EXPECT_EQ(e.file(), "test.grm.bin");
        EXPECT_EQ(e.problem(), "row 450 is bad");
        EXPECT_EQ(e.status(), exit_status_failure);
    }
}

TEST_F(matrix_source_read, SingleWeightsTakeAFloatSourcesFloatsAndNoDoubles) {
    // With single-precision weights asked for, a source that gives floats
    // fills them straight: half the bytes, and the weights of the step after
    // are those the doubles of the same matrix narrow to.
    const std::vector<record> r = records(300);
    test::scoped_env single("VDX_WEIGHTS", "single");
    test::reset_state();
    read_parameter_file(write("params.txt", parameters(write("cohort.mmp", mmp_text(r, 100)), dir.file("none.txt"), 9)));
    steps::read_mmp_matrix();
    const std::string table_from_file(static_cast<const char *>(state::ind.base), 300 * sizeof(individual));
    steps::transform_mmp_matrix();
    const weights::weight_storage narrowed = weights::weight_storage::current();
    ASSERT_TRUE(narrowed.single());
    const std::vector<float> expected(narrowed.floats(), narrowed.floats() + 300 * 300);

    float_source source(r);
    test::reset_state();
    set_matrix_source(&source);
    read_parameter_file(write("params.txt", parameters(dir.file("none.mmp"), dir.file("none.txt"), 9)));
    steps::read_mmp_matrix();
    set_matrix_source(nullptr);
    const weights::weight_storage filled = weights::weight_storage::current();
    ASSERT_TRUE(filled.single());
    EXPECT_EQ(filled.bytes(), 300u * 300u * sizeof(float));
    EXPECT_EQ(filled.floats()[5 + 7 * 300], static_cast<float>(element(5, 7)));
    steps::transform_mmp_matrix();
    const weights::weight_storage weighted = weights::weight_storage::current();
    ASSERT_TRUE(weighted.single());
    EXPECT_EQ(std::vector<float>(weighted.floats(), weighted.floats() + 300 * 300), expected);
    EXPECT_EQ(std::string(static_cast<const char *>(state::ind.base), 300 * sizeof(individual)), table_from_file);
}

TEST_F(matrix_source_read, DoubleWeightsAskAFloatSourceForDoubles) {
    // Without single weights the doubles are filled, whatever the source
    // could give.
    float_source source(records(20));
    test::reset_state();
    set_matrix_source(&source);
    read_parameter_file(write("params.txt", parameters(dir.file("none.mmp"), dir.file("none.txt"), 9)));
    try {
        steps::read_mmp_matrix();
        ADD_FAILURE() << "the float source's doubles were not asked for";
    } catch (const run_error &e) {
        EXPECT_EQ(e.problem(), "doubles asked of a float source");
    }
}

}  // namespace
}  // namespace vdx::input_test
