# plot_clusters.R: pictures of a clustering run.
#
#   Rscript plot_clusters.R EXT [DIR]
#
# Reads, in the output directory DIR (default: the current directory), the
# files of a run with the extension EXT: the cluster file clusters_EXT.txt,
# the eigengap file eigen_gap_EXT.txt and the run log VDX_log_EXT.txt. Writes
#   clusters_EXT.png   the individuals on the leading (up to six)
#                      non-trivial eigenvectors, coloured by cluster in a
#                      colour-blind-safe palette and labelled by number;
#   eigengaps_EXT.png  the eigengaps against the critical value of the
#                      heuristic (gaps above the line count).
# The eigengap file holds the gaps of the last detailed decomposition: the
# whole cohort unless the run had output level 2.
# File names carry the extension at its full five characters, trailing
# blanks included, as the library writes them.

args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 1) stop("usage: Rscript plot_clusters.R EXT [DIR]")
ext <- formatC(args[1], width = -5)
dir <- if (length(args) >= 2) args[2] else "."
path <- function(prefix, suffix) file.path(dir, paste0(prefix, ext, suffix))

log <- readLines(path("VDX_log_", ".txt"), warn = FALSE)
value_after <- function(label) {
  hit <- grep(label, log, fixed = TRUE, value = TRUE)
  if (length(hit) == 0) stop("the run log has no line '", label, "'")
  as.numeric(sub(".*::", "", hit[length(hit)]))
}
l_id <- value_after("length of the identification field")
critical <- value_after("critical value -0.00016 + 2.7/m + 2.3/n_snp ::")

# Cluster file: identifier (l_id), sex, dx, group (3 each), cluster (6),
# then the eigenvector loadings (10 each). After the identifier every field
# is apart from the one before it by a blank (a code that fills its field
# gets one), so the fields are taken at blanks there.
lines <- sub("\r$", "", readLines(path("clusters_", ".txt"), warn = FALSE))
fields <- strsplit(trimws(substring(lines, l_id + 1)), " +")
nev <- length(fields[[1]]) - 4
if (nev < 2) stop("the cluster file holds fewer than two eigenvectors")
field <- function(k) as.numeric(vapply(fields, `[`, "", k))
cluster <- field(4)
loading <- sapply(seq_len(nev), function(j) field(4 + j))
k <- min(6, nev - 1)  # leading non-trivial eigenvectors shown

# Okabe and Ito's colour-blind-safe palette, then Tol's muted scheme; past
# them colours repeat, and every cluster is labelled by its number.
safe <- c("#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2", "#D55E00", "#CC79A7", "#000000",
          "#332288", "#88CCEE", "#44AA99", "#117733", "#999933", "#DDCC77", "#CC6677", "#882255", "#AA4499")
levels <- sort(unique(cluster))
colour <- safe[(match(cluster, levels) - 1) %% length(safe) + 1]
png(path("clusters_", ".png"), width = 1000, height = 900)
x <- loading[, 1 + seq_len(k), drop = FALSE]
colnames(x) <- paste("eigenvector", seq_len(k))
title <- sprintf("%d individuals in %d clusters", length(cluster), length(levels))
if (k == 1) {
  plot(x[, 1], col = colour, pch = 19, ylab = "eigenvector 1", main = title)
} else {
  pairs(x, main = title, panel = function(px, py, ...) {
    points(px, py, col = colour, pch = 19, cex = 0.6)
    for (c in levels) text(median(px[cluster == c]), median(py[cluster == c]), c, font = 2, cex = 0.8)
  })
}
invisible(dev.off())

gap_lines <- sub("\r$", "", readLines(path("eigen_gap_", ".txt"), warn = FALSE))
gap_index <- as.integer(substr(gap_lines, 1, 5))
gap <- as.numeric(substr(gap_lines, 6, 25))
shown <- seq_len(min(length(gap), 30))
png(path("eigengaps_", ".png"), width = 900, height = 600)
# A logarithmic scale, so that the small gaps below the line can be seen.
plot(gap_index[shown], pmax(gap[shown], 1e-12), type = "h", lwd = 3, log = "y",
     col = ifelse(gap[shown] > critical, "#0072B2", "grey40"),
     xlab = "eigengap index i (eigenvalue i+1 minus eigenvalue i)", ylab = "eigengap (log scale)",
     main = sprintf("eigengaps and the critical value %.6f", critical))
abline(h = critical, lty = 2, col = "#D55E00")
invisible(dev.off())
cat(sprintf("wrote %s and %s\n", path("clusters_", ".png"), path("eigengaps_", ".png")))
