# The progress lines of `vardelmotrix run` as events. On a pipe every line
# of the command's progress is "[ELAPSED s] TEXT"; see vdx_progress_line.

duration_pattern <- "(< 0\\.01 s|[0-9.]+ s|[0-9]+ min [0-9]+ s|[0-9]+ h [0-9]+ min)"

# A duration as the command prints it, in seconds ("< 0.01 s" is 0).
progress_seconds <- function(text) {
  if (startsWith(text, "<")) return(0)
  parts <- as.numeric(regmatches(text, gregexpr("[0-9.]+", text))[[1]])
  if (grepl(" h ", text, fixed = TRUE)) return(parts[1] * 3600 + parts[2] * 60)
  if (grepl(" min ", text, fixed = TRUE)) return(parts[1] * 60 + parts[2])
  parts[1]
}

# The groups of `pattern` in `text`, NULL when it does not match.
progress_groups <- function(pattern, text) {
  m <- regmatches(text, regexec(pattern, text))[[1]]
  if (length(m)) m[-1] else NULL
}

#' One progress line of the command as a list, NULL for other lines.
vdx_progress_line <- function(line) {
  stamp <- progress_groups("^\\[ *([0-9]+\\.[0-9]) s\\] (.*)$", sub("\r$", "", line))
  if (is.null(stamp)) return(NULL)
  event <- list(kind = "note", elapsed = as.numeric(stamp[1]), text = stamp[2])
  text <- stamp[2]
  solver <- paste0("^  (eigenvalues|[0-9]+ significant eigenvectors?)(?: of (?:the group|a candidate cluster))?, ",
                   "([0-9]+) x [0-9]+")
  if (identical(text, "run finished")) {
    event$kind <- "finished"
  } else if (!is.null(g <- progress_groups(paste0(solver, ": ", duration_pattern, " \\(estimated ",
                                                  duration_pattern, "\\)$"), text))) {
    event <- c(event, list(solver = if (g[1] == "eigenvalues") "eigenvalues" else "eigenvectors",
                           size = as.integer(g[2]), took = progress_seconds(g[3]),
                           estimate = progress_seconds(g[4])))
    event$kind <- "solver finished"
  } else if (!is.null(g <- progress_groups(paste0(solver, ": about ", duration_pattern, "$"), text))) {
    event <- c(event, list(solver = if (g[1] == "eigenvalues") "eigenvalues" else "eigenvectors",
                           size = as.integer(g[2]), estimate = progress_seconds(g[3])))
    event$kind <- "solver started"
  } else if (!is.null(g <- progress_groups(paste0("^  clustering pass ([0-9]+): ([0-9]+) individuals not yet ",
                                                  "assigned(?:; the decompositions of the group about ",
                                                  duration_pattern, ")?$"), text))) {
    event <- c(event, list(number = as.integer(g[1]), size = as.integer(g[2]),
                           estimate = if (nzchar(g[3])) progress_seconds(g[3]) else NULL))
    event$kind <- "pass"
  } else if (!is.null(g <- progress_groups(paste0("^  cluster ([0-9]+): ([0-9]+) individuals, (homogeneous|small), ",
                                                  "([0-9]+) remaining(?: \\(pass [0-9]+: ", duration_pattern,
                                                  "\\))?$"), text))) {
    event <- c(event, list(number = as.integer(g[1]), size = as.integer(g[2]), small = g[3] == "small",
                           remaining = as.integer(g[4]), took = if (nzchar(g[5])) progress_seconds(g[5]) else NULL))
    event$kind <- "cluster"
  } else if (grepl("^[A-Z][A-Z]+ ", text)) {
    event$kind <- "step"
  }
  event
}

# A standard-error sink that also hands every progress line, as an event,
# to `progress` (a function of one event; TRUE: a message per event).
with_progress <- function(stderr, progress) {
  report <- if (is.function(progress)) progress else function(e) message(sprintf("[%7.1f s] %s", e$elapsed, e$text))
  function(line) {
    event <- vdx_progress_line(line)
    if (!is.null(event)) report(event)
    if (is.function(stderr)) stderr(line) else if (isTRUE(stderr)) message(line)
  }
}
