# The readers in R alone that the compiled ones replaced, kept as the
# reference they must agree with: the same identifiers and the same doubles,
# bit for bit. (Tests only; the package reads through its compiled code.)

# Identifier in 1..l_id, the named integer codes, then numbers to the end of
# the line. After the identifier every field is apart from the one before it
# by a blank (a code that fills its field gets one, and then takes one column
# more), so the fields are taken at blanks there.
reference_fixed_frame <- function(lines, l_id, codes, prefix) {
  frame <- data.frame(id = sub(" +$", "", substr(lines, 1, l_id)), stringsAsFactors = FALSE)
  fields <- strsplit(trimws(substring(lines, l_id + 1)), " +")
  widths <- lengths(fields)
  if (length(lines) && any(widths != widths[1]))
    stop("line ", which(widths != widths[1])[1], " has ", widths[which(widths != widths[1])[1]],
         " fields after the identifier, not ", widths[1])
  for (k in seq_along(codes)) frame[[codes[k]]] <- as.integer(vapply(fields, `[`, "", k))
  n <- if (length(lines)) max(0, widths[1] - length(codes)) else 0
  # An exponent of three digits has no E.
  es <- function(v) as.numeric(sub("([0-9])([+-][0-9]{3})$", "\\1E\\2", v))
  for (j in seq_len(n)) frame[[paste0(prefix, j - 1)]] <- es(vapply(fields, `[`, "", length(codes) + j))
  frame
}

# 10^k for k = 0..22 are exact doubles: a six-digit mantissa divided or
# multiplied by one is the correctly rounded value of the text, as
# as.numeric() reads it.
reference_pow10 <- as.numeric(paste0("1e", 0:22))

# ES13.5 fields ("  d.dddddE+dd") that start at the 0-based offsets `at` of
# the raw vector `bytes`, as the correctly rounded doubles of their texts; a
# field the layout does not fit (asterisks, an exponent beyond 22 from the
# mantissa) is read on its own.
reference_es13_fields <- function(bytes, at) {
  byte <- function(j) bytes[at + j]
  digit <- function(j) as.integer(bytes[at + j])
  # The library writes a field as these characters or as asterisks, which
  # have no point in place: the point, the E and the exponent's sign decide.
  sign <- byte(11)
  fits <- byte(4) == as.raw(46L) & byte(10) == as.raw(69L) & (sign == as.raw(43L) | sign == as.raw(45L))
  mantissa <- ((((digit(3) * 10L + digit(5)) * 10L + digit(6)) * 10L + digit(7)) * 10L + digit(8)) * 10L +
    digit(9) - 5333328L  # 48 * 111111: the six digits' code points
  exponent <- (1L - 2L * (sign == as.raw(45L))) * (digit(12) * 10L + digit(13) - 528L) - 5L  # 528 = 48 * 11
  exact <- fits & abs(exponent) <= 22L
  k <- pmin(abs(exponent), 22L) + 1L
  values <- mantissa / reference_pow10[k]
  up <- which(exponent >= 0L)
  values[up] <- mantissa[up] * reference_pow10[k[up]]
  negative <- which(byte(2) == as.raw(45L))
  values[negative] <- -values[negative]
  for (i in which(!exact)) values[i] <- suppressWarnings(as.numeric(rawToChar(bytes[at[i] + 1:13])))
  values
}

reference_distance_matrix <- function(path, l_id) {
  if (!file.exists(path)) stop("cannot read ", path, ": no such file", call. = FALSE)
  bytes <- readBin(path, "raw", file.info(path)$size)
  # The header's end, looked for in a growing window (match() would hash
  # the whole file, a comparison of all of it would pass over every byte).
  window <- 65536
  repeat {
    first <- which(bytes[seq_len(min(length(bytes), window))] == as.raw(10L))[1]
    if (!is.na(first) || window >= length(bytes)) break
    window <- window * 4
  }
  if (is.na(first)) stop(path, " has no header line", call. = FALSE)
  header <- sub("\r$", "", rawToChar(bytes[seq_len(first - 1L)]))
  starts <- seq(1, max(1, nchar(header)), by = l_id + 1)
  columns <- sub(" +$", "", substring(header, starts, starts + l_id - 1))
  columns <- columns[nzchar(columns)]
  n <- length(columns)
  line <- l_id + 1 + 13 * n + 2
  rows <- (length(bytes) - first) %/% line
  ends <- first + line * seq_len(rows)
  if (rows > 0 && first + rows * line == length(bytes) && all(bytes[ends - 1L] == as.raw(13L))) {
    # Every row has the same length: the fields are found by arithmetic.
    row_start <- as.integer(first + line * (seq_len(rows) - 1L))
    ids <- sub(" +$", "", vapply(row_start, function(o) rawToChar(bytes[o + seq_len(l_id)]), ""))
    at <- rep(row_start + as.integer(l_id) + 1L, each = n) + rep(13L * (seq_len(n) - 1L), times = rows)
    m <- matrix(reference_es13_fields(bytes, at), nrow = rows, byrow = TRUE)
  } else {
    lines <- vardelmotrix:::read_lines_crlf(path)[-1]
    ids <- sub(" +$", "", substr(lines, 1, l_id))
    at <- l_id + 2 + 13 * (seq_len(n) - 1)
    m <- matrix(vapply(lines, function(l) as.numeric(substring(l, at, at + 12)), numeric(n)), nrow = length(lines),
                byrow = TRUE)
  }
  dimnames(m) <- list(ids, columns)
  as.data.frame(m, check.names = FALSE)
}

