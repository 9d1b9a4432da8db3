// The significant eigenvalue and eigenvector files.
#include "cohort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vdx {
namespace {

using test::scratch_dir;

// Loadings are set per kept individual: GONE, whose last two fields are 0, has no row in the
// eigenvector matrix, so the second row must land on SHORT. A writer that counted excluded people
// when picking the row would go wrong here.
TEST(WriteEigenvalueDecomposition, EigenvaluesNumberedFromZeroAndOneLinePerIndividualOfTheSubset) {
    scratch_dir dir;
    test::use_output_dir(dir, "abcd ", 8);
    test::set_cohort({{"ABCDEFGH", 1, 2, 3}, {"GONE", 2, 1, 1, 0, 0}, {"SHORT", 2, 1, -4}});
    // 1.0e-100 needs a three-digit exponent, so the E gives way and 1.00000-100 still fits the 13
    // columns; 12345.678 is rounded to six digits, 1.23457E+04.
    test::set_eigenvectors({0.0, 0.0125, 0.5}, {{0.5, -0.25, 0.003}, {-0.5, 1.0e-100, 12345.678}});
    open_run_log("test");
    const std::int32_t nev = 3;
    write_eigenvalue_decomposition_(&nev);
    close_run_log();

    // The extension's trailing blank stays in both names.
    EXPECT_EQ(test::read_file(dir.file("significant_eigenvalues_abcd .txt")),
              "    0  0.00000E+00\r\n"
              "    1  1.25000E-02\r\n"
              "    2  5.00000E-01\r\n");
    const auto lines = test::read_crlf_lines(dir.file("significant_eigenvector_abcd .txt"));
    EXPECT_EQ(lines, (std::vector<std::string>{"ABCDEFGH  1 2 3  5.00000E-01 -2.50000E-01  3.00000E-03",
                                               "SHORT     2 1 -4 -5.00000E-01  1.00000-100  1.23457E+04"}));
    // A group that fills its field gets the blank that separates it.
    EXPECT_EQ(lines[0].size(), (8u + 1) + 6 + 13 * 3);
    // The codes take 7 characters here, as -4 fills its two columns and a blank is put before it:
    // 9 + 7 + 39 = 55, one more than the first line.
    EXPECT_EQ(lines[1].size(), (8u + 1) + 7 + 13 * 3);
    EXPECT_EQ(test::log_lines(dir),
              (std::vector<std::string>{
                  " ", "SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION FOR THIS STEP IS STORED IN :: ",
                  "significant_eigenvector_abcd .txt "}));
}

// Beyond 10000 loadings an individual's line is still one line.
TEST(WriteEigenvalueDecomposition, MoreThanTenThousandLoadingsStayOnOneLine) {
    scratch_dir dir;
    test::use_output_dir(dir, "big01", 1);
    test::set_cohort({{"A", 1, 2, 1}});
    const std::vector<double> eval(10001, 0.5);
    std::vector<double> loadings(10001, 0.5);
    // The last loading differs from the others, so a line that drops, repeats or moves its final
    // value fails the comparison.
    loadings.back() = -0.25;
    test::set_eigenvectors(eval, {loadings});
    const std::int32_t nev = 10001;
    open_run_log("test");
    write_eigenvalue_decomposition_(&nev);
    close_run_log();
    EXPECT_EQ(test::read_crlf_lines(dir.file("significant_eigenvalues_big01.txt")).size(), 10001u);
    const auto lines = test::read_crlf_lines(dir.file("significant_eigenvector_big01.txt"));
    // Fatal on a mismatch, because lines[0] is read below.
    ASSERT_EQ(lines.size(), 1u);
    std::string expected = "A  1 2 1";
    for (int k = 0; k < 10000; ++k) expected += "  5.00000E-01";
    EXPECT_EQ(lines[0], expected + " -2.50000E-01");
}

}  // namespace
}  // namespace vdx
