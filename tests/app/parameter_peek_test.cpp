// The front end's look ahead into a parameter file: where the run log of a
// run will be, by the free-form rules the library reads the file with.
#include "inputs/parameter_peek.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vdx::cli::directory_part;
using vdx::cli::output_name;
using vdx::cli::parse_parameter_texts;
using vdx::test::padded;

// The loop below pads each expectation to its field's width, so an empty one stands for a field of
// blanks in a file that was read, not for a file that gave nothing.
struct peek_case {
    const char *name;
    std::string file;
    std::string ext, data_dir, mmp, exclusion;  // unpadded expectations
};

TEST(ParameterPeek, ReadsTheFourTextsByTheFreeFormRules) {
    // Only the first two cases carry these further lines. The others stop soon after the fourth
    // text and still have to parse, so the look ahead may not depend on anything that follows.
    const std::string rest = "6\n20\n1\n-1\n-1\n";
    // In the last case the comma line uses up the directory's turn and leaves it blank, so 'd/'
    // becomes the MMp file and m the exclusion file, and e is left over.
    const peek_case cases[] = {
        {"plain values", "ext01\n'out/'\nc.mmp\nex.txt\n" + rest, "ext01", "out/", "c.mmp", "ex.txt"},
        {"remarks after the values, empty lines before them",
         "\n\n  ab   the extension\n\n\"res/\"   output directory\n\"c/x.mmp\" mmp\n'e.txt' , more\n" + rest, "ab",
         "res/", "c/x.mmp", "e.txt"},
        {"CR LF line ends", "ab\r\n\"r/\"\r\nm\r\ne\r\n", "ab", "r/", "m", "e"},
        {"an unquoted path ends at its first slash", "ab\nres/out/\nm\ne\n", "ab", "res", "m", "e"},
        {"an unquoted value ends at a blank", "ab\nmy dir/\nm\ne\n", "ab", "my", "m", "e"},
        {"a quoted blank stays", "ab\n'my dir/'\nm\ne\n", "ab", "my dir/", "m", "e"},
        {"a doubled mark stands for one", "ab\n'it''s/'\nm\ne\n", "ab", "it's/", "m", "e"},
        {"a longer value is cut", "abcdefgh\nd/\n" + std::string(60, 'm') + "\ne\n", "abcde", "d",
         std::string(50, 'm'), "e"},
        {"a leading comma or a slash leaves the value blank", ",x\n/\nm\ne\n", "", "", "m", "e"},
        {"a repeat count", "1*ab\n2*'d/'\nm\ne\n", "ab", "d/", "m", "e"},
        {"semicolons and commas end unquoted values", "ab;x\nd,y\nm\ne\n", "ab", "d", "m", "e"},
        {"a line end inside quotes is skipped", "ab\n'long/na\nme/'\nm\ne\n", "ab", "long/name/", "m", "e"},
        // As the library stores it: a CR that ends no line is text.
        {"a CR alone inside quotes stays", "ab\n'd\rx/'\nm\ne\n", "ab", "d\rx/", "m", "e"},
        {"a comma first in a statement leaves its value blank", "ab\n,\n'd/'\nm\ne\n", "ab", "", "d/", "m"},
    };
    for (const peek_case &c : cases) {
        const auto p = parse_parameter_texts(c.file);
        // Has to be an assertion, since the result is dereferenced below; it ends the test at the
        // first case that gives nothing.
        ASSERT_TRUE(p.has_value()) << c.name;
        EXPECT_EQ(p->ext, padded(c.ext, 5)) << c.name;
        EXPECT_EQ(p->data_dir, padded(c.data_dir, 150)) << c.name;
        EXPECT_EQ(p->mmp_file, padded(c.mmp, 50)) << c.name;
        EXPECT_EQ(p->exclusion_file, padded(c.exclusion, 50)) << c.name;
    }
}

// The answer is all or nothing: three good texts out of four still give no result. In the unclosed
// case the opening quote takes in the rest of the file, so no third text is found.
TEST(ParameterPeek, AFileThatEndsEarlyGivesNothing) {
    // The library ends the run on a repeat count of zero.
    for (const char *file : {"", "ab\n", "ab\n'd/'\nm\n", "ab\n'unclosed/\nm\ne\n", "ab\n0*'d/'\nm\ne\n"})
        EXPECT_FALSE(parse_parameter_texts(file).has_value()) << file;
    // A file that cannot be opened gives the same empty result as one that ends early.
    EXPECT_FALSE(vdx::cli::peek_parameter_texts("/nonexistent/params.txt").has_value());
}

// The separators in "a/b/c/" are passed over until one has a blank after it, while "a/ b/" stops
// at its second character. "results" has no separator and gives an empty part. With 148 letters
// the slash is character 149, which leaves one blank of padding to end it.
TEST(ParameterPeek, DirectoryPartEndsAtTheFirstSeparatorFollowedByABlank) {
    const struct {
        std::string data_dir, part;
    } cases[] = {
        {"out/", "out/"},
        {"a/b/c/", "a/b/c/"},
        {"C:\\data\\", "C:\\data\\"},
        {"my dir/", "my dir/"},
        {"results", ""},
        {"a/ b/", "a/"},
        {std::string(148, 'a') + "/", std::string(148, 'a') + "/"},
        {std::string(149, 'a') + "/", ""},  // the 150th character has no blank after it
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(directory_part(c.data_dir), c.part) << c.data_dir;
}

// The extension goes into the name at its full width of 5, so "ab" brings three blanks with it.
// The directory "plain" has no separator, so its directory part is empty and the name starts with
// the prefix.
TEST(ParameterPeek, OutputNamesCarryTheWholeExtension) {
    auto p = parse_parameter_texts("ab\n'out/'\nm\ne\n");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(output_name(*p, "VDX_log_", ".txt"), "out/VDX_log_ab   .txt");
    EXPECT_EQ(output_name(*p, "distance_", ".matrix"), "out/distance_ab   .matrix");
    p = parse_parameter_texts("ext01\nplain\nm\ne\n");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(output_name(*p, "VDX_log_", ".txt"), "VDX_log_ext01.txt");
}

}  // namespace
