/* The large result files of a run, read in one pass over their bytes.
 *
 * A distance matrix: the identifier, a blank and n ES13.5 fields at fixed
 * columns per row. Each value is the correctly rounded double of its text:
 * a fast path for the library's own layout, strtod (correctly rounded in
 * the C library R runs on) for anything else.
 *
 * An identifier file (eigenvectors, clusters, minimum distances): the
 * identifier, then integer codes and numbers apart by blanks. The numbers
 * are read as the command and the Python package read them (es13_field.h),
 * the correctly rounded double of each text.
 *
 * Lines end at LF; a CR before it is dropped. Every line the library writes
 * ends with its line end, the last one included: a file that ends inside a
 * line was cut short (a run on a full disk leaves it so). A cut or garbled
 * file is not read: the reader returns the problem as one text with the
 * attribute "line" (1-based) instead, and the R side raises it naming the
 * file. Nothing the library writes reads as NA: a code of asterisks (too
 * wide for its field) is NA, a number is its value (NaN and infinities
 * included), anything else is a problem. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "es13_field.h"


typedef struct {
  const unsigned char *data, *end;
  const char *name;
  void *mapped; /* the file's pages mapped, or NULL when it was read into memory */
  size_t mapped_size;
} file_bytes;

/* The whole file: its pages mapped where the system can (no copy, and the
 * pages are the cache's own), else read into memory that R frees when the
 * call returns. A mapped file is unmapped by unmap_file, which the readers
 * call on the way out, on an error too (R_ExecWithCleanup). */
static file_bytes read_file(SEXP path) {
  if (!isString(path) || LENGTH(path) != 1) error("the path is not one file name");
  file_bytes file = {NULL, NULL, NULL, NULL, 0};
  file.name = R_ExpandFileName(translateChar(STRING_ELT(path, 0)));
  const int fd = open(file.name, O_RDONLY);
  if (fd < 0) error("cannot read %s: %s", file.name, strerror(errno));
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    int flags = MAP_PRIVATE;
#ifdef MAP_POPULATE
    flags |= MAP_POPULATE;
#endif
    void *p = mmap(NULL, (size_t)st.st_size, PROT_READ, flags, fd, 0);
    if (p != MAP_FAILED) {
      close(fd);
      file.mapped = p;
      file.mapped_size = (size_t)st.st_size;
      file.data = (const unsigned char *)p;
      file.end = file.data + file.mapped_size;
      return file;
    }
  }
  size_t size = 0, capacity = 1 << 16;
  unsigned char *data = (unsigned char *)R_alloc(capacity, 1);
  for (ssize_t got; (got = read(fd, data + size, capacity - size)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      close(fd);
      error("cannot read %s: %s", file.name, strerror(errno));
    }
    size += (size_t)got;
    if (size == capacity) {
      unsigned char *more = (unsigned char *)R_alloc(capacity * 2, 1);
      memcpy(more, data, size);
      data = more;
      capacity *= 2;
    }
  }
  close(fd);
  file.data = data;
  file.end = data + size;
  return file;
}

static void unmap_file(void *file) {
  file_bytes *f = (file_bytes *)file;
  if (f->mapped) munmap(f->mapped, f->mapped_size);
  f->mapped = NULL;
}

/* The end of the line that starts at `p` (its LF, or `end`) and the end of
 * its text (before a CR that ends it). */
static const unsigned char *line_end(const unsigned char *p, const unsigned char *end,
                                     const unsigned char **text_end) {
  const unsigned char *lf = memchr(p, '\n', (size_t)(end - p));
  const unsigned char *e = lf ? lf : end;
  *text_end = e > p && e[-1] == '\r' ? e - 1 : e;
  return e;
}

static R_xlen_t count_lines(const unsigned char *p, const unsigned char *end) {
  R_xlen_t lines = 0;
  for (const unsigned char *text; p < end; ++lines) p = line_end(p, end, &text) + 1;
  return lines;
}

/* A problem of the file at `line`: the text, with the line as its "line"
 * attribute. */
static SEXP problem(R_xlen_t line, const char *format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  SEXP result = PROTECT(mkString(text));
  setAttrib(result, install("line"), ScalarReal((double)line));
  UNPROTECT(1);
  return result;
}

/* The problem of a file whose last line has no line end, or R_NilValue. */
static SEXP cut_short(const file_bytes *file) {
  if (file->end == file->data || file->end[-1] == '\n') return R_NilValue;
  return problem(count_lines(file->data, file->end),
                 "the file ends inside this line: it was cut short (as a run on a full disk leaves it)");
}

static int identifier_width(SEXP l_id) {
  const int width = asInteger(l_id);
  if (width == NA_INTEGER || width < 0) error("the identifier width is out of range");
  return width;
}

/* The length of the identifier in the first `width` bytes of `text`,
 * without its padding blanks. */
static int identifier_length(const unsigned char *text, R_xlen_t length, int width) {
  int n = length < width ? (int)length : width;
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

/* Where the blank-separated fields of one line start and how long they
 * are, for up to `capacity` fields; `count` counts them all. */
typedef struct {
  const unsigned char **start;
  int *length;
  int capacity, count;
} line_fields;

static int is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

static void split_fields(const unsigned char *p, const unsigned char *end, line_fields *fields) {
  fields->count = 0;
  while (p < end) {
    while (p < end && is_blank(*p)) ++p;
    if (p == end) break;
    const unsigned char *q = p;
    while (q < end && !is_blank(*q)) ++q;
    if (fields->count < fields->capacity) {
      fields->start[fields->count] = p;
      fields->length[fields->count] = (int)(q - p);
    }
    ++fields->count;
    p = q;
  }
}

/* A distance matrix file: path, its name; l_id, the identifiers' width.
 * The header holds the column identifiers, each in l_id columns and a
 * blank (a blank identifier names a column too); every row after it holds
 * its identifier in the first l_id columns, then field j in columns
 * l_id + 2 + 13 j .. l_id + 14 + 13 j (1-based), and nothing after the
 * last. Returns list(columns, ids, values): values one double vector per
 * column, identifiers without their padding blanks; or the problem. */
typedef struct {
  file_bytes file;
  int width, codes, numbers;
} reading;

static SEXP distance_file(void *arg);
static SEXP identifier_file(void *arg);

static SEXP read_distance_file(SEXP path, SEXP l_id) {
  reading r = {read_file(path), identifier_width(l_id), 0, 0};
  return R_ExecWithCleanup(distance_file, &r, unmap_file, &r.file);
}

static SEXP distance_file(void *arg) {
  const file_bytes file = ((reading *)arg)->file;
  const int width = ((reading *)arg)->width;
  if (file.data == file.end) return problem(1, "the file is empty: it has no header line");
  SEXP cut = cut_short(&file);
  if (cut != R_NilValue) return cut;
  const unsigned char *header_end;
  const unsigned char *lf = line_end(file.data, file.end, &header_end);
  const R_xlen_t header = header_end - file.data;
  const R_xlen_t step = width + 1;
  if (header % step != 0)
    return problem(1, "the header is %lld characters, not a whole number of identifier fields of %lld",
                   (long long)header, (long long)step);
  const R_xlen_t n = header / step;
  SEXP columns = PROTECT(allocVector(STRSXP, n));
  for (R_xlen_t j = 0; j < n; ++j)
    SET_STRING_ELT(columns, j, mkCharLen((const char *)file.data + j * step,
                                         identifier_length(file.data + j * step, width, width)));

  const unsigned char *row = lf + 1;
  const R_xlen_t rows = count_lines(row, file.end);
  const R_xlen_t row_length = step + (R_xlen_t)es13_width * n;
  line_fields fields = {(const unsigned char **)R_alloc((size_t)n + 1, sizeof(unsigned char *)),
                        (int *)R_alloc((size_t)n + 1, sizeof(int)), (int)n, 0};
  SEXP ids = PROTECT(allocVector(STRSXP, rows));
  SEXP values = PROTECT(allocVector(VECSXP, n));
  double **out = (double **)R_alloc((size_t)n + 1, sizeof(double *));
  for (R_xlen_t j = 0; j < n; ++j) {
    SET_VECTOR_ELT(values, j, allocVector(REALSXP, rows));
    out[j] = REAL(VECTOR_ELT(values, j));
  }
  for (R_xlen_t i = 0; i < rows; ++i) {
    const unsigned char *text_end;
    const unsigned char *next = line_end(row, file.end, &text_end) + 1;
    const R_xlen_t length = text_end - row;
    SET_STRING_ELT(ids, i, mkCharLen((const char *)row, identifier_length(row, length, width)));
    if (length == row_length) {
      for (R_xlen_t j = 0; j < n; ++j) {
        const unsigned char *f = row + step + es13_width * j;
        if (!es13_field(f, &out[j][i])) {
          UNPROTECT(3);
          return problem(i + 2, "distance %lld of the row, '%.*s', is not a number", (long long)j + 1, es13_width,
                         (const char *)f);
        }
      }
    } else {
      /* A row of another length (fields written by another program): the
       * distances are taken at blanks after the identifier field, as many
       * as the header names. */
      split_fields(length < step ? text_end : row + step, text_end, &fields);
      if (fields.count != n) {
        UNPROTECT(3);
        return problem(i + 2, "%d distances after the identifier, not %lld (the header's columns)", fields.count,
                       (long long)n);
      }
      for (R_xlen_t j = 0; j < n; ++j) {
        if (fields.length[j] > es13_width || !es13_field_slow(fields.start[j], fields.length[j], &out[j][i])) {
          UNPROTECT(3);
          return problem(i + 2, "distance %lld of the row, '%.*s', is not a number", (long long)j + 1,
                         fields.length[j] > 40 ? 40 : fields.length[j], (const char *)fields.start[j]);
        }
      }
    }
    row = next;
  }
  SEXP result = PROTECT(allocVector(VECSXP, 3));
  SET_VECTOR_ELT(result, 0, columns);
  SET_VECTOR_ELT(result, 1, ids);
  SET_VECTOR_ELT(result, 2, values);
  UNPROTECT(4);
  return result;
}

/* A number of an identifier file as the library renders it (es13_field.h,
 * the reader the command and the Python package share); NA for text that
 * is no number ("NA" too: the library writes NaN for a value that is not a
 * number). */
static double record_number(const char *text, int length) {
  double v;
  return es13_number((const unsigned char *)text, length, &v) ? v : NA_REAL;
}

/* A code: an optionally signed integer. Returns 1 with *code (NA for
 * asterisks, the library's rendering of a code too wide for its field), or
 * 0 for anything else. */
static int record_code(const char *text, int length, int *code) {
  int k = 0;
  while (k < length && text[k] == '*') ++k;
  if (k == length) {
    *code = NA_INTEGER;
    return 1;
  }
  k = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (k == length) return 0;
  for (int i = k; i < length; ++i)
    if (!es13_is_digit((unsigned char)text[i])) return 0;
  const double v = record_number(text, length);
  if (ISNAN(v) || v >= INT_MAX + 1. || v <= INT_MIN) return 0;
  *code = (int)v;
  return 1;
}

/* An identifier file: path, its name; l_id, the identifiers' width; codes,
 * how many integer codes follow the identifier before the numbers;
 * numbers, how many numbers (-1: as many as the first line holds). Returns
 * list(ids, fields): the codes as integer vectors, then the numbers as
 * double vectors, identifiers (Latin-1 text) without their padding
 * blanks; or the problem. */
static SEXP read_identifier_file(SEXP path, SEXP l_id, SEXP codes, SEXP numbers) {
  const int width = identifier_width(l_id), n_codes = asInteger(codes), n_numbers = asInteger(numbers);
  if (n_codes == NA_INTEGER || n_codes < 0) error("the number of codes is out of range");
  if (n_numbers == NA_INTEGER || n_numbers < -1) error("the number of numbers is out of range");
  reading r = {read_file(path), width, n_codes, n_numbers};
  return R_ExecWithCleanup(identifier_file, &r, unmap_file, &r.file);
}

static SEXP identifier_file(void *arg) {
  const file_bytes file = ((reading *)arg)->file;
  const int width = ((reading *)arg)->width, n_codes = ((reading *)arg)->codes;
  SEXP cut = cut_short(&file);
  if (cut != R_NilValue) return cut;
  const R_xlen_t lines = count_lines(file.data, file.end);
  int n = n_codes + ((reading *)arg)->numbers;
  if (((reading *)arg)->numbers < 0) {
    n = n_codes;
    if (lines > 0) {
      line_fields first = {NULL, NULL, 0, 0};
      const unsigned char *text_end;
      line_end(file.data, file.end, &text_end);
      const R_xlen_t length = text_end - file.data;
      split_fields(file.data + (length < width ? length : width), text_end, &first);
      if (first.count > n) n = first.count;
    }
  }
  line_fields fields = {(const unsigned char **)R_alloc((size_t)n + 1, sizeof(unsigned char *)),
                        (int *)R_alloc((size_t)n + 1, sizeof(int)), n, 0};
  SEXP ids = PROTECT(allocVector(STRSXP, lines));
  SEXP columns = PROTECT(allocVector(VECSXP, n));
  for (int k = 0; k < n; ++k) SET_VECTOR_ELT(columns, k, allocVector(k < n_codes ? INTSXP : REALSXP, lines));
  char text[64];
  const unsigned char *line = file.data;
  for (R_xlen_t i = 0; i < lines; ++i) {
    const unsigned char *text_end;
    const unsigned char *next = line_end(line, file.end, &text_end) + 1;
    const R_xlen_t length = text_end - line;
    if (length < width) {
      UNPROTECT(2);
      return problem(i + 1, "the line is %lld characters, shorter than the identifier (%d)", (long long)length,
                     width);
    }
    SET_STRING_ELT(ids, i, mkCharLenCE((const char *)line, identifier_length(line, length, width), CE_LATIN1));
    split_fields(line + width, text_end, &fields);
    if (fields.count != n) {
      UNPROTECT(2);
      return problem(i + 1, "%d fields after the identifier, not %d (%d codes and %d numbers)", fields.count, n,
                     n_codes, n - n_codes);
    }
    for (int k = 0; k < n; ++k) {
      const int size = fields.length[k];
      SEXP column = VECTOR_ELT(columns, k);
      int fits = size < (int)sizeof text;
      if (fits) {
        memcpy(text, fields.start[k], (size_t)size);
        text[size] = '\0';
        if (k < n_codes) {
          fits = record_code(text, size, &INTEGER(column)[i]);
        } else {
          const double v = record_number(text, size);
          REAL(column)[i] = v;
          fits = !ISNA(v);
        }
      }
      if (!fits) {
        UNPROTECT(2);
        return problem(i + 1, "field %d after the identifier, '%.*s', is not %s", k + 1, size > 40 ? 40 : size,
                       (const char *)fields.start[k], k < n_codes ? "an integer" : "a number");
      }
    }
    line = next;
  }
  SEXP result = PROTECT(allocVector(VECSXP, 2));
  SET_VECTOR_ELT(result, 0, ids);
  SET_VECTOR_ELT(result, 1, columns);
  UNPROTECT(3);
  return result;
}

static const R_CallMethodDef call_methods[] = {
    {"read_distance_file", (DL_FUNC)&read_distance_file, 2},
    {"read_identifier_file", (DL_FUNC)&read_identifier_file, 4},
    {NULL, NULL, 0},
};

void R_init_vardelmotrix(DllInfo *info) {
  R_registerRoutines(info, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(info, FALSE);
  R_forceSymbols(info, TRUE);
}
