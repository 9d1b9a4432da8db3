// Text fields: the notation in which every written line is described, and
// the exact rendering of each field kind.
//
// Promise: every field renders character for character by the field rules:
//   A, Aw   text at its own length / exactly w columns
//   Iw      right-aligned integer, w asterisks when too narrow
//   Fw.d    from the 23-significant-digit decimal string of the value,
//           rounded half away from zero on that string; minus kept on
//           negative values that round to zero and on -0; NaN, +Infinity /
//           -Infinity (w >= 9) or +Inf / -Inf (w 4..8)
//   ESw.d   correctly rounded to d+1 digits (exact halfway to even);
//           exponents of magnitude 100..999 drop the letter E
//   nX      n blanks
// Renderers never allocate: they write into a caller buffer of at least
// max_field_chars(field, value) characters.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vdx {

enum class field_kind : std::uint8_t { text, text_width, integer, fixed, scientific, blanks };

// One field of a layout: kind, width w (count n for blanks), digits d.
struct field {
    field_kind kind = field_kind::text;
    std::int32_t width = 0;
    std::int32_t digits = 0;

    constexpr bool takes_value() const { return kind != field_kind::blanks; }
};

inline constexpr field A{field_kind::text, 0, 0};
constexpr field Aw(std::int32_t w) { return {field_kind::text_width, w, 0}; }
constexpr field I(std::int32_t w) { return {field_kind::integer, w, 0}; }
constexpr field F(std::int32_t w, std::int32_t d) { return {field_kind::fixed, w, d}; }
constexpr field ES(std::int32_t w, std::int32_t d) { return {field_kind::scientific, w, d}; }
constexpr field X(std::int32_t n) { return {field_kind::blanks, n, 0}; }

// A field with its repeat count: {100000, ES(13, 5)} is 100000ES13.5.
struct layout_entry {
    std::int32_t repeat;
    field f;
    constexpr layout_entry(field f_) : repeat(1), f(f_) {}  // NOLINT: a lone field repeats once
    constexpr layout_entry(std::int32_t r, field f_) : repeat(r), f(f_) {}
};

// A layout: an ordered list of fields with repeat counts. Layouts are
// usually static constexpr arrays or braced lists at the call site.
using layout = std::span<const layout_entry>;

// Renderers. Each writes exactly the field's columns at `out` and returns the
// end of what it wrote.
char *render_integer(char *out, std::int32_t value, std::int32_t width);
char *render_fixed(char *out, double value, std::int32_t width, std::int32_t digits);
char *render_scientific(char *out, double value, std::int32_t width, std::int32_t digits);
// The four columns of an ES exponent: E, sign, two digits; for magnitudes
// 100..999 the sign and three digits.
char *render_exponent(char *out, int exp10);
// A: the text itself; Aw: right-aligned in w columns, or its first w.
char *render_text(char *out, std::string_view text);
char *render_text_width(char *out, std::string_view text, std::int32_t width);

}  // namespace vdx
