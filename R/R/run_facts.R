# A run's facts from its events: the JSON lines `vardelmotrix run` keeps in
# events_EXT.jsonl beside the results (and writes to --events FD as the run
# goes): the parameters as the library read them, the cohort, the
# dimensions with the critical value, which choice ran and, for a run the
# library ended on an error, its routine, file and problem.

events_path <- function(dir, ext) result_file(dir, "events_", ext, ".jsonl")

last_event <- function(events, name) {
  found <- Filter(function(e) identical(e$event, name), events)
  if (length(found)) found[[length(found)]] else NULL
}

# The run_failed event of a run the library ended on an error, else NULL.
run_failure <- function(events) last_event(events, "run_failed")

# Whether the run was a clustering, as its first event tells; for events
# without it, whether the clustering step ran; NA when they do not say.
clustered_by <- function(events) {
  began <- last_event(events, "run_began")
  if (!is.null(began)) return(isTRUE(began$clusters))
  steps <- vapply(Filter(function(e) identical(e$event, "step_began"), events), function(e) e$step, "")
  if (length(steps)) "determine_clusters" %in% steps else NA
}

# The facts a run log would give, under the names run_parameters() gives
# them, with l_id_used, output, max_dimensions, snp_number (as given; -1:
# from the data), n_analysis and choice; those the events do not tell are
# left out.
event_parameters <- function(events) {
  p <- list()
  given <- last_event(events, "parameters")
  if (!is.null(given))
    p[c("ext", "mmp_file", "exclusion_file", "output_directory", "l_id", "l_id_used", "min_cluster", "output",
        "max_dimensions", "snp_number")] <-
      given[c("ext", "mmp_file", "exclusion_file", "output_directory", "l_id", "l_id_used", "min_cluster", "output",
              "max_dimensions", "snp_number")]
  cohort <- last_event(events, "cohort")
  if (!is.null(cohort)) p[c("n_ind", "n_analysis")] <- cohort[c("individuals", "in_analysis")]
  dims <- last_event(events, "dimensions")
  if (!is.null(dims)) {
    p$significant <- as.integer(dims$significant)
    if (!is.null(dims$critical_value)) {
      p$critical_value <- as.numeric(dims$critical_value)
      p$n_snp <- as.integer(dims$snps)
    }
  }
  began <- last_event(events, "run_began")
  if (!is.null(began)) p$choice <- began$choice
  p
}

# The error of a run the library ended: class vdx_error, its message
# composed of the run_failed event's parts as the library composes it, with
# `routine`, `file` (NULL without one), `line` (NULL without one) and
# `problem`.
failure_error <- function(failure, status, stderr) {
  file <- if (nzchar(failure$file)) failure$file else NULL
  line <- if (failure$line > 0) failure$line else NULL
  where <- if (is.null(file)) "" else paste0(': file "', file, '"', if (is.null(line)) "" else paste0(", line ", line))
  e <- vdx_error(sprintf("vardelmotrix: error in %s%s: %s", failure$routine, where, failure$problem), status, stderr)
  e[c("routine", "problem")] <- failure[c("routine", "problem")]
  e["file"] <- list(file)
  e["line"] <- list(line)
  e
}

# A directory whose events file says the run ended on an error holds no
# run's results.
refuse_failed_run <- function(events, path) {
  failure <- run_failure(events)
  if (is.null(failure)) return(invisible())
  where <- if (nzchar(failure$file)) sprintf(" (file '%s')", failure$file) else ""
  stop(structure(class = c("vdx_file_error", "error", "condition"),
                 list(message = sprintf("%s: the run ended on an error in %s%s: %s", path, failure$routine, where,
                                        failure$problem),
                      call = NULL, file = path, line = NA_real_, problem = failure$problem)))
}
