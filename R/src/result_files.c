/* The large result files of a run, read in one pass over their bytes.
 *
 * A distance matrix: the identifier, a blank and n ES13.5 fields at fixed
 * columns per row. Each value is the correctly rounded double of its text:
 * a fast path for the library's own layout, strtod (correctly rounded in
 * the C library R runs on) for anything else.
 *
 * An identifier file (eigenvectors, clusters, minimum distances): the
 * identifier, then integer codes and numbers apart by blanks. These values
 * are R's own reading of each text (R_strtod, as as.numeric() and
 * as.integer() read them), so they are what reading the lines in R gave.
 *
 * Lines end at LF; a CR before it is dropped, the last LF may be missing. */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <errno.h>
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

static int identifier_width(SEXP l_id) {
  const int width = asInteger(l_id);
  if (width == NA_INTEGER || width < 0) error("the identifier width is out of range");
  return width;
}

/* A matrix field as a double, NA where it is no number. */
static double field_value(const unsigned char *f, int length) {
  double v;
  const int number = length >= es13_width ? es13_field(f, &v) : es13_field_slow(f, length, &v);
  return number ? v : NA_REAL;
}

/* The length of the identifier in the first `width` bytes of `text`,
 * without its padding blanks. */
static int identifier_length(const unsigned char *text, R_xlen_t length, int width) {
  int n = length < width ? (int)length : width;
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

/* A distance matrix file: path, its name; l_id, the identifiers' width.
 * The header holds the column identifiers, each in l_id columns and a
 * blank; every row after it holds its identifier in the first l_id
 * columns, then field j in columns l_id + 2 + 13 j .. l_id + 14 + 13 j
 * (1-based); a field past the row's end is NA. Returns list(columns, ids,
 * values): values one double vector per column, identifiers without their
 * padding blanks. */
typedef struct {
  file_bytes file;
  int width, codes;
} reading;

static SEXP distance_file(void *arg);
static SEXP identifier_file(void *arg);

static SEXP read_distance_file(SEXP path, SEXP l_id) {
  reading r = {read_file(path), identifier_width(l_id), 0};
  return R_ExecWithCleanup(distance_file, &r, unmap_file, &r.file);
}

static SEXP distance_file(void *arg) {
  const file_bytes file = ((reading *)arg)->file;
  const int width = ((reading *)arg)->width;
  const unsigned char *header_end;
  const unsigned char *lf = line_end(file.data, file.end, &header_end);
  if (lf == file.end) error("%s has no header line", file.name);
  const R_xlen_t header = header_end - file.data;
  /* A blank stretch of the header names no column. */
  const R_xlen_t step = width + 1;
  R_xlen_t n = 0;
  for (R_xlen_t at = 0; at < header; at += step)
    if (identifier_length(file.data + at, header - at, width) > 0) ++n;
  SEXP columns = PROTECT(allocVector(STRSXP, n));
  for (R_xlen_t at = 0, j = 0; at < header; at += step) {
    const int k = identifier_length(file.data + at, header - at, width);
    if (k > 0) SET_STRING_ELT(columns, j++, mkCharLen((const char *)file.data + at, k));
  }

  const unsigned char *row = lf + 1;
  const R_xlen_t rows = count_lines(row, file.end);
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
    for (R_xlen_t j = 0; j < n; ++j) {
      const R_xlen_t at = width + 1 + es13_width * j;
      const R_xlen_t left = length - at;
      out[j][i] = left > 0 ? field_value(row + at, left < es13_width ? (int)left : es13_width) : NA_REAL;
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

/* A number of an identifier file as R reads its text; an exponent of three
 * digits, which the library writes without the E ("1.00000-100"), read as
 * if it had one. NA for text that is no number. */
static double record_number(const char *text, int length) {
  char *end;
  double v = R_strtod(text, &end);
  if (end == text + length) return v;
  if (length >= 5 && length < 62 && es13_is_digit((unsigned char)text[length - 5]) &&
      (text[length - 4] == '+' || text[length - 4] == '-') && es13_is_digit((unsigned char)text[length - 3]) &&
      es13_is_digit((unsigned char)text[length - 2]) && es13_is_digit((unsigned char)text[length - 1])) {
    char with_e[64];
    memcpy(with_e, text, (size_t)length - 4);
    with_e[length - 4] = 'E';
    memcpy(with_e + length - 3, text + length - 4, 4);
    with_e[length + 1] = '\0';
    v = R_strtod(with_e, &end);
    if (end == with_e + length + 1) return v;
  }
  return NA_REAL;
}

/* A code as as.integer() reads its text: the number, its fraction cut. */
static int record_code(const char *text, int length) {
  const double v = record_number(text, length);
  return ISNAN(v) || v >= INT_MAX + 1. || v <= INT_MIN ? NA_INTEGER : (int)v;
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

/* An identifier file: path, its name; l_id, the identifiers' width; codes,
 * how many integer codes follow the identifier before the numbers. Every
 * line holds as many fields after its identifier as the first. Returns
 * list(ids, fields): the codes as integer vectors, then the numbers as
 * double vectors, identifiers (Latin-1 text) without their padding
 * blanks. */
static SEXP read_identifier_file(SEXP path, SEXP l_id, SEXP codes) {
  const int width = identifier_width(l_id), n_codes = asInteger(codes);
  if (n_codes == NA_INTEGER || n_codes < 0) error("the number of codes is out of range");
  reading r = {read_file(path), width, n_codes};
  return R_ExecWithCleanup(identifier_file, &r, unmap_file, &r.file);
}

static SEXP identifier_file(void *arg) {
  const file_bytes file = ((reading *)arg)->file;
  const int width = ((reading *)arg)->width, n_codes = ((reading *)arg)->codes;
  const R_xlen_t lines = count_lines(file.data, file.end);
  line_fields fields = {NULL, NULL, 0, 0};
  int n = 0;
  if (lines > 0) {
    const unsigned char *text_end;
    line_end(file.data, file.end, &text_end);
    const R_xlen_t length = text_end - file.data;
    split_fields(file.data + (length < width ? length : width), text_end, &fields);
    n = fields.count;
    fields.capacity = n;
    fields.start = (const unsigned char **)R_alloc((size_t)n + 1, sizeof(unsigned char *));
    fields.length = (int *)R_alloc((size_t)n + 1, sizeof(int));
  }
  const int n_fields = n > n_codes ? n : n_codes;
  SEXP ids = PROTECT(allocVector(STRSXP, lines));
  SEXP columns = PROTECT(allocVector(VECSXP, n_fields));
  for (int k = 0; k < n_fields; ++k) SET_VECTOR_ELT(columns, k, allocVector(k < n_codes ? INTSXP : REALSXP, lines));
  char text[64];
  const unsigned char *line = file.data;
  for (R_xlen_t i = 0; i < lines; ++i) {
    const unsigned char *text_end;
    const unsigned char *next = line_end(line, file.end, &text_end) + 1;
    const R_xlen_t length = text_end - line;
    SET_STRING_ELT(ids, i, mkCharLenCE((const char *)line, identifier_length(line, length, width), CE_LATIN1));
    split_fields(line + (length < width ? length : width), text_end, &fields);
    if (fields.count != n)
      error("line %lld has %d fields after the identifier, not %d", (long long)i + 1, fields.count, n);
    for (int k = 0; k < n_fields; ++k) {
      const int size = k < n && fields.length[k] < (int)sizeof text ? fields.length[k] : 0;
      if (k < n) memcpy(text, fields.start[k], (size_t)size);
      text[size] = '\0';
      SEXP column = VECTOR_ELT(columns, k);
      /* A missing or overlong field is NA. */
      if (k < n_codes) INTEGER(column)[i] = size ? record_code(text, size) : NA_INTEGER;
      else REAL(column)[i] = size ? record_number(text, size) : NA_REAL;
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
    {"read_identifier_file", (DL_FUNC)&read_identifier_file, 3},
    {NULL, NULL, 0},
};

void R_init_vardelmotrix(DllInfo *info) {
  R_registerRoutines(info, NULL, call_methods, NULL, NULL);
  R_useDynamicSymbols(info, FALSE);
  R_forceSymbols(info, TRUE);
}
