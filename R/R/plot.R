# The pictures of a run, in base graphics.

# Okabe and Ito's colour-blind-safe palette, then Tol's muted scheme; past
# them colours repeat and every cluster is also labelled by its number.
vdx_palette <- c("#E69F00", "#56B4E9", "#009E73", "#F0E442", "#0072B2", "#D55E00", "#CC79A7", "#000000",
                 "#332288", "#88CCEE", "#44AA99", "#117733", "#999933", "#DDCC77", "#CC6677", "#882255", "#AA4499")
small_colour <- "#BBBBBB"

# The outlier rule of case_control_distance.R (3 scaled MADs on a log scale).
vdx_outliers <- function(minimum_distance, mads = 3) {
  d <- minimum_distance$other_status
  no_partner <- d >= no_partner_distance
  far <- rep(FALSE, length(d))
  other <- d[!no_partner]
  if (length(other) > 0 && any(other > 0)) {
    logs <- log(pmax(d, min(other[other > 0])))
    centre <- median(logs[!no_partner])
    spread <- stats::mad(logs[!no_partner])
    far <- !no_partner & logs > centre + mads * spread
  }
  far | no_partner
}

plot_pairs <- function(r) {
  ev <- r$eigenvectors
  n_ev <- sum(startsWith(names(ev), "ev")) - 1
  k <- min(6, n_ev)
  if (k < 1) return(invisible(FALSE))
  x <- as.matrix(ev[, paste0("ev", seq_len(k)), drop = FALSE])
  colnames(x) <- paste0("PC", seq_len(k))
  if (!is.null(r$clusters)) {
    # The cluster, minimum-distance and eigenvector files hold the individuals
    # in one order: rows match by position (cut identifiers need not be unique).
    label <- r$clusters$cluster
    sizes <- table(r$clusters$cluster)
    small <- as.vector(sizes[as.character(label)] < r$parameters$min_cluster)
    flagged <- vdx_outliers(r$minimum_distance)
    what <- "cluster"
  } else {
    label <- ev$group
    small <- rep(FALSE, nrow(ev))
    flagged <- rep(FALSE, nrow(ev))
    what <- "group"
  }
  levels <- sort(unique(label))
  colour <- vdx_palette[(match(label, levels) - 1) %% length(vdx_palette) + 1]
  colour[small] <- small_colour
  shape <- ifelse(ev$status == 2, 17, 16)
  title <- sprintf("leading %d of %d significant eigenvectors: colour %s, shape case (triangle) / control (dot)",
                   k, n_ev, what)
  if (k == 1) {
    plot(x[, 1], col = colour, pch = shape, ylab = "PC1", xlab = "individual", main = title)
    points(which(flagged), x[flagged, 1], pch = 1, cex = 2)
    return(invisible(TRUE))
  }
  panel <- function(px, py, ...) {
    points(px, py, col = colour, pch = shape, cex = 0.6)
    if (any(flagged)) points(px[flagged], py[flagged], pch = 1, cex = 1.8)
    if (what == "cluster")
      for (c in levels) {
        sel <- label == c
        text(median(px[sel]), median(py[sel]), c, cex = 0.7, font = 2)
      }
  }
  graphics::pairs(x, panel = panel, main = title, cex.main = 0.9, oma = c(3, 3, 5, 12))
  par(xpd = TRUE)
  legend("right", legend = c("control", "case", if (any(small)) "small cluster", if (any(flagged)) "outlier",
                             paste(what, utils::head(levels, 25))),
         pch = c(16, 17, if (any(small)) 15, if (any(flagged)) 1, rep(15, min(25, length(levels)))),
         col = c("grey40", "grey40", if (any(small)) small_colour, if (any(flagged)) "black",
                 utils::head(vdx_palette[(seq_along(levels) - 1) %% length(vdx_palette) + 1], 25)),
         cex = 0.7, bty = "n")
  invisible(TRUE)
}

# With output level 2 on clusters the gap file holds the last cluster's:
# every detailed decomposition rewrites it. The run's events tell how often
# it was closed; only a directory written before the command kept its
# events file leaves that to the log's detailed counts.
detailed_gaps <- function(r) {
  if (is.null(r$clusters)) return(FALSE)
  events <- attr(r, "events")
  if (!is.null(events)) {
    closed <- vapply(Filter(function(e) identical(e$event, "file_closed"), events), function(e) e$path, "")
    return(sum(startsWith(basename(closed), "eigen_gap_")) > 1)
  }
  sum(startsWith(r$log, "NUMBER OF SIGNIFICANT EIGENVALUES")) > 1
}

plot_eigengaps <- function(r) {
  g <- r$eigengaps
  if (nrow(g) == 0) return(invisible(FALSE))
  used <- nrow(r$eigenvalues) - 1
  shown <- utils::head(g, max(30, 3 * used + 5))
  critical <- r$parameters$critical_value
  detailed <- detailed_gaps(r)
  mids <- barplot(pmax(shown$gap, 1e-12), names.arg = shown$index, log = "y",
                  col = ifelse(!is.na(critical) & shown$gap > critical, "#0072B2", "#999999"),
                  xlab = "i: eigenvalue i+1 minus eigenvalue i", ylab = "eigengap (log scale)",
                  main = if (detailed) "eigengaps of the last detailed decomposition (output level 2)"
                         else "eigengaps of the whole analysis")
  if (!is.na(critical)) abline(h = critical, lty = 2, col = "#D55E00")
  # Gap used + 1 follows the last eigenvector used (the trivial one is eigenvalue 1).
  if (used + 1 <= length(mids)) abline(v = mids[used + 1] + diff(mids[1:2]) / 2, lty = 3)
  legend("topright", c(sprintf("critical value %g", critical), sprintf("%d eigenvectors used", used)),
         lty = c(2, 3), col = c("#D55E00", "black"), bty = "n", cex = 0.8)
  invisible(TRUE)
}

plot_distances <- function(r) {
  if (is.null(r$distance)) return(invisible(FALSE))
  d <- as.matrix(r$distance)
  status <- r$eigenvectors$status[match(rownames(d), r$eigenvectors$id)]
  nearest <- if (length(status) && status[1] == 2) apply(d, 1, min) else apply(d, 2, min)
  hist(nearest, breaks = 40, col = "#0072B2", border = "white",
       xlab = "spectral distance from a case to its nearest control", main = sprintf("%d cases", length(nearest)))
  invisible(TRUE)
}

plot_sets <- function(r) {
  path <- result_file(r$directory, "fullmatch_", r$ext, ".txt")
  if (is.null(r$distance) || !file.exists(path)) return(invisible(FALSE))
  sets <- read_matched_sets(path)
  status <- r$eigenvectors$status[match(sets$id, r$eigenvectors$id)]
  # Controls left unmatched (set NA) belong to no set.
  kind <- tapply(status, sets$set, function(s) paste0(sum(s == 2, na.rm = TRUE), ":", sum(s == 1, na.rm = TRUE)))
  counts <- utils::head(sort(table(kind), decreasing = TRUE), 25)
  barplot(counts, las = 2, col = "#009E73", xlab = "", ylab = "sets",
          main = sprintf("%d matched sets (cases:controls)", length(kind)))
  invisible(TRUE)
}

plot_sizes <- function(r) {
  if (!is.null(r$clusters)) {
    t <- table(group = r$clusters$group, cluster = r$clusters$cluster)
    barplot(t, col = vdx_palette[(seq_len(nrow(t)) - 1) %% length(vdx_palette) + 1], xlab = "cluster",
            ylab = "individuals", main = "cluster sizes by group", legend.text = paste("group", rownames(t)))
    abline(h = r$parameters$min_cluster, lty = 3)
  } else {
    t <- table(status = ifelse(r$eigenvectors$status == 2, "case", "control"), group = r$eigenvectors$group)
    barplot(t, col = c("#D55E00", "#0072B2"), xlab = "group", ylab = "individuals", legend.text = rownames(t),
            main = "individuals by group")
  }
  invisible(TRUE)
}

#' Draws the pictures of a run.
vdx_plot <- function(results, which = c("pairs", "eigengaps", "distances", "sets", "sizes"), dir = NULL) {
  which <- match.arg(which, several.ok = TRUE)
  draw <- list(pairs = plot_pairs, eigengaps = plot_eigengaps, distances = plot_distances, sets = plot_sets,
               sizes = plot_sizes)
  files <- character(0)
  for (w in which) {
    if (is.null(dir)) {
      draw[[w]](results)
      next
    }
    path <- result_file(dir, "vdx_plot_", results$ext, paste0("_", w, ".png"))
    side <- if (w == "pairs") 1100 else 900
    png(path, width = side, height = if (w == "pairs") 1000 else 550)
    drawn <- tryCatch(draw[[w]](results), finally = dev.off())
    if (isTRUE(drawn)) files <- c(files, path) else unlink(path)
  }
  invisible(files)
}
