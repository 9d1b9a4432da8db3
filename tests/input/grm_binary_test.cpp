// The binary relationship matrix files: what the writer writes the reader
// reads back exactly, into a full double or float matrix (rows shared over
// the worker threads: these tests run again with three of them), and every
// file of the wrong size, a value that is not finite or an identity line of
// one field is refused with a message naming the file.
#include "formats/grm_binary.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

using vdx::test::read_file;
using vdx::test::scratch_dir;
using vdx::test::write_file;
namespace grm = vdx::grm;

std::vector<grm::grm_identity> identities(std::size_t n) {
    std::vector<grm::grm_identity> ids;
    for (std::size_t i = 0; i < n; ++i) ids.push_back({"F" + std::to_string(i % 3), "I" + std::to_string(i), 0});
    return ids;
}

// Element (i, j), j <= i, of a matrix that tells every pair apart: no two
// elements share a value, and each needs every bit of its float.
float element(std::size_t i, std::size_t j) {
    return static_cast<float>(i * 1000 + j) / 4097.0f + 1.0f / 3.0f - static_cast<float>(j % 2);
}

void write_floats(const std::string &path, const std::vector<float> &values) {
    write_file(path, std::string(reinterpret_cast<const char *>(values.data()), values.size() * sizeof(float)));
}

template <class F>
std::string error_of(F &&f) {
    try {
        f();
    } catch (const grm::grm_error &e) {
        return e.what();
    }
    return "(no error)";
}

// Odd sizes, one individual, and one large enough that the rows come in
// more than one block (and so on more than one thread).
class GrmRoundTrip : public ::testing::TestWithParam<std::size_t> {};

TEST_P(GrmRoundTrip, WrittenFilesReadBackIntoDoubleAndFloatMatrices) {
    const std::size_t n = GetParam();
    scratch_dir dir;
    const std::string prefix = dir.file("g");
    grm::write_grm_files(prefix, identities(n), element,
                         [](std::size_t i, std::size_t j) { return static_cast<float>(100 + (i + j) % 5); });
    const grm::grm_files f = grm::grm_files::of(prefix);
    EXPECT_EQ(f.matrix, prefix + ".grm.bin");
    EXPECT_EQ(f.counts, prefix + ".grm.N.bin");
    EXPECT_EQ(f.ids, prefix + ".grm.id");
    EXPECT_EQ(read_file(f.matrix).size(), n * (n + 1) / 2 * 4);

    const std::vector<grm::grm_identity> ids = grm::read_grm_ids(f.ids);
    const std::vector<grm::grm_identity> written = identities(n);
    ASSERT_EQ(ids.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(ids[i].fid, written[i].fid);
        EXPECT_EQ(ids[i].iid, written[i].iid);
        EXPECT_EQ(ids[i].line, static_cast<long>(i + 1));
    }

    std::vector<double> full(n * n, -7.0);
    grm::fill_full_matrix(f.matrix, n, full.data());
    std::vector<float> single(n * n, -7.0f);
    grm::fill_full_matrix(f.matrix, n, single.data());
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            const float want = i >= j ? element(i, j) : element(j, i);
            ASSERT_EQ(full[i + j * n], static_cast<double>(want)) << i << "," << j;
            ASSERT_EQ(single[i + j * n], want) << i << "," << j;
        }

    // A part of the rows sets those rows and their mirror images only.
    if (n >= 3) {
        std::vector<double> part(n * n, -7.0);
        const grm::triangle_file triangle(f.matrix, n);
        triangle.fill_rows(part.data(), 1, 2);
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                const bool set = (i == 1 && j <= 1) || (j == 1 && i <= 1);
                EXPECT_EQ(part[i + j * n], set ? static_cast<double>(element(std::max(i, j), std::min(i, j))) : -7.0)
                    << i << "," << j;
            }
    }

    // Counts 100..104 over the pairs: the mean of the values written.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j) sum += static_cast<double>(100 + (i + j) % 5);
    EXPECT_EQ(grm::mean_snp_count(f.counts, n), static_cast<std::int64_t>(std::round(sum / static_cast<double>(n * (n + 1) / 2))));
}

INSTANTIATE_TEST_SUITE_P(Sizes, GrmRoundTrip, ::testing::Values(1, 2, 3, 7, 33, 701));

TEST(GrmBinary, FilesOfTheWrongSizeAreRefused) {
    struct size_case {
        const char *name;
        std::size_t values;  // float32 values in the file, 3 individuals needing 6
        std::string message;
    };
    const std::vector<size_case> cases = {
        {"empty", 0, " has 0 bytes; the lower triangle of 3 individuals needs 24 (the file is truncated)"},
        {"truncated", 5, " has 20 bytes; the lower triangle of 3 individuals needs 24 (the file is truncated)"},
        {"oversized", 7, " has 28 bytes; the lower triangle of 3 individuals needs 24"},
        {"the square, not the triangle", 9, " has 36 bytes; the lower triangle of 3 individuals needs 24"},
    };
    for (const size_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string path = dir.file("g.grm.bin");
        write_floats(path, std::vector<float>(c.values, 0.5f));
        std::vector<double> full(9);
        std::vector<float> single(9);
        EXPECT_EQ(error_of([&] { grm::fill_full_matrix(path, 3, full.data()); }), path + c.message);
        EXPECT_EQ(error_of([&] { grm::fill_full_matrix(path, 3, single.data()); }), path + c.message);
        EXPECT_EQ(error_of([&] { grm::mean_snp_count(path, 3); }), path + c.message);
        EXPECT_EQ(error_of([&] { grm::triangle_file t(path, 3); }), path + c.message);
    }
    scratch_dir dir;
    EXPECT_EQ(error_of([&] { grm::triangle_file t(dir.file("none.grm.bin"), 3); }).rfind("cannot open " + dir.file("none.grm.bin"), 0), 0u);
}

TEST(GrmBinary, AnIdentityFileOfAnotherCountDoesNotFitTheTriangle) {
    // Four lines (one blank, skipped; a CR LF end; tabs) name three
    // individuals; a fourth line would ask for a triangle of ten values.
    scratch_dir dir;
    write_file(dir.file("g.grm.id"), "f1 i1\r\n\nf2\ti2\n  f3   i3  extra\n");
    const std::vector<grm::grm_identity> ids = grm::read_grm_ids(dir.file("g.grm.id"));
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids[0].iid, "i1");
    EXPECT_EQ(ids[1].fid, "f2");
    EXPECT_EQ(ids[2].fid, "f3");
    EXPECT_EQ(ids[2].iid, "i3");
    EXPECT_EQ(ids[2].line, 4);
    write_floats(dir.file("g.grm.bin"), std::vector<float>(10, 0.5f));
    EXPECT_EQ(error_of([&] { grm::check_triangle_size(dir.file("g.grm.bin"), ids.size()); }),
              dir.file("g.grm.bin") + " has 40 bytes; the lower triangle of 3 individuals needs 24");

    write_file(dir.file("one.grm.id"), "f1 i1\nlonely\n");
    EXPECT_EQ(error_of([&] { grm::read_grm_ids(dir.file("one.grm.id")); }),
              dir.file("one.grm.id") + " line 2 has 1 column; a .grm.id line needs 2 (FID IID)");
    EXPECT_EQ(error_of([&] { grm::read_grm_ids(dir.file("missing.grm.id")); }).rfind("cannot open ", 0), 0u);
}

TEST(GrmBinary, TheFirstValueThatIsNotFiniteInRowOrderIsRefused) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct bad_case {
        const char *name;
        std::size_t n;
        std::vector<std::pair<std::size_t, float>> bad;  // index in the file, value
        std::size_t row, column;
        std::string shown;
    };
    // 701 individuals: the rows come in two blocks, and the later block's
    // bad value must not be the one reported.
    const std::vector<bad_case> cases = {
        {"nan off the diagonal", 3, {{1, nan}}, 1, 0, "nan"},
        {"infinity on the diagonal", 3, {{5, inf}}, 2, 2, "inf"},
        {"minus infinity, then nan", 3, {{3, -inf}, {4, nan}}, 2, 0, "-inf"},
        {"two blocks, each with one", 701, {{245000, nan}, {10, inf}}, 4, 0, "inf"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string path = dir.file("g.grm.bin");
        std::vector<float> values(c.n * (c.n + 1) / 2, 0.25f);
        for (const auto &[at, v] : c.bad) values[at] = v;
        write_floats(path, values);
        for (const bool single : {false, true}) {
            std::vector<double> full(c.n * c.n);
            std::vector<float> floats(c.n * c.n);
            try {
                if (single) grm::fill_full_matrix(path, c.n, floats.data());
                else grm::fill_full_matrix(path, c.n, full.data());
                ADD_FAILURE() << "no error";
            } catch (const grm::grm_value_error &e) {
                EXPECT_EQ(e.row, c.row);
                EXPECT_EQ(e.column, c.column);
                EXPECT_EQ(e.file, path);
                EXPECT_EQ(std::string(e.what()), path + " holds " + c.shown + " at row " + std::to_string(c.row + 1) +
                                                     ", column " + std::to_string(c.column + 1) +
                                                     ": every value must be finite");
            }
        }
    }
}

TEST(GrmBinary, TheMeanCountIsRoundedAndMustBeACount) {
    scratch_dir dir;
    const std::string path = dir.file("g.grm.N.bin");
    write_floats(path, {10, 11, 10, 11, 10, 11});  // mean 10.5: away from zero
    EXPECT_EQ(grm::mean_snp_count(path, 3), 11);
    write_floats(path, {-5, -5, -5});
    EXPECT_EQ(error_of([&] { grm::mean_snp_count(path, 2); }),
              "the mean SNP count of " + path + " is not a usable count; give --snps");
    write_floats(path, {std::numeric_limits<float>::quiet_NaN()});
    EXPECT_EQ(error_of([&] { grm::mean_snp_count(path, 1); }),
              "the mean SNP count of " + path + " is not a usable count; give --snps");
    EXPECT_EQ(error_of([&] { grm::mean_snp_count(path, 0); }),
              "no individuals: the SNP count cannot be taken from " + path + "; give --snps");
}

TEST(GrmBinary, AnIdentityTheFileCannotHoldIsRefusedAndNothingIsWritten) {
    for (const grm::grm_identity &bad : std::vector<grm::grm_identity>{{"F 1", "I1", 0}, {"F1", "", 0}, {"F1", "I\t1", 0}}) {
        SCOPED_TRACE(bad.fid + "|" + bad.iid);
        scratch_dir dir;
        std::vector<grm::grm_identity> ids = identities(2);
        ids.push_back(bad);
        EXPECT_NE(error_of([&] { grm::write_grm_files(dir.file("g"), ids, element, element); })
                      .find("FID and IID must be non-empty and hold no blank, tab or line end"),
                  std::string::npos);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

}  // namespace
