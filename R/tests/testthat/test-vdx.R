# The R package against the command and the files it writes. Needs
# VDX_COMMAND (the built command); a small cohort is simulated once.

command <- Sys.getenv("VDX_COMMAND")
if (!nzchar(command)) stop("VDX_COMMAND names no built command")

cohort <- tempfile("vdx_cohort")
dir.create(cohort)
old <- setwd(cohort)
status <- system2(command, c("simulate", "-n", "90", "-s", "3000", "--fst", "0.1", "--exclude", "2", "--seed", "11",
                             "--outliers", "1", "--name", "cohort", "--ext", "r1", "--results", "out/",
                             "--min-cluster", "10"), stdout = FALSE, stderr = FALSE)
stopifnot(status == 0)
setwd(old)

in_cohort <- function(code) {
  old <- setwd(cohort)
  on.exit(setwd(old))
  force(code)
}

crlf <- function(name) {
  bytes <- readBin(file.path(cohort, "out", name), "raw", file.info(file.path(cohort, "out", name))$size)
  text <- rawToChar(bytes)
  expect_true(endsWith(text, "\r\n"))
  strsplit(sub("\r\n$", "", text), "\r\n", fixed = TRUE)[[1]]
}

test_that("a clustering run gives every file as data frames, fields as written", {
  seen <- character(0)
  r <- in_cohort(vdx_run("cohort_params.txt", "C", stderr = function(l) seen <<- c(seen, l)))
  expect_true(any(grepl("ASSIGN THE CLUSTERS TO THE INDIVIDUALS", seen)))
  expect_s3_class(r, "vdx_results")
  lines <- crlf("significant_eigenvector_r1   .txt")
  expect_identical(r$eigenvectors$id, sub(" +$", "", substr(lines, 1, 6)))
  expect_type(r$eigenvectors$id, "character")
  n_ev <- (nchar(lines[1]) - 13) %/% 13
  for (j in seq_len(n_ev))
    expect_equal(r$eigenvectors[[paste0("ev", j - 1)]], as.numeric(substr(lines, 14 + 13 * (j - 1), 13 + 13 * j)))
  expect_identical(r$eigenvectors$status, as.integer(substr(lines, 10, 11)))
  cl <- crlf("clusters_r1   .txt")
  expect_identical(r$clusters$cluster, as.integer(substr(cl, 16, 21)))
  md <- crlf("minimum_distance_r1   .txt")
  expect_equal(r$minimum_distance$other_status, as.numeric(substr(md, 14, 26)))
  expect_equal(r$minimum_distance$same_status, as.numeric(substr(md, 27, 39)))
  expect_identical(r$eigenvalues$number, 0:(n_ev - 1L))
  gaps <- crlf("eigen_gap_r1   .txt")
  expect_equal(r$eigengaps$gap, as.numeric(substr(gaps, 6, 25)))
  expect_identical(r$parameters$l_id, 6L)
  expect_identical(r$parameters$min_cluster, 10L)
  expect_null(r$distance)
  expect_identical(vdx_read(file.path(cohort, "out"), "r1")$clusters, r$clusters)

  files <- vdx_plot(r, dir = tempdir())
  expect_length(files, 3)
  for (f in files) expect_identical(readBin(f, "raw", 4), as.raw(c(0x89, 0x50, 0x4e, 0x47)))
})

test_that("a matching run gives the distance matrix with its identifiers", {
  r <- in_cohort(vdx_run("cohort_params.txt", "M", tables = FALSE))
  lines <- crlf("distance_r1   .matrix")
  expect_identical(colnames(r$distance), strsplit(trimws(lines[1]), " +")[[1]])
  expect_identical(rownames(r$distance), substr(lines[-1], 1, 6))
  expect_equal(unname(unlist(r$distance[1, ])), as.numeric(strsplit(trimws(substring(lines[2], 7)), " +")[[1]]))
  expect_null(r$clusters)
})

test_that("a failure is an R error with the library's message, and the session goes on", {
  dir <- tempfile("vdx_bad")
  dir.create(file.path(dir, "out"), recursive = TRUE)
  writeLines(c("bad01", '"out/"', '"missing.mmp"', '"none.txt"', "6", "10", "1", "-1", "-1"), file.path(dir, "p.txt"))
  old <- setwd(dir)
  on.exit(setwd(old))
  e <- tryCatch(vdx_run("p.txt", "C"), vdx_error = function(e) e)
  expect_s3_class(e, "vdx_error")
  expect_identical(e$status, 2L)
  expect_match(conditionMessage(e), "^vardelmotrix: error in read_mmp_matrix")
  expect_match(conditionMessage(e), "missing.mmp", fixed = TRUE)
  # The parts are the run_failed event's, and compose the library's line.
  expect_identical(list(e$routine, e$file), list("read_mmp_matrix", "missing.mmp"))
  expect_true(conditionMessage(e) %in% e$stderr)
  expect_match(conditionMessage(e), e$problem, fixed = TRUE)
  kept <- vdx_read_events(file.path("out", "events_bad01.jsonl"))
  expect_identical(kept[[length(kept)]]$problem, e$problem)
  # The directory of a failed run is no run's results.
  expect_error(vdx_read("out", "bad01"), "ended on an error in read_mmp_matrix", class = "vdx_file_error")
  expect_error(vdx_run("p.txt", command = file.path(dir, "no-such-command")), class = "vdx_error")
})

# What is wrong with matched sets against the limits they were made under,
# from the run's distance matrix and statuses: one text per broken rule.
set_problems <- function(sets, r, limits) {
  m <- as.matrix(r$distance)
  everyone <- c(rownames(m), colnames(m))
  status <- r$eigenvectors$status[match(sets$id, r$eigenvectors$id)]
  group <- r$eigenvectors$group[match(sets$id, r$eigenvectors$id)]
  problems <- character(0)
  if (!setequal(sets$id, everyone) || anyDuplicated(sets$id)) problems <- "not everyone once"
  unmatched <- is.na(sets$set)
  if (any(status[unmatched] == 2)) problems <- c(problems, "a case unmatched")
  omit <- if (is.null(limits$omit_fraction)) 0 else limits$omit_fraction
  if (sum(unmatched) > floor(omit * sum(status == 1))) problems <- c(problems, "too many controls unmatched")
  ratio <- function(x, default) if (is.null(x)) default else eval(parse(text = as.character(x)))
  lo <- ratio(limits$min_controls, 0)
  hi <- ratio(limits$max_controls, Inf)
  for (k in unique(sets$set[!unmatched])) {
    members <- which(sets$set == k)
    cases <- sets$id[members][status[members] == 2]
    controls <- sets$id[members][status[members] == 1]
    shape <- sprintf("set %s (%d:%d)", k, length(cases), length(controls))
    if (!length(cases) || !length(controls) || length(cases) > 1 && length(controls) > 1)
      problems <- c(problems, paste(shape, "is not one case or one control with partners"))
    per_case <- length(controls) / length(cases)
    if (per_case > hi + 1e-9 || per_case < lo - 1e-9) problems <- c(problems, paste(shape, "breaks the ratios"))
    d <- if (cases[1] %in% rownames(m)) m[cases, controls] else m[controls, cases]
    if (!is.null(limits$caliper) && max(d) > limits$caliper) problems <- c(problems, paste(shape, "breaks the caliper"))
    if (isTRUE(limits$within_group) && length(unique(group[members])) > 1)
      problems <- c(problems, paste(shape, "joins groups"))
  }
  problems
}

test_that("vdx_match passes the limits and gives sets that keep them", {
  r <- in_cohort(vdx_run("cohort_params.txt", "M"))
  default <- in_cohort(vdx_match("cohort_params.txt"))
  expect_length(set_problems(default, r, list()), 0)
  expect_type(default$set, "character")
  far <- max(apply(as.matrix(r$distance), 2, min))  # the case farthest from every control
  cases <- list(
    list(max_controls = 1),
    list(min_controls = "1/2", max_controls = 3),
    list(min_controls = 1 / 2, max_controls = "3"),
    list(max_controls = 2, omit_fraction = 0.2),
    list(caliper = far * 1.01, omit_fraction = 0.2),
    list(within_group = TRUE, omit_fraction = 0.05))
  for (limits in cases) {
    label <- paste(names(limits), limits, collapse = ", ")
    sets <- in_cohort(do.call(vdx_match, c(list("cohort_params.txt"), limits)))
    expect_identical(set_problems(sets, r, limits), character(0), label = label)
    # The limits reached the command: without them the sets break them (the
    # caliper aside, which the optimal sets keep anyway here).
    if (is.null(limits$caliper))
      expect_gt(length(set_problems(default, r, limits)), 0, label = label)
    else expect_match(attr(sets, "summary"), "caliper", all = FALSE)
    # What is returned is the file the command wrote.
    expect_identical(sets[c("id", "set")], vardelmotrix:::read_matched_sets(file.path(cohort, "out", "fullmatch_r1   .txt")))
  }
  expect_true(any(is.na(in_cohort(vdx_match("cohort_params.txt", omit_fraction = 0.2))$set)))
  # The matching's facts are its events': the file written and the counts
  # of the sets it holds.
  facts <- attr(default, "facts")
  expect_identical(facts$file, "out/fullmatch_r1   .txt")
  expect_identical(facts$sets, length(unique(default$set[!is.na(default$set)])))
  expect_identical(facts$cases + facts$controls, nrow(default))
  expect_identical(facts$controls - facts$matched_controls, sum(is.na(default$set)))
  expect_identical(facts$excluded, 2L)

  # Limits no matching meets: the command's problem, status 5.
  e <- tryCatch(in_cohort(vdx_match("cohort_params.txt", caliper = far / 2)), vdx_error = function(e) e)
  expect_s3_class(e, "vdx_error")
  expect_identical(e$status, 5L)
  expect_match(conditionMessage(e), "within the caliper")
  expect_match(paste(e$stderr, collapse = "\n"), e$problem, fixed = TRUE)

  # Values refused before anything runs (the command named does not exist).
  refused <- list(
    list(min_controls = -1, "min_controls is one ratio"), list(min_controls = "two", "min_controls is a ratio such as"),
    list(min_controls = Inf, "min_controls is a finite ratio"), list(max_controls = "1/0", "max_controls is a ratio"),
    list(min_controls = 3, max_controls = 2, "min_controls \\(3\\) is above max_controls \\(2\\)"),
    list(omit_fraction = 1, "omit_fraction is a fraction"), list(omit_fraction = NA, "omit_fraction is a fraction"),
    list(caliper = -0.1, "caliper is a distance"), list(caliper = c(1, 2), "caliper is a distance"),
    list(within_group = NA, "within_group is TRUE or FALSE"), list(rows = "both", "rows is"),
    list(out = 3, "out is one file name"))
  for (case in refused) {
    args <- c(list("cohort_params.txt", command = file.path(cohort, "no-such-command")), case[-length(case)])
    expect_error(do.call(vdx_match, args), case[[length(case)]], label = paste(names(case)[1], case[[1]]))
  }

  # An output file of one's own, and the matrix file as the input.
  own <- file.path(cohort, "sets.txt")
  sets <- in_cohort(vdx_match("out/distance_r1   .matrix", individuals = "out/significant_eigenvector_r1   .txt",
                              max_controls = 2, out = own))
  expect_identical(set_problems(sets, r, list(max_controls = 2)), character(0))
  expect_identical(sets[c("id", "set")], vardelmotrix:::read_matched_sets(own))

  # clogit builds its coxph call by name: survival must be attached.
  suppressPackageStartupMessages(library(survival))
  d <- merge(r$eigenvectors, in_cohort(vdx_match("cohort_params.txt", omit_fraction = 0.2)), by = "id")
  fit <- clogit(I(status == 2) ~ ev1 + strata(set), data = d)
  expect_s3_class(fit, "clogit")
  expect_identical(fit$n, sum(!is.na(d$set)))  # the unmatched controls left out
})

# A distance matrix file of the library's layout: identifiers in l_id
# columns and a blank, then ES13.5 fields, CR LF.
write_matrix <- function(path, l_id, columns, rows, fields, eol = "\r\n") {
  pad <- function(id) formatC(id, width = -l_id)
  text <- c(paste0(paste0(pad(columns), " ", collapse = ""), eol),
            paste0(pad(rows), " ", apply(fields, 1, paste, collapse = ""), eol))
  writeBin(charToRaw(paste(text, collapse = "")), path)
}

es_text <- function(mantissa, exponent, negative)
  sprintf(" %s%d.%05dE%s%02d", ifelse(negative, "-", " "), mantissa %/% 100000L, mantissa %% 100000L,
          ifelse(exponent < 0, "-", "+"), abs(exponent))

test_that("the compiled readers give what the readers in R gave", {
  # The cohort's own files, both choices.
  out <- file.path(cohort, "out")
  for (choice in c("C", "M")) {
    in_cohort(vdx_run("cohort_params.txt", choice))
    f <- function(prefix) file.path(out, paste0(prefix, "r1   .txt"))
    lines <- function(prefix) vardelmotrix:::read_lines_crlf(f(prefix))
    expect_identical(vardelmotrix:::identifier_frame(f("significant_eigenvector_"), 6L, c("sex", "status", "group"), "ev"),
                     reference_fixed_frame(lines("significant_eigenvector_"), 6L, c("sex", "status", "group"), "ev"))
    if (choice == "C") {
      expect_identical(vardelmotrix:::identifier_frame(f("clusters_"), 6L, c("sex", "status", "group", "cluster"), "ev"),
                       reference_fixed_frame(lines("clusters_"), 6L, c("sex", "status", "group", "cluster"), "ev"))
      expect_identical(vardelmotrix:::identifier_frame(f("minimum_distance_"), 6L, c("sex", "status", "group"), "d"),
                       reference_fixed_frame(lines("minimum_distance_"), 6L, c("sex", "status", "group"), "d"))
    } else {
      m <- file.path(out, "distance_r1   .matrix")
      expect_identical(vardelmotrix:::read_distance_matrix(m, 6L), reference_distance_matrix(m, 6L))
    }
  }
  # Seeded random fields over the exponents the fast path takes, signed
  # zeros, identifiers shorter than their field and one that repeats.
  set.seed(20)
  n_rows <- 37
  n_cols <- 23
  count <- n_rows * n_cols
  fields <- matrix(es_text(sample(100000:999999, count, TRUE), sample(-17:27, count, TRUE), runif(count) < 0.3),
                   n_rows, n_cols)
  fields[sample(count, 20)] <- c("  0.00000E+00", " -0.00000E+00")
  rows <- c(sprintf("R%05d", seq_len(n_rows - 2)), "short", "R00001")
  path <- tempfile(fileext = ".matrix")
  write_matrix(path, 7L, sprintf("C%d", seq_len(n_cols)), rows, fields)
  got <- vardelmotrix:::read_distance_matrix(path, 7L)
  expect_identical(got, reference_distance_matrix(path, 7L))
  expect_identical(rownames(got)[n_rows], "R00001.1")
  expect_identical(sum(1 / unlist(got) == -Inf), sum(fields == " -0.00000E+00"))
  # The same as identifier-file lines: R's own reading of each text.
  lines <- paste0(formatC(rows, width = -7), "  1 2 3", apply(fields, 1, paste, collapse = ""))
  writeLines(lines, path, sep = "\r\n")
  expect_identical(vardelmotrix:::identifier_frame(path, 7L, c("sex", "status", "group"), "ev"),
                   reference_fixed_frame(lines, 7L, c("sex", "status", "group"), "ev"))
})

test_that("matrix fields read as the correctly rounded values of their texts", {
  cases <- list(
    list("  1.41684E+00", 1.41684), list(" -1.41684E-01", -0.141684), list("  0.00000E+00", 0),
    # 916536 / 1e8 rounded once (R's own parser rounds twice here).
    list("  9.16536E-03", 916536 / 1e8), list("  9.99990E+04", 99999), list("  5.00000E+22", 5e22),
    # Beyond the exact powers of ten, and the three-digit exponent without its E.
    list("  1.23456E-30", 1.23456e-30), list("  1.00000-100", 1e-100), list(" -2.50000+120", -2.5e120),
    list("          NaN", NaN), list("    +Infinity", Inf), list("    -Infinity", -Inf))
  texts <- vapply(cases, `[[`, "", 1)
  path <- tempfile(fileext = ".matrix")
  write_matrix(path, 2L, sprintf("%02d", seq_along(texts)), c("A", "B"), rbind(texts, texts))
  got <- vardelmotrix:::read_distance_matrix(path, 2L)
  expect_identical(names(got), sprintf("%02d", seq_along(texts)))
  for (k in seq_along(cases)) {
    expected <- cases[[k]][[2]]
    # Past 1e22 R cannot write the correctly rounded value down exactly.
    if (!is.na(expected) && abs(expected) > 1e22 || !is.na(expected) && expected != 0 && abs(expected) < 1e-22)
      expect_equal(got[[k]], rep(expected, 2), tolerance = 1e-15, label = texts[k])
    else expect_identical(got[[k]], rep(expected, 2), label = texts[k])
  }
  # LF line ends.
  writeBin(charToRaw("A B \nC  1.00000E+00  2.50000E-01\nD  3.00000E+00  4.00000E-02\n"), path)
  got <- vardelmotrix:::read_distance_matrix(path, 1L)
  expect_identical(rownames(got), c("C", "D"))
  expect_identical(got$A, c(1, 3))
  expect_identical(got$B, c(0.25, 0.04))
  # No cell is a silent NA: a row that ends early, no last line end, a field
  # of asterisks (never written for a distance) are errors naming the line.
  refused <- list(c("A B \nC  1.00000E+00  2.50000E-01\nD  3.00000E+00\n", "line 3: 1 distances after the identifier, not 2"),
                  c("A B \nC  1.00000E+00  2.50000E-01\nD  3.00000E+00  4.0", "line 3: the file ends inside this line"),
                  c("A B \nC   1.00000E+00*************\n", "line 2: distance 2 of the row, '\\*+', is not a number"),
                  c("no header end", "line 1: the file ends inside this line"))
  for (case in refused) {
    writeBin(charToRaw(case[1]), path)
    expect_error(vardelmotrix:::read_distance_matrix(path, 1L), case[2], class = "vdx_file_error", label = case[1])
  }
  # An empty file cannot be mapped: it is read instead, to no rows.
  writeBin(raw(0), path)
  expect_error(vardelmotrix:::read_distance_matrix(path, 1L), "has no header line")
  expect_identical(vardelmotrix:::identifier_frame(path, 7L, c("sex", "status", "group"), "ev"),
                   reference_fixed_frame(character(0), 7L, c("sex", "status", "group"), "ev"))
})

test_that("a run without a whole manifest is reported", {
  r <- in_cohort(vdx_run("cohort_params.txt", "C"))
  expect_length(r$problems, 0)
  copy <- tempfile("vdx_copy")
  dir.create(copy)
  file.copy(list.files(file.path(cohort, "out"), full.names = TRUE), copy)
  cat("more \r\n", file = file.path(copy, "VDX_log_r1   .txt"), append = TRUE)
  expect_warning(vdx_read(copy, "r1"), "VDX_log_r1   .txt has")
  unlink(file.path(copy, "manifest_r1   .txt"))
  expect_warning(vdx_read(copy, "r1"), "no manifest")
})

test_that("events become progress", {
  # Each event, in a run's order, and the progress it becomes; the times a
  # decomposition or pass took are those since the event that began it.
  ev <- function(...) list(...)
  events <- list(
    ev(event = "step_began", t = 0, step = "read_mmp_matrix"),
    ev(event = "decomposition_began", t = 3.25, call = "all_eigenvalues", n = 2000L, nev = 2000L, kept = FALSE, fast = FALSE),
    ev(event = "decomposition_ended", t = 3.75, call = "all_eigenvalues", n = 2000L, nev = 2000L, kept = FALSE, fast = FALSE),
    ev(event = "clustering_pass", t = 5, pass = 2L, individuals = 1600L),
    ev(event = "decomposition_began", t = 5.5, call = "smallest_eigenpairs", n = 1600L, nev = 5L, kept = TRUE, fast = FALSE),
    ev(event = "decomposition_ended", t = 6, call = "smallest_eigenpairs", n = 1600L, nev = 5L, kept = TRUE, fast = FALSE),
    ev(event = "cluster", t = 7.5, cluster = 4L, size = 15L, small = TRUE, homogeneous = FALSE, remaining = 0L),
    ev(event = "cohort", t = 8, individuals = 90L, in_analysis = 88L, excluded = 2L, cases = 45L, controls = 43L,
       other_status = 0L),
    ev(event = "run_ended", t = 9, status = 0L))
  expected <- list(
    list(kind = "step", text = "read_mmp_matrix"),
    list(kind = "solver started", solver = "eigenvalues", size = 2000L, kept = FALSE, text = "eigenvalues, 2000 x 2000"),
    list(kind = "solver finished", solver = "eigenvalues", size = 2000L, took = 0.5),
    list(kind = "pass", number = 2L, size = 1600L, text = "clustering pass 2: 1600 individuals not yet assigned"),
    list(kind = "solver started", solver = "eigenvectors", size = 1600L, kept = TRUE),
    list(kind = "solver finished", solver = "eigenvectors", took = 0.5),
    list(kind = "cluster", number = 4L, size = 15L, small = TRUE, remaining = 0L, took = 2.5,
         text = "cluster 4: 15 individuals, small, 0 remaining"),
    list(kind = "note", text = "cohort"),
    list(kind = "finished", status = 0L, text = "run finished"))
  got <- vdx_progress(events)
  expect_length(got, length(events))
  for (i in seq_along(events)) {
    expect_identical(got[[i]]$event, events[[i]])
    expect_equal(got[[i]]$elapsed, events[[i]]$t)
    for (name in names(expected[[i]])) expect_identical(got[[i]][[name]], expected[[i]][[name]], info = paste(i, name))
  }
})

test_that("a run reports its progress to a function", {
  events <- list()
  lines <- character(0)
  r <- in_cohort(vdx_run("cohort_params.txt", "C", progress = function(e) events[[length(events) + 1]] <<- e,
                         stderr = function(l) lines <<- c(lines, l)))
  told <- attr(r, "events")
  # One progress list for every event the command wrote, as the events of
  # the run that is over give it.
  expect_identical(lapply(events, function(e) e$event), told)
  expect_identical(events, vdx_progress(told))
  kinds <- vapply(events, function(e) e$kind, "")
  expect_identical(kinds[length(kinds)], "finished")
  expect_identical(events[[length(events)]]$status, 0L)
  solved <- Filter(function(e) e$kind == "solver finished", events)
  ended <- Filter(function(e) identical(e$event, "decomposition_ended"), told)
  expect_identical(vapply(solved, function(e) e$size, 0L), vapply(ended, function(e) e$n, 0L))
  expect_true(all(vapply(solved, function(e) e$took >= 0, TRUE)))
  clusters <- Filter(function(e) e$kind == "cluster", events)
  sizes <- table(r$clusters$cluster)
  expect_identical(vapply(clusters, function(e) e$size, 0L), as.integer(sizes))
  expect_identical(vapply(clusters, function(e) e$number, 0L), as.integer(names(sizes)))
  expect_identical(clusters[[length(clusters)]]$remaining, 0L)
  # Standard error still reaches its function, and holds no event.
  expect_true(length(lines) > 0 && startsWith(lines[1], "vardelmotrix run: "))
  expect_false(any(startsWith(lines, "{\"event\"")))
  expect_message(in_cohort(vdx_run("cohort_params.txt", "M", progress = TRUE)), "eigenvalues, 88 x 88")
})

test_that("a run's facts are those its events tell", {
  # Both choices under one extension: each run's results are its own
  # choice's, and its significant dimensions are the dimensions event's.
  for (choice in c("M", "C")) {
    r <- in_cohort(vdx_run("cohort_params.txt", choice))
    dims <- Filter(function(e) identical(e$event, "dimensions"), attr(r, "events"))
    expect_length(dims, 1)
    expect_identical(r$parameters$significant, dims[[1]]$significant)
    expect_identical(nrow(r$eigenvalues) - 1L, dims[[1]]$used)
    expect_identical(!is.null(r$clusters), choice == "C")
    expect_identical(!is.null(r$distance), choice == "M")
    told <- Filter(function(e) identical(e$event, "cohort"), attr(r, "events"))[[1]]
    expect_identical(nrow(r$eigenvectors), told$in_analysis)
  }
})

test_that("a detailed clustering is told by its events as by its log", {
  # Output level 2 rewrites the gap file with each detailed decomposition:
  # the events' closes of it and the log's detailed counts agree.
  for (level in c(1L, 2L)) {
    dir <- tempfile("vdx_level")
    dir.create(dir)
    old <- setwd(dir)
    status <- system2(vdx_command(), c("simulate", "-n", "90", "-s", "3000", "--fst", "0.1", "--seed", "11",
                                       "--name", "lv", "--ext", "lv", "--results", "out/", "--min-cluster", "10",
                                       "--output-level", level), stdout = FALSE, stderr = FALSE)
    dir.create("out", showWarnings = FALSE)
    r <- vdx_run("lv_params.txt", "C")
    # A directory written before the command kept its events: the log's
    # counts are all there is.
    unlink(file.path("out", "events_lv   .jsonl"))
    from_log <- vdx_read("out", "lv")
    setwd(old)
    expect_identical(status, 0L)
    expect_null(attr(from_log, "events"))
    expect_identical(vardelmotrix:::detailed_gaps(r), level == 2L, info = paste("level", level))
    expect_identical(vardelmotrix:::detailed_gaps(from_log), level == 2L, info = paste("level", level))
    unlink(dir, recursive = TRUE)
  }
})

test_that("codes that fill their fields are read at their blanks", {
  # Group 10 and status -9 fill their two columns and have a blank before them.
  lines <- c("G1-0001  1 1 10  5.00000E-01 -2.50000E-01", "G1-0005  1 -9 10  1.00000-100  1.23457E+04",
             "G1-0009 10 1 3  2.00000E+00  3.00000E+00")
  path <- tempfile()
  writeLines(lines, path, sep = "\r\n")
  f <- vardelmotrix:::identifier_frame(path, 7, c("sex", "status", "group"), "ev")
  expect_identical(f, reference_fixed_frame(lines, 7, c("sex", "status", "group"), "ev"))
  expect_identical(f$group, c(10L, 10L, 3L))
  expect_identical(f$status, c(1L, -9L, 1L))
  expect_identical(f$sex, c(1L, 1L, 10L))
  expect_equal(f$ev0, c(0.5, 1e-100, 2))
  expect_equal(f$ev1, c(-0.25, 12345.7, 3))
  writeLines(c(lines, "G1-0010  1 1 3  2.00000E+00"), path, sep = "\r\n")
  expect_error(vardelmotrix:::identifier_frame(path, 7, c("sex", "status", "group"), "ev"),
               "line 4: 4 fields after the identifier, not 5", class = "vdx_file_error")
})

# A clustering run (extension cl1) and a matching run (mt1) of a small
# cohort, each in a directory of its own, as the command wrote them.
finished_runs <- local({
  d <- tempfile("vdx_runs")
  dir.create(d)
  old <- setwd(d)
  status <- system2(command, c("simulate", "-n", "60", "-s", "2000", "--fst", "0.1", "--seed", "3", "--name", "c",
                               "--ext", "cl1", "--results", "clust/", "--min-cluster", "8"), stdout = FALSE, stderr = FALSE)
  params <- readLines("c_params.txt")
  params[1] <- sub("^cl1", "mt1", params[1])
  params[2] <- sub('"clust/"', '"match/"', params[2], fixed = TRUE)
  writeLines(params, "m_params.txt")
  dir.create("clust", showWarnings = FALSE)
  dir.create("match")
  status <- c(status, system2(command, c("run", "--quiet", "c_params.txt", "C"), stdout = FALSE, stderr = FALSE),
              system2(command, c("run", "--quiet", "m_params.txt", "M"), stdout = FALSE, stderr = FALSE))
  setwd(old)
  stopifnot(all(status == 0))
  d
})

file_bytes <- function(path) readBin(path, "raw", file.size(path))
line_ends <- function(bytes) sum(bytes == as.raw(10))
cut_to <- function(keep) function(b) b[seq_len(keep(b))]
drop_lines <- function(k) function(b) {
  ends <- which(b == as.raw(10))
  b[seq_len(ends[length(ends) - k])]
}
garble <- function(line, old, new) function(b) {
  lines <- strsplit(rawToChar(b), "\n", fixed = TRUE)[[1]]
  stopifnot(grepl(old, lines[line], fixed = TRUE))
  lines[line] <- sub(old, new, lines[line], fixed = TRUE)
  charToRaw(paste0(paste(lines, collapse = "\n"), "\n"))
}

last_field <- function(line, new) function(b) {
  lines <- strsplit(rawToChar(b), "\n", fixed = TRUE)[[1]]
  lines[line] <- sub("[^ ]+\r$", paste0(new, "\r"), lines[line])
  charToRaw(paste0(paste(lines, collapse = "\n"), "\n"))
}

test_that("a cut or garbled result file is an error naming the file and its line", {
  # run, file, change, the line named ("last": the line the file ends inside,
  # "after": the one after its last whole line), words of the problem.
  cases <- list(
    list("cl1", "minimum_distance_", ".txt", cut_to(function(b) 0), 1, "ends after 0 individuals"),
    list("cl1", "minimum_distance_", ".txt", cut_to(function(b) length(b) - 20), "last", "cut short"),
    list("cl1", "minimum_distance_", ".txt", cut_to(function(b) length(b) - 1), "last", "cut short"),
    list("cl1", "minimum_distance_", ".txt", drop_lines(3), "after", "individuals, and significant_eigenvector"),
    list("cl1", "minimum_distance_", ".txt", garble(5, "E-0", "X-0"), 5, "is not a number"),
    list("cl1", "minimum_distance_", ".txt", garble(7, "E-0", "     "), 7, "fields after the identifier, not 5"),
    list("cl1", "minimum_distance_", ".txt", last_field(6, "NA"), 6, "field 5 after the identifier, 'NA', is not a number"),
    list("cl1", "clusters_", ".txt", drop_lines(1), "after", "individuals"),
    list("cl1", "clusters_", ".txt", garble(2, "  1 ", "  x "), 2, "is not an integer"),
    list("cl1", "significant_eigenvector_", ".txt", cut_to(function(b) length(b) - 5), "last", "cut short"),
    list("cl1", "significant_eigenvalues_", ".txt", cut_to(function(b) length(b) - 4), "last", "cut short"),
    list("cl1", "significant_eigenvalues_", ".txt", drop_lines(1), "after", "eigenvalues"),
    list("cl1", "eigen_gap_", ".txt", garble(3, "E", "#"), 3, "is not a number"),
    list("cl1", "VDX_log_", ".txt", cut_to(function(b) length(b) - 8), "last", "cut short"),
    list("mt1", "distance_", ".matrix", cut_to(function(b) 0), 1, "empty"),
    list("mt1", "distance_", ".matrix", cut_to(function(b) length(b) - 30), "last", "cut short"),
    list("mt1", "distance_", ".matrix", drop_lines(2), "after", "missing: the matrix ends after"),
    list("mt1", "distance_", ".matrix", garble(4, "E+00", "E?00"), 4, "is not a number"),
    list("mt1", "distance_", ".matrix", garble(1, " ", ""), 1, "the header is"),
    list("mt1", "significant_eigenvector_", ".txt", drop_lines(4), "after", "controls, and the distance matrix has"))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    out <- file.path(tempfile("vdx_damaged"))
    dir.create(out)
    file.copy(list.files(file.path(finished_runs, if (case[[1]] == "cl1") "clust" else "match"), full.names = TRUE), out)
    damaged <- file.path(out, paste0(case[[2]], case[[1]], "  ", case[[3]]))
    before <- line_ends(file_bytes(damaged))
    writeBin(case[[4]](file_bytes(damaged)), damaged)
    after <- line_ends(file_bytes(damaged))
    line <- if (is.character(case[[5]])) after + 1 else case[[5]]
    if (identical(case[[5]], "after")) expect_lt(after, before)
    e <- tryCatch(suppressWarnings(vdx_read(out, case[[1]])), vdx_file_error = function(e) e)
    label <- paste(basename(damaged), case[[6]])
    expect_s3_class(e, "vdx_file_error")
    expect_identical(list(e$file, e$line), list(damaged, line), label = label)
    expect_match(e$problem, case[[6]], fixed = TRUE, label = label)
    expect_identical(conditionMessage(e), sprintf("%s line %d: %s", damaged, line, e$problem), label = label)
  }
})

test_that("fields the library writes are read, not refused", {
  path <- tempfile(fileext = ".matrix")
  # l_id 0: every identifier field is one blank, every identifier empty; an
  # identifier of blanks names a column all the same; no controls: the
  # cases in the header and no row; nobody: an empty header.
  cases <- list(
    list("   \r\n   1.00000E+00  2.00000E+00  3.00000E+00\r\n", 0L, "", c("", "", ""), c(1, 2, 3)),
    list("A1    B2 \r\nC3   1.00000E+00  2.50000E-01  4.00000E+00\r\n", 2L, "C3", c("A1", "", "B2"), c(1, 0.25, 4)),
    list("A1 B2 \r\n", 2L, character(0), c("A1", "B2"), numeric(0)),
    list("\r\n", 2L, character(0), character(0), numeric(0)))
  for (case in cases) {
    writeBin(charToRaw(case[[1]]), path)
    m <- vardelmotrix:::read_distance_matrix(path, case[[2]])
    expect_identical(list(attr(m, "row.names"), names(m)), list(case[[3]], case[[4]]), label = case[[1]])
    expect_identical(as.numeric(unlist(m)), case[[5]], label = case[[1]])
  }
  # A code too wide for its two columns right after the identifier's blank
  # is written as asterisks: NA, the other codes as they are.
  path <- tempfile()
  writeBin(charToRaw("ID01 ** 1 1  5.00000E-01\r\nID02  2 2 1          NaN\r\n"), path)
  v <- vardelmotrix:::identifier_frame(path, 4L, c("sex", "status", "group"), "ev")
  expect_identical(v$sex, c(NA, 2L))
  expect_identical(v$status, c(1L, 2L))
  expect_identical(v$ev0, c(0.5, NaN))
  # An empty minimum-distance file (nobody in the analysis) has its columns.
  writeBin(raw(0), path)
  d <- vardelmotrix:::identifier_frame(path, 4L, c("sex", "status", "group"), "d", 2)
  expect_identical(names(d), c("id", "sex", "status", "group", "d0", "d1"))
  expect_identical(nrow(d), 0L)
})

test_that("a garbled value of the log is an error naming its line", {
  cases <- list(list("length of the identification field", "6x", TRUE), list("critical value -0.00016", "x0.04", TRUE),
                list("critical value -0.00016", "NaN", FALSE))
  for (case in cases) {
    out <- tempfile("vdx_log")
    dir.create(out)
    file.copy(list.files(file.path(finished_runs, "clust"), full.names = TRUE), out)
    # The log is read for its facts only without the events file.
    unlink(file.path(out, "events_cl1  .jsonl"))
    log <- file.path(out, "VDX_log_cl1  .txt")
    lines <- strsplit(rawToChar(file_bytes(log)), "\r\n", fixed = TRUE)[[1]]
    k <- grep(case[[1]], lines, fixed = TRUE)[1]
    lines[k] <- sub("(::\\s+)\\S+", paste0("\\1", case[[2]]), lines[k])
    writeBin(charToRaw(paste0(paste(lines, collapse = "\r\n"), "\r\n")), log)
    if (!case[[3]]) {
      expect_true(is.nan(suppressWarnings(vdx_read(out, "cl1"))$parameters$critical_value))
      next
    }
    e <- tryCatch(suppressWarnings(vdx_read(out, "cl1")), vdx_file_error = function(e) e)
    expect_s3_class(e, "vdx_file_error")
    expect_identical(list(e$file, e$line), list(log, as.numeric(k)), label = case[[2]])
    expect_match(e$problem, sprintf("'%s' after", case[[2]]), fixed = TRUE)
  }
})

test_that("a run keeps its events, and they agree with its files", {
  r <- in_cohort(vdx_run("cohort_params.txt", "C"))
  events <- attr(r, "events")
  kinds <- vapply(events, function(e) e$event, "")
  expect_identical(kinds[length(kinds)], "run_ended")
  expect_identical(events[[length(events)]]$status, 0L)
  counts <- events[[which(kinds == "cohort")]]
  expect_identical(counts$in_analysis, nrow(r$eigenvectors))
  expect_identical(counts$cases, sum(r$eigenvectors$status == 2L))
  expect_identical(counts$controls, sum(r$eigenvectors$status == 1L))
  d <- events[[which(kinds == "dimensions")]]
  expect_identical(d$used, nrow(r$eigenvalues) - 1L)
  expect_identical(d$significant, r$parameters$significant)
  sizes <- vapply(events[kinds == "cluster"], function(e) e$size, 0L)
  expect_identical(sort(sizes), sort(as.integer(table(r$clusters$cluster))))
  for (e in events[kinds == "file_closed"]) expect_equal(file.size(file.path(cohort, e$path)), e$bytes, label = e$path)
})

test_that("vdx_read_events names the line it cannot read", {
  path <- tempfile()
  writeLines(c('{"event":"step_began","t":0.1,"step":"read_input_data"}', 'not json'), path)
  expect_error(vdx_read_events(path), "line 2: not an event")
})

test_that("the printed results say the dimensions in the command's words", {
  r <- in_cohort(vdx_run("cohort_params.txt", "M"))
  shown <- capture.output(print(r))
  d <- Filter(function(e) identical(e$event, "dimensions"), attr(r, "events"))[[1]]
  expect_true(any(shown == paste("dimensions:", vardelmotrix:::vdx_dimensions_text(d$significant, d$used), "")))
  expect_identical(vardelmotrix:::vdx_dimensions_text(1L, 2L), paste0(
    "1 significant by the eigengap heuristic, 2 used: a run uses at least 2, and the heuristic found no ",
    "structure along 1 of them: noise, which adds to every distance and can make ordinary individuals look like ",
    "outliers"))
  expect_identical(vardelmotrix:::vdx_dimensions_text(3L, 3L), "3 significant by the eigengap heuristic, 3 used")
})

manifest_values <- function(path) {
  lines <- readLines(path, warn = FALSE)
  values <- sub("^[^ ]+ ", "", lines)
  names(values) <- sub(" .*$", "", lines)
  values[!duplicated(names(values))]
}

test_that("a finished run's facts come from its events file, without the log", {
  for (case in list(c("clust", "cl1", "C"), c("match", "mt1", "M"))) {
    out <- tempfile("vdx_facts")
    dir.create(out)
    file.copy(list.files(file.path(finished_runs, case[1]), full.names = TRUE), out)
    log <- file.path(out, paste0("VDX_log_", case[2], "  .txt"))
    logged <- vdx_read(out, case[2])
    lines <- strsplit(rawToChar(file_bytes(log)), "\r\n", fixed = TRUE)[[1]]
    critical <- as.numeric(sub(".*::", "", grep("^critical value -0.00016", lines, value = TRUE)[1]))
    # Without the log: every fact is the events file's, and what the files hold.
    unlink(log)
    r <- vdx_read(out, case[2])
    expect_identical(r$log, character(0))
    expect_identical(attr(r, "events"), vdx_read_events(file.path(out, paste0("events_", case[2], "  .jsonl"))))
    # The file keeps no times: its progress has none.
    expect_true(all(vapply(vdx_progress(attr(r, "events")), function(g) is.na(g$elapsed), TRUE)))
    expect_identical(is.null(r$clusters), case[3] == "M", label = case[3])
    m <- manifest_values(file.path(out, paste0("manifest_", case[2], "  .txt")))
    p <- r$parameters
    for (key in c("ext", "mmp_file", "exclusion_file", "l_id", "min_cluster", "output", "significant"))
      expect_identical(as.character(p[[key]]), unname(m[[key]]), label = paste(case[3], key))
    expect_identical(p$n_snp, as.integer(m[["n_snp_use"]]))
    expect_identical(p$l_id_used, 6L)
    expect_identical(max(nchar(r$eigenvectors$id)), 6L)
    expect_identical(p$n_analysis, nrow(r$eigenvectors))
    expect_lte(abs(p$critical_value - critical), 5e-7)
    # The frames are those read with the log.
    for (frame in c("eigenvalues", "eigengaps", "eigenvectors", "clusters", "minimum_distance", "distance"))
      expect_identical(r[[frame]], logged[[frame]], label = paste(case[3], frame))
  }
})
