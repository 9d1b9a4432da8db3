/* The numbers of the library's result files as the correctly rounded
 * doubles of their texts: one ES13.5 field of a distance matrix, a fast
 * path for the library's own layout "  d.dddddE+dd", strtod (correctly
 * rounded in the C library) for anything else, an exponent of three digits
 * without its E ("  1.00000-100") included; and a number of the
 * eigenvector, eigenvalue and cluster files, taken at blanks.
 *
 * C, for the command's reader (app/match), the readers of the R package
 * (R/src/Makevars) and the Python package (python/setup.py), which all
 * compile it from here. */
#ifndef VDX_ES13_FIELD_H
#define VDX_ES13_FIELD_H

#include <stdlib.h>

enum { es13_width = 13 };

static inline int es13_is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

/* 10^k for k = 0..22 are exact doubles: a mantissa of six digits (exact
 * too) divided or multiplied by one of them is rounded once, so the result
 * is the correctly rounded value of the text. */
static const double es13_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/* A number of a result file as the library renders it, from the `length`
 * bytes at `text`: blanks before it, then one number with no blank in it as
 * strtod reads it whole (an E field, a fixed one, NaN, Infinity), or an E
 * field whose exponent of three digits the library wrote without its E
 * ("1.00000-100"), read as if it had it. Returns 1 with *value when they
 * are one number, else 0 (asterisks, other text, nothing, a number split by
 * a blank or followed by one, which the library never writes). */
static inline int es13_number(const unsigned char *text, int length, double *value) {
  char copy[64];
  int from = 0;
  while (from < length && text[from] == ' ') ++from;
  const int n = length - from;
  if (n <= 0 || n > 60) return 0;
  int letter = 0, sign_after_digit = -1;
  for (int i = 0; i < n; ++i) {
    const char c = (char)text[from + i];
    /* strtod's hexadecimal form is none of the library's renderings */
    if (c == ' ' || c == 'x' || c == 'X') return 0;
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') letter = 1;
    if ((c == '+' || c == '-') && i > 0 && es13_is_digit(text[from + i - 1]) && sign_after_digit < 0)
      sign_after_digit = i;
    copy[i] = c;
  }
  copy[n] = '\0';
  char *end = NULL;
  *value = strtod(copy, &end);
  /* the whole text (a NUL inside it stops strtod short) */
  if (end == copy + n) return 1;
  if (letter || sign_after_digit < 0) return 0;
  for (int i = n; i >= sign_after_digit; --i) copy[i + 1] = copy[i];
  copy[sign_after_digit] = 'E';
  *value = strtod(copy, &end);
  return end == copy + n + 1;
}

/* The `length` (at most 13) bytes of a field at `f`, off the fast path. */
static inline int es13_field_slow(const unsigned char *f, int length, double *value) {
  return es13_number(f, length < es13_width ? length : es13_width, value);
}

/* The 13 bytes at `f`: returns 1 with *value when they are one number, else 0. */
static inline int es13_field(const unsigned char *f, double *value) {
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
