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

# A result file that is cut short or not as the library writes it: an error
# of class vdx_file_error naming the file and the line ("FILE line N:
# problem"), with `file`, `line` and `problem`.
file_problem <- function(path, line, problem) {
  stop(structure(class = c("vdx_file_error", "error", "condition"),
                 list(message = sprintf("%s line %.0f: %s", path, line, problem), call = NULL, file = path,
                      line = as.numeric(line), problem = problem)))
}

# A file's lines without their line ends. Every line the library writes
# ends with one, the last included: a file that ends inside a line was cut
# short, as a run on a full disk leaves it.
read_lines_crlf <- function(path) {
  if (!file.exists(path)) stop("cannot read ", path, ": no such file", call. = FALSE)
  size <- file.size(path)
  bytes <- readBin(path, "raw", size)
  if (size == 0) return(character(0))
  ends <- which(bytes == as.raw(10))
  if (bytes[size] != as.raw(10))
    file_problem(path, length(ends) + 1, "the file ends inside this line: it was cut short (as a run on a full disk leaves it)")
  nul <- match(as.raw(0), bytes)
  if (!is.na(nul)) file_problem(path, sum(ends < nul) + 1, "the line holds a NUL byte")
  lines <- strsplit(rawToChar(bytes), "\n", fixed = TRUE)[[1]]
  Encoding(lines) <- "latin1"
  sub("\r$", "", lines)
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
# (FALSE). With `events`, the command's descriptor 3 writes to that file,
# and `on_events` (a function of their new lines) follows it: after each
# line of standard error and once the command has ended. Returns standard
# output's lines; a command that fails raises a vdx_error (see `failed`).
call_command <- function(args, stderr = FALSE, events = NULL, on_events = NULL, failed = NULL) {
  out <- tempfile("vdx_out")
  on.exit(unlink(out), add = TRUE)
  cmd <- paste(paste(shQuote(args), collapse = " "), "2>&1", ">", shQuote(out), "</dev/null")
  # The run's events go to descriptor 3, a file of their own.
  if (!is.null(events)) cmd <- paste(cmd, "3>", shQuote(events))
  follow <- if (is.null(events) || is.null(on_events)) function() NULL else {
    new_lines <- new_lines_of(events)
    function() {
      lines <- new_lines()
      if (length(lines)) on_events(lines)
    }
  }
  con <- pipe(cmd, open = "r")
  collected <- character(0)
  repeat {
    line <- readLines(con, n = 1, warn = FALSE)
    if (length(line) == 0) break
    collected <- c(collected, line)
    if (is.function(stderr)) stderr(line) else if (isTRUE(stderr)) message(line)
    follow()
  }
  status <- close(con)
  follow()
  status <- if (is.null(status)) 0L else as.integer(status)
  # close() gives the wait status as system() does: the exit status times 256.
  if (status >= 256L) status <- status %/% 256L
  # `failed` (a function of the status and standard error) gives the error
  # from the command's events; NULL where they tell none.
  if (status != 0L) {
    told <- if (is.null(failed)) NULL else failed(status, collected)
    stop(if (is.null(told)) vdx_error(library_message(collected), status, collected) else told)
  }
  if (file.exists(out)) readLines(out, warn = FALSE) else character(0)
}

#' Runs one analysis in a child process and returns its results.
#' `progress` (a function of one progress list, or TRUE for messages) is
#' given every event of the run as the command writes it (see vdx_progress).
vdx_run <- function(params, choice = "C", command = NULL, stderr = FALSE, tables = TRUE, progress = NULL) {
  events_file <- tempfile("vdx_events")
  on.exit(unlink(events_file), add = TRUE)
  args <- c(vdx_command(command), "run", "--events", "3", params, choice)
  if (!tables) args <- c(args, "--no-tables")
  on_events <- NULL
  if (!is.null(progress) && !isFALSE(progress)) {
    follow <- progress_follower()
    report <- progress_handler(progress)
    on_events <- function(lines) for (line in lines) report(follow(parse_event(line, events_file, NA)))
  }
  from_events <- function(status, collected) {
    failure <- run_failure(vdx_read_events(events_file))
    if (is.null(failure)) NULL else failure_error(failure, status, collected)
  }
  call_command(args, stderr, events = events_file, on_events = on_events, failed = from_events)
  events <- vdx_read_events(events_file)
  closed <- vapply(Filter(function(e) identical(e$event, "file_closed"), events), function(e) e$path, "")
  log <- closed[grepl("^VDX_log_", basename(closed))]
  if (length(log) == 0) stop("the run's events name no run log", call. = FALSE)
  base <- basename(log[1])
  result <- read_run(dirname(log[1]), substr(base, 9, nchar(base) - 4), events)
  attr(result, "events") <- events
  result
}

# One JSON line of the events as a list.
parse_event <- function(line, path, i) {
  tryCatch(jsonlite::fromJSON(line, simplifyVector = TRUE),
           error = function(e) stop(path, " line ", i, ": not an event: ", conditionMessage(e), call. = FALSE))
}

#' The events of a run: its events file events_EXT.jsonl, or what
#' `vardelmotrix run --events FD` wrote; a list with one list an event
#' (JSON line), in the run's order.
vdx_read_events <- function(path) {
  lines <- readLines(path, warn = FALSE, encoding = "UTF-8")
  lines <- lines[nzchar(trimws(lines))]
  lapply(seq_along(lines), function(i) parse_event(lines[i], path, i))
}

# The value after the "::" of the first log line holding `label` (NA
# without one); with `convert` (as.integer or as.numeric) a number, text
# that is none an error naming the log's line.
value_after <- function(log, label, convert = NULL, path = "") {
  at <- grep(label, log, fixed = TRUE)
  if (length(at) == 0) return(if (is.null(convert)) NA else convert(NA))
  text <- trimws(sub(".*::", "", log[at[1]]))
  if (is.null(convert)) return(text)
  value <- suppressWarnings(convert(text))
  if (is.na(value) && !is.nan(value))
    file_problem(path, at[1], sprintf("'%s' after '%s' is not a number", text, trimws(label)))
  value
}

run_parameters <- function(log, path = "") {
  after <- function(label) {
    i <- grep(label, log, fixed = TRUE)
    if (length(i) && i[1] < length(log)) trimws(log[i[1] + 1]) else NA_character_
  }
  p <- list(
    ext = value_after(log, "extension used on filenames ::"),
    mmp_file = after("name and location of the MMprime matrix ::"),
    exclusion_file = after("name and location of the exclusion file ::"),
    l_id = value_after(log, "length of the identification field", as.integer, path),
    min_cluster = value_after(log, "minimum cluster size    ", as.integer, path),
    n_ind = value_after(log, "number of individuals                        ::", as.integer, path),
    n_snp = value_after(log, "number of SNPs on which this matrix is based", as.integer, path),
    significant = value_after(log, "NUMBER OF SIGNIFICANT EIGENVALUES ::", as.integer, path),
    critical_value = value_after(log, "critical value -0.00016 + 2.7/m + 2.3/n_snp ::", as.numeric, path))
  p
}

# The identifier in columns 1..l_id, the named integer codes, then numbers
# to the end of the line. After the identifier every field is apart from the
# one before it by a blank (a code that fills its field gets one, and then
# takes one column more), so the fields are taken at blanks there. Read in
# compiled code, each text as as.numeric() reads it. `numbers` is how many
# numbers a line holds (NULL: as many as on the first line).
identifier_frame <- function(path, l_id, codes, prefix, numbers = NULL) {
  if (!file.exists(path)) stop("cannot read ", path, ": no such file", call. = FALSE)
  file <- .Call(C_read_identifier_file, path, as.integer(l_id), length(codes),
                if (is.null(numbers)) -1L else as.integer(numbers))
  if (is.character(file)) file_problem(path, attr(file, "line"), file)
  fields <- file[[2]]
  numbers <- length(fields) - length(codes)
  names(fields) <- c(codes, paste0(prefix, seq_len(numbers) - 1L))[seq_along(fields)]
  list2DF(c(list(id = file[[1]]), fields), nrow = length(file[[1]]))
}

# The matrix is read in compiled code: a million fields are too many for
# R's vector passes to stay a small part of the run. As as.data.frame() of
# the matrix would: identifiers that repeat made unique as row names.
read_distance_matrix <- function(path, l_id) {
  if (!file.exists(path)) stop("cannot read ", path, ": no such file", call. = FALSE)
  file <- .Call(C_read_distance_file, path, as.integer(l_id))
  if (is.character(file)) file_problem(path, attr(file, "line"), file)
  frame <- structure(file[[3]], names = file[[1]], class = "data.frame")
  attr(frame, "row.names") <- if (anyDuplicated(file[[2]])) make.unique(file[[2]]) else file[[2]]
  frame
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

# A file of lines "I5, then one number in width - 5 columns": the
# eigenvalue and eigengap files. A code of asterisks (too wide for its
# field) is NA; other text that is no number is an error naming its line.
numbered_file <- function(path, width, index, value) {
  lines <- read_lines_crlf(path)
  long <- which(nchar(lines, type = "bytes") != width)
  if (length(long))
    file_problem(path, long[1], sprintf("the line is %d characters, not %d", nchar(lines[long[1]], type = "bytes"),
                                        width))
  codes <- trimws(substr(lines, 1, 5))
  numbers <- trimws(substr(lines, 6, width))
  number <- suppressWarnings(as.numeric(sub("([0-9])([+-][0-9]{3})$", "\\1E\\2", numbers)))
  bad <- which(!grepl("^[+-]?[0-9]{1,9}$", codes) & !grepl("^[*]+$", codes))
  if (length(bad)) file_problem(path, bad[1], sprintf("the %s, '%s', is not an integer", index, codes[bad[1]]))
  bad <- which(is.na(number) & !is.nan(number))
  if (length(bad)) file_problem(path, bad[1], sprintf("the %s, '%s', is not a number", value, numbers[bad[1]]))
  frame <- data.frame(as.integer(ifelse(grepl("^[*]+$", codes), NA, codes)), number)
  names(frame) <- c(index, value)
  frame
}

#' Reads the files of an earlier run.
vdx_read <- function(dir, ext) read_run(dir, ext)

# The files of a run. Its facts (parameters and identification length, the
# choice that ran, the significant dimensions, the critical value) are
# those its events tell: `events` (vdx_run's) when given, else the events
# file events_EXT.jsonl the command keeps beside the results; the log is
# then read only when it is there. A directory written before the command
# kept that file is the one case whose facts come from the log's lines.
read_run <- function(dir, ext, events = NULL) {
  file <- function(prefix, suffix) result_file(dir, prefix, ext, suffix)
  log_path <- file("VDX_log_", ".txt")
  kept <- events_path(dir, ext)
  if (is.null(events) && file.exists(kept)) events <- vdx_read_events(kept)
  refuse_failed_run(events, kept)
  p <- event_parameters(events)
  clustered <- clustered_by(events)
  if (!is.null(p$l_id_used) && !is.na(clustered)) {
    log <- if (file.exists(log_path)) read_lines_crlf(log_path) else character(0)
    l_id <- as.integer(p$l_id_used)
  } else {
    log <- read_lines_crlf(log_path)
    p <- utils::modifyList(run_parameters(log, log_path), p)
    if (is.na(clustered)) clustered <- any(startsWith(log, "CONTINUING WITH DETERMINING CLUSTERS"))
    if (is.na(p$l_id)) stop(log_path, " does not give the length of the identification field", call. = FALSE)
    l_id <- max(0L, min(35L, p$l_id))
  }
  p$l_id_used <- l_id
  vectors <- file("significant_eigenvector_", ".txt")
  r <- list(
    directory = dir, ext = formatC(substr(ext, 1, 5), width = -5), log = log, parameters = p,
    eigenvalues = numbered_file(file("significant_eigenvalues_", ".txt"), 18, "number", "eigenvalue"),
    eigengaps = numbered_file(file("eigen_gap_", ".txt"), 25, "index", "gap"),
    eigenvectors = identifier_frame(vectors, l_id, c("sex", "status", "group"), "ev"),
    clusters = NULL, minimum_distance = NULL, distance = NULL,
    problems = manifest_problems(dir, ext))
  n_ev <- sum(startsWith(names(r$eigenvectors), "ev"))
  if (nrow(r$eigenvectors) && n_ev != nrow(r$eigenvalues)) {
    # One loading per significant eigenvalue on every line: the file that
    # holds fewer is the one cut short.
    if (nrow(r$eigenvalues) < n_ev)
      file_problem(file("significant_eigenvalues_", ".txt"), nrow(r$eigenvalues) + 1,
                   sprintf("missing: the file ends after %d eigenvalues, and the eigenvector file holds %d loadings a line",
                           nrow(r$eigenvalues), n_ev))
    file_problem(vectors, 1, sprintf("%d loadings, and the eigenvalue file holds %d eigenvalues", n_ev,
                                     nrow(r$eigenvalues)))
  }
  for (problem in r$problems) warning(problem, call. = FALSE)
  # The facts say which analysis wrote the files: one directory may hold
  # the files of both choices under one extension.
  if (clustered) {
    r$clusters <- identifier_frame(file("clusters_", ".txt"), l_id, c("sex", "status", "group", "cluster"), "ev", n_ev)
    md <- identifier_frame(file("minimum_distance_", ".txt"), l_id, c("sex", "status", "group"), "d", 2)
    names(md)[names(md) == "d0"] <- "other_status"
    names(md)[names(md) == "d1"] <- "same_status"
    r$minimum_distance <- md
    # The three files hold the individuals of the analysis in one order, one
    # line each: a file with fewer lines was cut short at a line end.
    counts <- c(nrow(r$eigenvectors), nrow(r$clusters), nrow(md))
    paths <- c(vectors, file("clusters_", ".txt"), file("minimum_distance_", ".txt"))
    most <- which.max(counts)
    short <- which(counts < counts[most])
    if (length(short))
      file_problem(paths[short[1]], counts[short[1]] + 1,
                   sprintf("missing: the file ends after %d individuals, and %s holds %d", counts[short[1]],
                           basename(paths[most]), counts[most]))
  } else {
    matrix <- file("distance_", ".matrix")
    r$distance <- read_distance_matrix(matrix, l_id)
    status <- r$eigenvectors$status
    cases <- sum(status == 2, na.rm = TRUE)
    controls <- sum(status == 1, na.rm = TRUE)
    shape <- c(min(cases, controls), max(cases, controls))
    if (nrow(r$distance) != shape[1] || ncol(r$distance) != shape[2]) {
      # Rows: the smaller status group, columns: the larger. The file with
      # fewer lines than the other's counts was cut short.
      has <- sprintf("%d rows by %d columns", nrow(r$distance), ncol(r$distance))
      if (ncol(r$distance) == shape[2] && nrow(r$distance) < shape[1])
        file_problem(matrix, nrow(r$distance) + 2,
                     sprintf("missing: the matrix ends after %s, and the eigenvector file holds %d cases and %d controls",
                             has, cases, controls))
      file_problem(vectors, nrow(r$eigenvectors) + 1,
                   sprintf("the file ends after %d individuals, %d cases and %d controls, and the distance matrix has %s",
                           nrow(r$eigenvectors), cases, controls, has))
    }
  }
  if (!is.null(events)) attr(r, "events") <- events
  structure(r, class = "vdx_results")
}

# How many dimensions the data support and how many the run uses, and why
# they differ, in the words of the command's summary.
vdx_dimensions_text <- function(significant, used, fewest = 2L) {
  text <- sprintf("%d significant by the eigengap heuristic", significant)
  if (significant == 0L) text <- paste0(text, " (no ancestry structure found)")
  text <- sprintf("%s, %d used", text, used)
  if (used > significant)
    text <- sprintf(paste0("%s: a run uses at least %d, and the heuristic found no structure along %d of them: ",
                           "noise, which adds to every distance and can make ordinary individuals look like outliers"),
                    text, fewest, used - significant)
  else if (used < significant)
    text <- paste0(text, ": the most the parameter file allows (maximum number of significant dimensions)")
  text
}

print.vdx_results <- function(x, ...) {
  used <- nrow(x$eigenvalues) - 1L
  significant <- x$parameters$significant
  cat(sprintf("vardelmotrix run '%s' in %s: %d individuals, %s\n",
              trimws(x$ext), x$directory, nrow(x$eigenvectors),
              if (!is.null(x$clusters)) sprintf("%d clusters", length(unique(x$clusters$cluster)))
              else sprintf("distance matrix %d x %d", nrow(x$distance), ncol(x$distance))))
  cat("dimensions:",
      if (is.na(significant)) sprintf("%d used (the run log does not say how many are significant)", used)
      else vdx_dimensions_text(significant, used), "\n")
  invisible(x)
}

# A ratio of controls to cases as `vardelmotrix match` takes it: a number
# (Inf for no bound; 1/3 is written "1/3", so that it stays exact) or its
# text ("2", "0.5", "1/3", "inf").
match_ratio <- function(value, name, infinite) {
  if (is.character(value) && length(value) == 1 && !is.na(value)) {
    # A number, or a number over a number: "2", "0.5", "1/3".
    parts <- regmatches(value, regexec("^([0-9]+(\\.[0-9]*)?|\\.[0-9]+)(/([0-9]+(\\.[0-9]*)?))?$", value))[[1]]
    number <- NA_real_
    if (value %in% c("inf", "Inf")) number <- Inf
    if (length(parts)) number <- as.numeric(parts[2]) / (if (nzchar(parts[5])) as.numeric(parts[5]) else 1)
    if (is.na(number) || is.infinite(number) && !value %in% c("inf", "Inf"))
      stop(name, " is a ratio such as 0, 2, 0.5, \"1/3\" or Inf, not \"", value, "\"", call. = FALSE)
    text <- value
  } else if (is.numeric(value) && length(value) == 1 && !is.na(value) && value >= 0) {
    number <- value
    inverse <- 1 / value
    text <- if (is.infinite(value)) "inf"
      else if (value > 0 && value < 1 && abs(inverse - round(inverse)) < 1e-9 * inverse) paste0("1/", round(inverse))
      else sprintf("%.15g", value)
  } else stop(name, " is one ratio of 0 or more, not ", deparse(value), call. = FALSE)
  if (is.infinite(number) && !infinite) stop(name, " is a finite ratio", call. = FALSE)
  list(number = number, text = text)
}

# The command line of `vardelmotrix match` for the limits given, checked
# first so that a wrong value is an error before anything runs.
match_arguments <- function(input, min_controls, max_controls, omit_fraction, caliper, within_group, individuals,
                            rows, out) {
  flag <- function(value, name) {
    if (!is.logical(value) || length(value) != 1 || is.na(value)) stop(name, " is TRUE or FALSE", call. = FALSE)
    value
  }
  path <- function(value, name) {
    if (!is.null(value) && (!is.character(value) || length(value) != 1 || is.na(value) || !nzchar(value)))
      stop(name, " is one file name", call. = FALSE)
    value
  }
  path(input, "the input")
  lo <- match_ratio(min_controls, "min_controls", infinite = FALSE)
  hi <- match_ratio(max_controls, "max_controls", infinite = TRUE)
  if (lo$number > hi$number * (1 + 1e-9))
    stop("min_controls (", lo$text, ") is above max_controls (", hi$text, ")", call. = FALSE)
  if (!is.numeric(omit_fraction) || length(omit_fraction) != 1 || is.na(omit_fraction) || omit_fraction < 0 ||
      omit_fraction > 0.999999)
    stop("omit_fraction is a fraction from 0 to 0.999999", call. = FALSE)
  if (!is.null(caliper) && (!is.numeric(caliper) || length(caliper) != 1 || is.na(caliper) || caliper < 0 ||
                            is.infinite(caliper)))
    stop("caliper is a distance of 0 or more", call. = FALSE)
  if (!is.null(rows) && !identical(rows, "cases") && !identical(rows, "controls"))
    stop("rows is \"cases\" or \"controls\"", call. = FALSE)
  c("match", input, "--min-controls", lo$text, "--max-controls", hi$text,
    if (omit_fraction > 0) c("--omit-fraction", sprintf("%.15g", omit_fraction)),
    if (!is.null(caliper)) c("--caliper", sprintf("%.17g", caliper)),
    if (flag(within_group, "within_group")) "--within-group",
    if (!is.null(path(individuals, "individuals"))) c("--individuals", individuals),
    if (!is.null(rows)) c("--rows", rows),
    if (!is.null(path(out, "out"))) c("--out", out))
}

# A matched-set file: identifier and set number per line, NA for a control
# left unmatched.
read_matched_sets <- function(path) {
  parts <- strsplit(trimws(read_lines_crlf(path)), "[ \t]+")
  bad <- which(lengths(parts) != 2)
  if (length(bad)) file_problem(path, bad[1], "not an identifier and a set label")
  set <- vapply(parts, `[`, "", 2)
  set[set == "NA"] <- NA_character_
  data.frame(id = vapply(parts, `[`, "", 1), set = set, stringsAsFactors = FALSE)
}

#' Turns a matching run into matched sets through `vardelmotrix match`; the
#' file written and its counts, from the command's events, are attr(, "facts").
vdx_match <- function(params, min_controls = 0, max_controls = Inf, omit_fraction = 0, caliper = NULL,
                      within_group = FALSE, individuals = NULL, rows = NULL, out = NULL, command = NULL,
                      stderr = FALSE) {
  args <- match_arguments(params, min_controls, max_controls, omit_fraction, caliper, within_group, individuals,
                          rows, out)
  events_file <- tempfile("vdx_match")
  on.exit(unlink(events_file), add = TRUE)
  told <- function(name) Filter(function(e) identical(e$event, name), vdx_read_events(events_file))
  from_events <- function(status, collected) {
    failed <- told("match_failed")
    if (!length(failed)) return(NULL)
    e <- vdx_error(paste("vardelmotrix match:", failed[[1]]$problem), status, collected)
    e$problem <- failed[[1]]$problem
    e
  }
  summary <- call_command(c(vdx_command(command), args, "--events", "3"), stderr, events = events_file,
                          failed = from_events)
  matched <- told("matched")
  if (length(matched) != 1) stop("the matching's events name no matched-set file", call. = FALSE)
  sets <- read_matched_sets(matched[[1]]$file)
  attr(sets, "summary") <- summary
  attr(sets, "facts") <- matched[[1]]
  sets
}
