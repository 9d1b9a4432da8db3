# case_control_distance.R: individuals too far from anyone of the other
# status to be matched.
#
# Sourced by case_control_distance_EXT.R, which the library writes, in the
# output directory of a run. It is given `data`, the minimum-distance file
# read without a header: V1 identifier, V2 sex, V3 status (2 case,
# 1 control), V4 group, V5 distance to the closest individual of the other
# status, V6 distance to the closest other individual of the same status
# (99999 where there is none). It defines `exclude`, the identifiers to
# leave out; case_control_distance_EXT.R writes them, followed by the
# extension, to exclude_dist_EXT.txt, an exclusion list for the next run.
#
# The rule: an individual is excluded when its distance to the other status
# lies more than `outlier_mads` (default 3) scaled median absolute
# deviations above the median of these distances, on a logarithmic scale,
# or when it has no partner of the other status at all (99999). Distances to
# a nearest neighbour are strongly skewed (most are small, a few large), so
# the rule looks at their logarithms, where the bulk is near symmetric; the
# median and the deviation are robust, so a few far individuals do not hide
# each other. A distance of zero counts as the smallest positive distance
# present. Set `outlier_mads` before sourcing to change the rule.

if (!exists("outlier_mads")) outlier_mads <- 3

no_partner <- data$V5 >= 99999
other <- data$V5[!no_partner]
far <- rep(FALSE, nrow(data))
limit <- NA
if (length(other) > 0 && any(other > 0)) {
  floor_value <- min(other[other > 0])
  log_other <- log(pmax(data$V5, floor_value))
  centre <- median(log_other[!no_partner])
  spread <- mad(log_other[!no_partner])
  limit <- exp(centre + outlier_mads * spread)
  far <- !no_partner & log_other > centre + outlier_mads * spread
}
exclude <- as.character(data$V1[far | no_partner])
message(sprintf("case_control_distance.R: %d of %d individuals excluded (limit %s)",
                length(exclude), nrow(data), format(limit, digits = 6)))
