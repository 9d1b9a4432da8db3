# full_matched_set.R: matched sets from the case-control distance matrix.
#
# Sourced by full_matching_EXT.R, which the library writes, in the output
# directory of a run. It is given `data`, the distance matrix file as
# read.table reads it: one row per individual of the smaller status group
# (row names: identifiers), one column per individual of the larger group,
# the spectral distance of each pair in the cells. It defines `matches`: one
# row per individual (row names: identifiers), one column `set` with the
# label of the matched set the individual belongs to. full_matching_EXT.R
# writes it to fullmatch_EXT.txt.
#
# Three ways, the first available one is used, and `match_method` (also
# reported with message()) says which:
#   "vardelmotrix match"  the command (found as $VARDELMOTRIX, or as
#                         vardelmotrix on the PATH): an optimal full matching;
#   "optmatch"            optmatch::fullmatch, when that package is installed:
#                         also an optimal full matching (within its size limit);
#   "nearest neighbour"   NOT optimal, kept for when neither is there: every
#                         row individual joins the column individual nearest
#                         to it; every column individual that no row
#                         individual chose joins the set of its own nearest
#                         row individual; a set is labelled by the number of
#                         its column individual from the first step.
# Every individual then belongs to exactly one set and every set holds at
# least one case and one control. A distance that is not a number counts as
# infinitely far. Set `use_command <- FALSE` or `use_optmatch <- FALSE`
# before sourcing to skip a way. The generated script reads the matrix with
# check.names=FALSE and no missing-value strings, so row and column names are
# the identifiers exactly as written (ID-1, 123 and NA stay as they are).

if (!exists("use_command")) use_command <- TRUE
if (!exists("use_optmatch")) use_optmatch <- TRUE

distance <- as.matrix(data)
distance[is.na(distance)] <- Inf
row_ids <- rownames(data)
col_ids <- colnames(data)

vardelmotrix_command <- function() {
  cmd <- Sys.getenv("VARDELMOTRIX", unset = "")
  if (!nzchar(cmd)) cmd <- Sys.which("vardelmotrix")
  if (nzchar(cmd) && file.exists(cmd)) cmd else ""
}

# The matrix written in the layout of a run's distance matrix file (fixed
# identifier width, 13-character fields), matched by the command.
match_by_command <- function(cmd) {
  width <- max(nchar(c(row_ids, col_ids))) + 1
  pad <- function(ids) formatC(ids, width = -width)
  field <- function(v) ifelse(is.finite(v), sprintf("%13.5E", v), sprintf("%13s", "NaN"))
  input <- tempfile(fileext = ".matrix")
  output <- tempfile(fileext = ".txt")
  on.exit(unlink(c(input, output)))
  lines <- c(paste0(pad(col_ids), collapse = ""),
             vapply(seq_len(nrow(distance)),
                    function(i) paste0(pad(row_ids[i]), paste0(field(distance[i, ]), collapse = "")),
                    character(1)))
  writeLines(lines, input)
  status <- system2(cmd, c("match", shQuote(input), "--out", shQuote(output), "--quiet"))
  if (status != 0) stop("vardelmotrix match ended with status ", status)
  sets <- read.table(output, colClasses = "character", col.names = c("id", "set"))
  data.frame(set = sets$set, row.names = sets$id)
}

command <- if (use_command) vardelmotrix_command() else ""
if (nrow(distance) == 0 || ncol(distance) == 0) {
  match_method <- "none (empty matrix)"
  matches <- data.frame(set = character(0))
} else if (nzchar(command)) {
  match_method <- "vardelmotrix match"
  matches <- match_by_command(command)
} else if (use_optmatch && requireNamespace("optmatch", quietly = TRUE)) {
  match_method <- "optmatch"
  rownames(distance) <- row_ids
  colnames(distance) <- col_ids
  fm <- optmatch::fullmatch(distance)
  matches <- data.frame(set = as.character(fm), row.names = names(fm))
} else {
  match_method <- "nearest neighbour"
  nearest_col <- apply(distance, 1, which.min)
  set_of_col <- rep(NA_integer_, ncol(distance))
  set_of_col[unique(nearest_col)] <- unique(nearest_col)
  unused <- which(is.na(set_of_col))
  for (j in unused) {
    i <- which.min(distance[, j])
    set_of_col[j] <- nearest_col[i]
  }
  matches <- data.frame(set = c(nearest_col, set_of_col),
                        row.names = c(row_ids, col_ids))
}
message("full_matched_set.R: matched sets by ", match_method,
        if (match_method == "nearest neighbour") " (not an optimal full matching)" else "")
