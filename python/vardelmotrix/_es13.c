/* The numbers of the result files: the ES13.5 fields of a distance matrix
 * read in one pass, and the numbers of the other files. Loaded with
 * ctypes (no Python API), so it builds with a C compiler alone; where it
 * could not be built the package reads the fields with numpy instead.
 * Each value is the correctly rounded double of its text (es13_field.h). */
#include <stdint.h>

#include "es13_field.h"

/* rows x n fields: field j of row i at data + first + i * line + 13 j,
 * its value to out[i * n + j]. Returns -1, or the index i * n + j of the
 * first field that is no number (its value then NaN, the rest read). */
int64_t vdx_es13_block(const unsigned char *data, int64_t first, int64_t line, int64_t rows, int64_t n, double *out) {
  int64_t bad = -1;
  for (int64_t i = 0; i < rows; ++i) {
    const unsigned char *f = data + first + i * line;
    for (int64_t j = 0; j < n; ++j, f += es13_width) {
      double v;
      if (!es13_field(f, &v)) {
        v = __builtin_nan("");
        if (bad < 0) bad = i * n + j;
      }
      out[i * n + j] = v;
    }
  }
  return bad;
}

/* count numbers of an identifier file (eigenvectors, clusters, minimum
 * distances) or of an eigenvalue file, their texts laid end to end in
 * `texts`: text k from ends[k - 1] (0 for the first) to ends[k], its value
 * to out[k] as es13_number reads it. Returns -1, or the index of the first
 * text that is no number (its value then NaN, the rest read). */
int64_t vdx_es13_numbers(const unsigned char *texts, const int64_t *ends, int64_t count, double *out) {
  int64_t bad = -1, from = 0;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t length = ends[k] - from;
    double v;
    if (length > 60 || !es13_number(texts + from, (int)length, &v)) {
      v = __builtin_nan("");
      if (bad < 0) bad = k;
    }
    out[k] = v;
    from = ends[k];
  }
  return bad;
}
