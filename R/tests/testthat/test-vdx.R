# The R package against the command and the files it writes. Needs
# VDX_COMMAND (the built command); a small cohort is simulated once.

command <- Sys.getenv("VDX_COMMAND")
skip_if(!nzchar(command), "VDX_COMMAND names no built command")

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
  expect_error(vdx_run("p.txt", command = file.path(dir, "no-such-command")), class = "vdx_error")
})

test_that("vdx_match gives matched sets ready for clogit", {
  listed <- system2(command, "--help", stdout = TRUE)
  skip_if(!any(grepl("^  match ", listed)), "this build of the command has no match subcommand")
  r <- in_cohort(vdx_run("cohort_params.txt", "M"))
  sets <- in_cohort(vdx_match("cohort_params.txt"))
  expect_setequal(sets$id, c(rownames(r$distance), colnames(r$distance)))
  expect_type(sets$set, "character")
  skip_if_not_installed("survival")
  status <- r$eigenvectors$status[match(sets$id, r$eigenvectors$id)]
  fit <- survival::clogit(I(status == 2) ~ r$eigenvectors$ev1[match(sets$id, r$eigenvectors$id)] +
                            survival::strata(sets$set))
  expect_s3_class(fit, "clogit")
})

test_that("ES13.5 fields read as the correctly rounded values of their texts", {
  texts <- c("  1.41684E+00", " -1.41684E-01", "  0.00000E+00", "  9.16536E-03", "  9.99990E+04", "  1.23456E-30",
             "  5.00000E+22", "*************")
  got <- vardelmotrix:::es13_fields(charToRaw(paste(texts, collapse = "")), 13L * (seq_along(texts) - 1L))
  # 9.16536E-03: 916536 / 1e8 rounded once (R's own parser rounds twice).
  expected <- c(1.41684, -0.141684, 0, 916536 / 1e8, 99999, 123456 / 1e35, 5e22, NA)
  expect_identical(got[1:5], expected[1:5])
  expect_equal(got[6], expected[6], tolerance = 1e-15)
  expect_identical(got[7], 5e22)
  expect_true(is.na(got[8]))
})
