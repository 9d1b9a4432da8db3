/* The ES13.5 fields of a distance matrix, read in one pass: loaded with
 * ctypes (no Python API), so it builds with a C compiler alone; where it
 * could not be built the package reads the fields with numpy instead.
 *
 * Each value is the correctly rounded double of its text: a fast path for
 * the library's own layout "  d.dddddE+dd", strtod (correctly rounded in
 * the C library) for anything else, an exponent of three digits without
 * its E ("  1.00000-100") included. */
#include <stdint.h>
#include <stdlib.h>

enum { field_width = 13 };

static int is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

/* 10^k for k = 0..22 are exact doubles: a mantissa of six digits (exact
 * too) divided or multiplied by one of them is rounded once. */
static const double pow10_exact[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                       1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* 1 and the value when the field is one number, else 0. */
static int field_slow(const unsigned char *f, double *value) {
  char text[field_width + 2];
  int k = 0;
  for (int i = 0; i < field_width; ++i) {
    const char c = (char)f[i];
    if (c == ' ') continue;
    /* A sign after a digit starts an exponent that has no E. */
    if ((c == '+' || c == '-') && k > 0 && is_digit((unsigned char)text[k - 1])) text[k++] = 'E';
    text[k++] = c;
  }
  text[k] = '\0';
  if (k == 0) return 0;
  char *end = NULL;
  *value = strtod(text, &end);
  return *end == '\0';
}

static int field_value(const unsigned char *f, double *value) {
  const int fits = f[0] == ' ' && (f[1] == ' ' || f[1] == '-') && f[3] == '.' && f[9] == 'E' &&
                   (f[10] == '+' || f[10] == '-') && is_digit(f[2]) && is_digit(f[4]) && is_digit(f[5]) &&
                   is_digit(f[6]) && is_digit(f[7]) && is_digit(f[8]) && is_digit(f[11]) && is_digit(f[12]);
  if (!fits) return field_slow(f, value);
  int mantissa = f[2] - '0';
  for (int i = 4; i <= 8; ++i) mantissa = mantissa * 10 + (f[i] - '0');
  const int exponent = (f[10] == '-' ? -1 : 1) * ((f[11] - '0') * 10 + (f[12] - '0')) - 5;
  if (exponent > 22 || exponent < -22) return field_slow(f, value);
  const double v = exponent >= 0 ? mantissa * pow10_exact[exponent] : mantissa / pow10_exact[-exponent];
  *value = f[1] == '-' ? -v : v;
  return 1;
}

/* rows x n fields: field j of row i at data + first + i * line + 13 j,
 * its value to out[i * n + j]. Returns -1, or the index i * n + j of the
 * first field that is no number (its value then NaN, the rest read). */
int64_t vdx_es13_block(const unsigned char *data, int64_t first, int64_t line, int64_t rows, int64_t n, double *out) {
  int64_t bad = -1;
  for (int64_t i = 0; i < rows; ++i) {
    const unsigned char *f = data + first + i * line;
    for (int64_t j = 0; j < n; ++j, f += field_width) {
      double v;
      if (!field_value(f, &v)) {
        v = __builtin_nan("");
        if (bad < 0) bad = i * n + j;
      }
      out[i * n + j] = v;
    }
  }
  return bad;
}
