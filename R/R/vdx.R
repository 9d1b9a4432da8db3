# Running the vardelmotrix command and reading the files of a run.
#
# The library writes fixed-width CR LF text; the readers cut each field at
# the columns the library writes it in, so identifiers stay character
# exactly as written (the blanks that pad them to l_id removed).

no_partner_distance <- 99999

#' The command the package runs.
vdx_command <- function(command = NULL) {
  found <- command
  if (is.null(found) || !nzchar(found)) found <- Sys.getenv("VDX_COMMAND")
  if (!nzchar(found)) found <- unname(Sys.which("vardelmotrix"))
  if (!nzchar(found))
    stop("the vardelmotrix command was not found: install it, put it on PATH or set VDX_COMMAND", call. = FALSE)
  found
}

result_file <- function(directory, prefix, ext, suffix) {
  file.path(directory, paste0(prefix, formatC(substr(ext, 1, 5), width = -5), suffix))
}

read_lines_crlf <- function(path) {
  if (!file.exists(path)) stop("cannot read ", path, ": no such file", call. = FALSE)
  sub("\r$", "", readLines(path, warn = FALSE, encoding = "latin1"))
}

# The error a failed command raises: class vdx_error, with the status and
# everything the command wrote on standard error.
vdx_error <- function(message, status, stderr) {
  structure(class = c("vdx_error", "error", "condition"),
            list(message = message, call = NULL, status = status, stderr = stderr))
}

library_message <- function(lines) {
  lines <- lines[nzchar(trimws(lines))]
  hit <- grep("^vardelmotrix: (error|out of memory)", lines, value = TRUE)
  if (length(hit)) return(hit[1])
  hit <- grep("^vardelmotrix", lines, value = TRUE)
  hit <- hit[!grepl("^vardelmotrix run: .*, choice ", hit)]
  if (length(hit)) return(hit[length(hit)])
  if (length(lines)) lines[length(lines)] else "the command ended without a message"
}

# Runs the command; its standard error is read line by line as it comes and
# given to `stderr` (a function of one line), shown (TRUE) or only kept
# (FALSE). Returns standard output's lines.
call_command <- function(args, stderr = FALSE) {
  out <- tempfile("vdx_out")
  on.exit(unlink(out), add = TRUE)
  cmd <- paste(paste(shQuote(args), collapse = " "), "2>&1", ">", shQuote(out), "</dev/null")
  con <- pipe(cmd, open = "r")
  collected <- character(0)
  repeat {
    line <- readLines(con, n = 1, warn = FALSE)
    if (length(line) == 0) break
    collected <- c(collected, line)
    if (is.function(stderr)) stderr(line) else if (isTRUE(stderr)) message(line)
  }
  status <- close(con)
  status <- if (is.null(status)) 0L else as.integer(status)
  # close() gives the wait status as system() does: the exit status times 256.
  if (status >= 256L) status <- status %/% 256L
  if (status != 0L) stop(vdx_error(library_message(collected), status, collected))
  if (file.exists(out)) readLines(out, warn = FALSE) else character(0)
}

# The output directory and extension of a parameter file: its first two
# values, the directory up to its first slash or backslash followed by a
# blank. Only a look ahead: the library reads the file and judges it.
parameter_output <- function(params) {
  lines <- trimws(readLines(params, warn = FALSE), which = "left")
  lines <- sub("\r$", "", lines)
  lines <- lines[nzchar(lines)]
  if (length(lines) < 2) stop(params, " does not give an extension and an output directory", call. = FALSE)
  value <- function(l) {
    q <- substr(l, 1, 1)
    if (q %in% c("\"", "'")) {
      rest <- substr(l, 2, nchar(l))
      end <- regexpr(q, rest, fixed = TRUE)
      if (end > 0) substr(rest, 1, end - 1) else rest
    } else strsplit(l, "[ \t]")[[1]][1]
  }
  ext <- formatC(substr(value(lines[1]), 1, 5), width = -5)
  dir <- substr(paste0(value(lines[2]), " "), 1, 150)
  chars <- strsplit(dir, "")[[1]]
  cut <- which(chars[-length(chars)] %in% c("/", "\\") & chars[-1] == " ")
  list(directory = if (length(cut)) substr(dir, 1, cut[1]) else ".", ext = ext)
}

#' Runs one analysis in a child process and returns its results.
vdx_run <- function(params, choice = "C", command = NULL, stderr = FALSE, tables = TRUE, progress = NULL) {
  args <- c(vdx_command(command), "run", params, choice)
  if (!tables) args <- c(args, "--no-tables")
  out <- call_command(args, if (is.null(progress) || isFALSE(progress)) stderr else with_progress(stderr, progress))
  names <- sub('^"(.*)"$', "\\1", trimws(out))
  log <- names[grepl("^VDX_log_", basename(names))]
  if (length(log) == 0) stop("the command's summary names no run log", call. = FALSE)
  base <- basename(log[1])
  vdx_read(dirname(log[1]), substr(base, 9, nchar(base) - 4))
}

value_after <- function(log, label) {
  hit <- grep(label, log, fixed = TRUE, value = TRUE)
  if (length(hit) == 0) return(NA)
  trimws(sub(".*::", "", hit[1]))
}

run_parameters <- function(log) {
  after <- function(label) {
    i <- grep(label, log, fixed = TRUE)
    if (length(i) && i[1] < length(log)) trimws(log[i[1] + 1]) else NA_character_
  }
  p <- list(
    ext = value_after(log, "extension used on filenames ::"),
    mmp_file = after("name and location of the MMprime matrix ::"),
    exclusion_file = after("name and location of the exclusion file ::"),
    l_id = as.integer(value_after(log, "length of the identification field")),
    min_cluster = as.integer(value_after(log, "minimum cluster size    ")),
    n_ind = as.integer(value_after(log, "number of individuals                        ::")),
    n_snp = as.integer(value_after(log, "number of SNPs on which this matrix is based")),
    significant = as.integer(value_after(log, "NUMBER OF SIGNIFICANT EIGENVALUES ::")),
    critical_value = as.numeric(value_after(log, "critical value -0.00016 + 2.7/m + 2.3/n_snp ::")))
  p
}

# Identifier in 1..l_id, the named integer codes, then numbers to the end of
# the line. After the identifier every field is apart from the one before it
# by a blank (a code that fills its field gets one, and then takes one column
# more), so the fields are taken at blanks there.
fixed_frame <- function(lines, l_id, codes, prefix) {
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
pow10 <- as.numeric(paste0("1e", 0:22))

# ES13.5 fields ("  d.dddddE+dd") that start at the 0-based offsets `at` of
# the raw vector `bytes`, as the correctly rounded doubles of their texts; a
# field the layout does not fit (asterisks, an exponent beyond 22 from the
# mantissa) is read on its own.
es13_fields <- function(bytes, at) {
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
  values <- mantissa / pow10[k]
  up <- which(exponent >= 0L)
  values[up] <- mantissa[up] * pow10[k[up]]
  negative <- which(byte(2) == as.raw(45L))
  values[negative] <- -values[negative]
  for (i in which(!exact)) values[i] <- suppressWarnings(as.numeric(rawToChar(bytes[at[i] + 1:13])))
  values
}

read_distance_matrix <- function(path, l_id) {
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
    m <- matrix(es13_fields(bytes, at), nrow = rows, byrow = TRUE)
  } else {
    lines <- read_lines_crlf(path)[-1]
    ids <- sub(" +$", "", substr(lines, 1, l_id))
    at <- l_id + 2 + 13 * (seq_len(n) - 1)
    m <- matrix(vapply(lines, function(l) as.numeric(substring(l, at, at + 12)), numeric(n)), nrow = length(lines),
                byrow = TRUE)
  }
  dimnames(m) <- list(ids, columns)
  as.data.frame(m, check.names = FALSE)
}

# What speaks against the files being one complete run: the command's
# manifest_EXT.txt is missing, not whole, or names a file of another size
# (sizes only; `sha256sum -c` checks the contents, see the README).
manifest_problems <- function(dir, ext) {
  path <- result_file(dir, "manifest_", ext, ".txt")
  if (!file.exists(path))
    return(sprintf("no manifest %s: the run did not complete through the command, or another program made the files",
                   path))
  lines <- readLines(path, warn = FALSE)
  if (length(lines) < 2 || lines[1] != "vardelmotrix manifest 1" || !startsWith(lines[length(lines)], "end "))
    return(sprintf("the manifest %s is not whole", path))
  files <- lines[startsWith(lines, "file ")]
  problems <- character(0)
  for (l in files) {
    parts <- regmatches(l, regexec("^file ([0-9]+) [0-9a-f]+ (.*)$", l))[[1]]
    if (length(parts) != 3) {
      problems <- c(problems, sprintf("the manifest %s has a malformed line", path))
      next
    }
    actual <- file.info(file.path(dir, parts[3]))$size
    if (is.na(actual)) problems <- c(problems, sprintf("%s is missing", parts[3]))
    else if (actual != as.numeric(parts[2]))
      problems <- c(problems, sprintf("%s has %.0f bytes, the manifest %s", parts[3], actual, parts[2]))
  }
  problems
}

#' Reads the files of an earlier run.
vdx_read <- function(dir, ext) {
  file <- function(prefix, suffix) result_file(dir, prefix, ext, suffix)
  log <- read_lines_crlf(file("VDX_log_", ".txt"))
  p <- run_parameters(log)
  if (is.na(p$l_id)) stop(file("VDX_log_", ".txt"), " does not give the length of the identification field", call. = FALSE)
  l_id <- max(0L, min(35L, p$l_id))
  values <- read_lines_crlf(file("significant_eigenvalues_", ".txt"))
  gaps <- read_lines_crlf(file("eigen_gap_", ".txt"))
  r <- list(
    directory = dir, ext = formatC(substr(ext, 1, 5), width = -5), log = log, parameters = p,
    eigenvalues = data.frame(number = as.integer(substr(values, 1, 5)), eigenvalue = as.numeric(substr(values, 6, 18))),
    eigengaps = data.frame(index = as.integer(substr(gaps, 1, 5)), gap = as.numeric(substr(gaps, 6, 25))),
    eigenvectors = fixed_frame(read_lines_crlf(file("significant_eigenvector_", ".txt")), l_id,
                               c("sex", "status", "group"), "ev"),
    clusters = NULL, minimum_distance = NULL, distance = NULL,
    problems = manifest_problems(dir, ext))
  for (problem in r$problems) warning(problem, call. = FALSE)
  # The log says which analysis wrote the files: one directory may hold the
  # files of both choices under one extension.
  if (any(startsWith(log, "CONTINUING WITH DETERMINING CLUSTERS"))) {
    r$clusters <- fixed_frame(read_lines_crlf(file("clusters_", ".txt")), l_id,
                              c("sex", "status", "group", "cluster"), "ev")
    md <- fixed_frame(read_lines_crlf(file("minimum_distance_", ".txt")), l_id, c("sex", "status", "group"), "d")
    names(md)[names(md) == "d0"] <- "other_status"
    names(md)[names(md) == "d1"] <- "same_status"
    r$minimum_distance <- md
  } else {
    r$distance <- read_distance_matrix(file("distance_", ".matrix"), l_id)
  }
  structure(r, class = "vdx_results")
}

print.vdx_results <- function(x, ...) {
  cat(sprintf("vardelmotrix run '%s' in %s: %d individuals, %d significant eigenvectors, %s\n",
              trimws(x$ext), x$directory, nrow(x$eigenvectors), nrow(x$eigenvalues) - 1L,
              if (!is.null(x$clusters)) sprintf("%d clusters", length(unique(x$clusters$cluster)))
              else sprintf("distance matrix %d x %d", nrow(x$distance), ncol(x$distance))))
  invisible(x)
}

#' Turns a matching run into matched sets through `vardelmotrix match`.
vdx_match <- function(params, command = NULL, stderr = FALSE) {
  call_command(c(vdx_command(command), "match", params), stderr)
  where <- parameter_output(params)
  lines <- read_lines_crlf(result_file(where$directory, "fullmatch_", where$ext, ".txt"))
  parts <- strsplit(trimws(lines), "[ \t]+")
  if (any(lengths(parts) != 2)) stop("the matched-set file does not hold an identifier and a set per line", call. = FALSE)
  data.frame(id = vapply(parts, `[`, "", 1), set = vapply(parts, `[`, "", 2), stringsAsFactors = FALSE)
}
