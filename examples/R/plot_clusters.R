# plot_clusters.R: pictures of a clustering run.
#
#   Rscript plot_clusters.R EXT [DIR]
#
# Reads, in the output directory DIR (default: the current directory), the
# files of a run with the extension EXT: the cluster file clusters_EXT.txt,
# the eigengap file eigen_gap_EXT.txt and the run log VDX_log_EXT.txt. Writes
#   clusters_EXT.png   the individuals on the two leading non-trivial
#                      eigenvectors, coloured by cluster;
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
# then the eigenvector loadings (10 each).
lines <- sub("\r$", "", readLines(path("clusters_", ".txt"), warn = FALSE))
nev <- (nchar(lines[1]) - l_id - 15) %/% 10
if (nev < 2) stop("the cluster file holds fewer than two eigenvectors")
field <- function(from, width) as.numeric(substr(lines, from, from + width - 1))
cluster <- field(l_id + 10, 6)
loading <- sapply(seq_len(nev), function(j) field(l_id + 16 + 10 * (j - 1), 10))
y_col <- if (nev >= 3) 3 else 2

png(path("clusters_", ".png"), width = 900, height = 800)
palette <- rainbow(max(cluster))
plot(loading[, 2], loading[, y_col], col = palette[cluster], pch = 19,
     xlab = "eigenvector 1", ylab = paste("eigenvector", y_col - 1),
     main = sprintf("%d individuals in %d clusters", length(cluster), length(unique(cluster))))
legend("topright", legend = paste("cluster", sort(unique(cluster))),
       col = palette[sort(unique(cluster))], pch = 19)
invisible(dev.off())

gap_lines <- sub("\r$", "", readLines(path("eigen_gap_", ".txt"), warn = FALSE))
gap_index <- as.integer(substr(gap_lines, 1, 5))
gap <- as.numeric(substr(gap_lines, 6, 25))
shown <- seq_len(min(length(gap), 30))
png(path("eigengaps_", ".png"), width = 900, height = 600)
plot(gap_index[shown], gap[shown], type = "h", lwd = 3,
     col = ifelse(gap[shown] > critical, "red", "grey40"),
     xlab = "eigengap index i (eigenvalue i+1 minus eigenvalue i)", ylab = "eigengap",
     main = sprintf("eigengaps and the critical value %.6f", critical),
     ylim = c(0, max(c(gap[shown], critical)) * 1.05))
abline(h = critical, lty = 2, col = "blue")
invisible(dev.off())
cat(sprintf("wrote %s and %s\n", path("clusters_", ".png"), path("eigengaps_", ".png")))
