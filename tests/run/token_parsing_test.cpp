// The number lexing that the free-form reader and `vardelmotrix check`
// share: an integer token, and a real token in data that need not end in the
// reader's sentinel (in place, at the very end of the data, longer than the
// copy the parser makes). Each must judge a token as the reader does.
#include "formats/decimal_parsing.h"
#include "formats/free_form_lexis.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace vdx {
namespace {

TEST(TokenParsing, IntegersAsTheReaderTakesThem) {
    using lexis::integer_token;
    struct row {
        const char *token;
        integer_token expected;
        std::int32_t value;
    };
    const row rows[] = {
        {"0", integer_token::ok, 0},
        {"+5", integer_token::ok, 5},
        {"-17", integer_token::ok, -17},
        {"007", integer_token::ok, 7},
        {"2147483647", integer_token::ok, 2147483647},
        {"-2147483647", integer_token::ok, -2147483647},
        // The reader bounds the magnitude, so the most negative 4-byte
        // integer overflows too.
        {"-2147483648", integer_token::overflow, 0},
        {"2147483648", integer_token::overflow, 0},
        {"99999999999", integer_token::overflow, 0},
        {"99999999999999999999999", integer_token::overflow, 0},
        {"", integer_token::bad, 0},
        {"-", integer_token::bad, 0},
        {"1.0", integer_token::bad, 0},
        {"1e3", integer_token::bad, 0},
        {"12a", integer_token::bad, 0},
        {"99999999999x", integer_token::bad, 0},  // not a number before it is too large
        {" 1", integer_token::bad, 0},
    };
    for (const row &r : rows) {
        const std::string t = r.token;
        std::int32_t v = 0;
        EXPECT_EQ(lexis::parse_integer(t.data(), t.data() + t.size(), v), r.expected) << t;
        if (r.expected == integer_token::ok) {
            EXPECT_EQ(v, r.value) << t;
        }
    }
}

// What the reader makes of a token: the token beside the sentinel and padding.
bool reader_real(const std::string &token, double &out) {
    std::vector<char> padded(token.begin(), token.end());
    padded.resize(token.size() + 1 + decimal::tail_padding, '\0');
    return decimal::parse_real(padded.data(), padded.data() + token.size(), out);
}

TEST(TokenParsing, RealsWhereverTheyLieInTheData) {
    std::vector<std::string> tokens = {
        "1", "-0", "0.1", ".5", "5.", "-.25", "+3.5", "1.5-3", "1.5+3", "1.5D3", "1.5d-3", "2e5", "2E+05",
        "0.30000000000000004", "9007199254740993", "12345678.12345678", "1234567812345678.5",
        "2.2250738585072011e-308", "4.9e-324", "1.7976931348623157e308", "1e400", "-1e400", "1e-400", "inf",
        "-Infinity", "NaN", "-nAn",
        // Not numbers.
        "", "1.5e", "1..5", "1.5x", "--1", "1.5+", "infinit", "nan(1)", "0x10", "1.5E+-3", "1,5", "."};
    tokens.push_back("0." + std::string(70, '1'));   // longer than the parser's copy
    tokens.push_back("1" + std::string(90, '0'));    // the same, as an integer
    tokens.push_back(std::string(80, '1') + "x");  // long and not a number
    for (const std::string &t : tokens) {
        SCOPED_TRACE(t);
        double expected = 0;
        const bool is_number = reader_real(t, expected);
        const auto same = [&](bool ok, double v) {
            EXPECT_EQ(ok, is_number);
            if (ok && is_number) {
                EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(expected));
            }
        };
        // Followed by a blank and more data: parsed in place.
        const std::string middle = t + " 12345678901234567890\n";
        double v = 0;
        bool ok = decimal::parse_real_token(middle.data(), middle.data() + t.size(), middle.data() + middle.size(), v);
        same(ok, v);
        // The last bytes of the data, nothing readable after them.
        const std::vector<char> last(t.begin(), t.end());
        v = 0;
        ok = decimal::parse_real_token(last.data(), last.data() + last.size(), last.data() + last.size(), v);
        same(ok, v);
        // A separator, then the end a few bytes on.
        const std::string near_end = t + "\n1";
        v = 0;
        ok = decimal::parse_real_token(near_end.data(), near_end.data() + t.size(), near_end.data() + near_end.size(),
                                       v);
        same(ok, v);
    }
}

}  // namespace
}  // namespace vdx
