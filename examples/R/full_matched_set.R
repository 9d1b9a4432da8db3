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
# With the optmatch package installed, the sets are an optimal full matching
# (optmatch::fullmatch on the distance matrix). Without it, a nearest-
# neighbour matching that keeps everyone is used instead:
#   1. every row individual joins the column individual nearest to it;
#   2. every column individual that no row individual chose joins the set of
#      its own nearest row individual;
#   3. a set is labelled by the number of its column individual from step 1.
# Every individual then belongs to exactly one set and every set holds at
# least one case and one control. A distance that is not a number counts as
# infinitely far. Set `use_optmatch <- FALSE` before sourcing to force the
# nearest-neighbour rule. The generated script reads the matrix with
# check.names=FALSE and no missing-value strings, so row and column names are
# the identifiers exactly as written (ID-1, 123 and NA stay as they are).

if (!exists("use_optmatch")) use_optmatch <- TRUE

distance <- as.matrix(data)
distance[is.na(distance)] <- Inf
row_ids <- rownames(data)
col_ids <- colnames(data)

if (nrow(distance) == 0 || ncol(distance) == 0) {
  matches <- data.frame(set = character(0))
} else if (use_optmatch && requireNamespace("optmatch", quietly = TRUE)) {
  rownames(distance) <- row_ids
  colnames(distance) <- col_ids
  fm <- optmatch::fullmatch(distance)
  matches <- data.frame(set = as.character(fm), row.names = names(fm))
} else {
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
