/* One ES13.5 field of a distance matrix as the correctly rounded double of
 * its text: a fast path for the library's own layout "  d.dddddE+dd",
 * strtod (correctly rounded in the C library) for anything else, an
 * exponent of three digits without its E ("  1.00000-100") included.
 *
 * C, for the readers of the R package (R/src/Makevars) and the Python
 * package (python/setup.py), which both compile it from here. */
#ifndef VDX_ES13_FIELD_H
#define VDX_ES13_FIELD_H

#include <stdlib.h>

enum { es13_width = 13 };

static int es13_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

/* 10^k for k = 0..22 are exact doubles: a mantissa of six digits (exact
 * too) divided or multiplied by one of them is rounded once, so the result
 * is the correctly rounded value of the text. */
static const double es13_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* The first `length` (at most 13) bytes of `f` as strtod reads them, blanks
 * left out and an E put before an exponent's sign that follows a digit.
 * Returns 1 with *value when they are one number, else 0 (asterisks, other
 * text, nothing). */
static int es13_field_slow(const unsigned char *f, int length, double *value) {
  char text[es13_width + 2];
  int k = 0;
  for (int i = 0; i < length && i < es13_width; ++i) {
    const char c = (char)f[i];
    if (c == ' ') continue;
    if ((c == '+' || c == '-') && k > 0 && es13_is_digit((unsigned char)text[k - 1])) text[k++] = 'E';
    text[k++] = c;
  }
  text[k] = '\0';
  if (k == 0) return 0;
  char *end = NULL;
  *value = strtod(text, &end);
  return *end == '\0';
}

/* The 13 bytes at `f`: returns 1 with *value when they are one number, else 0. */
static int es13_field(const unsigned char *f, double *value) {
  const int fits = f[0] == ' ' && (f[1] == ' ' || f[1] == '-') && f[3] == '.' && f[9] == 'E' &&
                   (f[10] == '+' || f[10] == '-') && es13_is_digit(f[2]) && es13_is_digit(f[4]) &&
                   es13_is_digit(f[5]) && es13_is_digit(f[6]) && es13_is_digit(f[7]) && es13_is_digit(f[8]) &&
                   es13_is_digit(f[11]) && es13_is_digit(f[12]);
  if (!fits) return es13_field_slow(f, es13_width, value);
  int mantissa = f[2] - '0';
  for (int i = 4; i <= 8; ++i) mantissa = mantissa * 10 + (f[i] - '0');
  const int exponent = (f[10] == '-' ? -1 : 1) * ((f[11] - '0') * 10 + (f[12] - '0')) - 5;
  if (exponent > 22 || exponent < -22) return es13_field_slow(f, es13_width, value);
  const double v = exponent >= 0 ? mantissa * es13_pow10[exponent] : mantissa / es13_pow10[-exponent];
  *value = f[1] == '-' ? -v : v;
  return 1;
}

#endif
