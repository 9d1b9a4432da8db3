# The progress of `vardelmotrix run` from its events (`--events FD`, one
# JSON object a line): each event becomes a list with `kind`, `elapsed`,
# `text` and the fields of its kind; `event` is the event itself.

# A function that turns a run's events, given in the run's order, into
# progress: the times a decomposition or a pass took come from the events
# that began them.
progress_follower <- function() {
  began <- numeric(0)
  pass_began <- NULL
  function(e) {
    t <- if (is.null(e$t)) NA_real_ else as.numeric(e$t)  # the events file keeps no times
    p <- function(kind, text, ...) c(list(kind = kind, elapsed = t, text = text), list(...), list(event = e))
    name <- e$event
    if (identical(name, "step_began")) return(p("step", e$step))
    if (name %in% c("decomposition_began", "decomposition_ended")) {
      solver <- if (identical(e$call, "all_eigenvalues")) "eigenvalues" else "eigenvectors"
      text <- sprintf("%s, %d x %d", solver, e$n, e$n)
      if (identical(name, "decomposition_began")) {
        began <<- c(began, t)
        return(p("solver started", text, solver = solver, size = e$n, kept = e$kept))
      }
      took <- NULL
      if (length(began)) {
        took <- t - began[length(began)]
        began <<- began[-length(began)]
      }
      return(p("solver finished", text, solver = solver, size = e$n, kept = e$kept, took = took))
    }
    if (identical(name, "clustering_pass")) {
      pass_began <<- t
      return(p("pass", sprintf("clustering pass %d: %d individuals not yet assigned", e$pass, e$individuals),
               number = e$pass, size = e$individuals))
    }
    if (identical(name, "cluster")) {
      text <- sprintf("cluster %d: %d individuals, %s, %d remaining", e$cluster, e$size,
                      if (isTRUE(e$small)) "small" else "homogeneous", e$remaining)
      return(p("cluster", text, number = e$cluster, size = e$size, small = e$small, remaining = e$remaining,
               took = if (is.null(pass_began)) NULL else t - pass_began))
    }
    if (identical(name, "run_ended")) return(p("finished", "run finished", status = e$status))
    p("note", name)
  }
}

#' The progress of every event of a run (vdx_read_events, or
#' attr(result, "events")), in the run's order.
vdx_progress <- function(events) {
  follow <- progress_follower()
  lapply(events, follow)
}

# The handler of `progress` in vdx_run: a function of one progress list, or
# TRUE for a message per event that is more than a note.
progress_handler <- function(progress) {
  if (is.function(progress)) return(progress)
  function(e) if (!identical(e$kind, "note")) message(sprintf("[%7.1f s] %s", e$elapsed, e$text))
}

# A function that gives the whole lines written to `path` since it was last
# called (a line the command has not finished yet waits for the next call).
new_lines_of <- function(path) {
  offset <- 0
  function() {
    size <- file.size(path)
    if (is.na(size) || size <= offset) return(character(0))
    con <- file(path, "rb")
    on.exit(close(con))
    seek(con, offset)
    bytes <- readBin(con, "raw", size - offset)
    ends <- which(bytes == as.raw(10))
    if (!length(ends)) return(character(0))
    last <- ends[length(ends)]
    offset <<- offset + last
    lines <- strsplit(rawToChar(bytes[seq_len(last)]), "\n", fixed = TRUE)[[1]]
    Encoding(lines) <- "UTF-8"
    lines[nzchar(trimws(lines))]
  }
}
